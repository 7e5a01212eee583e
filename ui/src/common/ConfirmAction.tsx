import { useRef, useState, type ReactNode } from 'react';
import { Popconfirm } from 'antd';

// A small confirmation beside its button. The confirm button shows progress
// until the action's answer; the confirmation closes when the action
// succeeds and stays open (usable again) when it fails, so the user can
// retry or keep. Failures have already been shown by the store.
export function ConfirmAction({
  title,
  description,
  okText,
  cancelText,
  onConfirm,
  disabled = false,
  open: openProp,
  onOpenChange,
  children,
}: {
  title: string;
  description?: string;
  okText: string;
  cancelText: string;
  onConfirm: () => Promise<unknown>;
  disabled?: boolean;
  // Controlled use: long lists draw the pop-over only for the row asked.
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  children: ReactNode;
}) {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = openProp ?? ownOpen;
  const setOpen = (o: boolean) => {
    setOwnOpen(o);
    onOpenChange?.(o);
  };
  const [busy, setBusy] = useState(false);
  // Read synchronously: the pop-over asks to close in the same click that
  // starts the action, before the busy state has been drawn.
  const busyRef = useRef(false);

  const confirm = () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    onConfirm()
      .then(
        () => setOpen(false),
        () => {},
      )
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };

  return (
    <Popconfirm
      open={open}
      onOpenChange={(o) => {
        if (!busyRef.current) setOpen(o);
      }}
      title={title}
      description={description}
      okText={okText}
      cancelText={cancelText}
      okButtonProps={{ danger: true, loading: busy }}
      cancelButtonProps={{ disabled: busy }}
      // Returning nothing keeps the pop-over open; it closes on success only.
      onConfirm={() => {
        confirm();
      }}
      disabled={disabled}
    >
      {children}
    </Popconfirm>
  );
}
