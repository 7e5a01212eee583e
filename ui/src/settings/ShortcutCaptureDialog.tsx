import { useEffect, useRef, useState } from 'react';
import { Button, Input, Modal, Typography } from 'antd';
import type { InputRef } from 'antd';
import { notify } from '../state/notices';
import type { Send } from '../state/store';
import {
  captureStep,
  keyTextForUser,
  RESTORE_FAILED,
  STATUS_CAPTURED,
  STATUS_READY,
  STATUS_REJECTED,
  STATUS_WAITING,
} from './shortcutModel';

// Records one key combination. While it is open the program has paused its
// own system-wide shortcuts, so a combination already in use reaches the
// page instead of starting a recording; every way out restores them.
export function ShortcutCaptureDialog({
  label,
  current,
  send,
  onDone,
  onCancel,
}: {
  label: string;
  current: string;
  send: Send;
  onDone: (key: string) => void;
  onCancel: () => void;
}) {
  const [captured, setCaptured] = useState('');
  const [ready, setReady] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [status, setStatus] = useState(STATUS_WAITING);
  const input = useRef<InputRef>(null);
  const finishGuard = useRef(false);
  const callbacks = useRef({ onDone, onCancel });
  callbacks.current = { onDone, onCancel };

  // Opening: ask the program to pause its shortcuts after a zero-delay timer,
  // so a dialog removed at once sends nothing. Whenever the dialog goes and
  // the pause was granted, end it once more (harmless after a normal finish).
  useEffect(() => {
    let alive = true;
    let granted = false;
    const timer = setTimeout(() => {
      send({ op: 'shortcutCapture', active: true }).then(
        () => {
          granted = true;
          if (!alive) {
            send({ op: 'shortcutCapture', active: false }).catch(() => {});
            return;
          }
          setReady(true);
          setStatus(STATUS_READY);
        },
        () => {
          if (alive) callbacks.current.onCancel();
        },
      );
    }, 0);
    // Leaving the window cancels, without the finishing request: the
    // program ends the capture itself when the window loses the focus.
    const onBlur = () => callbacks.current.onCancel();
    window.addEventListener('blur', onBlur);
    return () => {
      alive = false;
      clearTimeout(timer);
      window.removeEventListener('blur', onBlur);
      if (granted) send({ op: 'shortcutCapture', active: false }).catch(() => {});
    };
  }, [send]);

  useEffect(() => {
    if (ready) input.current?.focus();
  }, [ready]);

  const finish = (accept: boolean) => {
    if (!ready || finishGuard.current) return;
    finishGuard.current = true;
    setFinishing(true);
    send({ op: 'shortcutCapture', active: false }).then(
      () => {
        if (accept) callbacks.current.onDone(captured);
        else callbacks.current.onCancel();
      },
      () => {
        notify(RESTORE_FAILED, 'error');
        finishGuard.current = false;
        setFinishing(false);
      },
    );
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    const step = captureStep({
      code: e.code,
      key: e.key,
      ctrlKey: e.ctrlKey,
      altKey: e.altKey,
      shiftKey: e.shiftKey,
      metaKey: e.metaKey,
      repeat: e.repeat,
      isComposing: e.nativeEvent.isComposing,
      keyCode: e.keyCode,
    });
    if (step.kind === 'pass') return;
    e.preventDefault();
    e.stopPropagation();
    if (step.kind === 'cancel') finish(false);
    else if (step.kind === 'captured') {
      setCaptured(step.key);
      setStatus(STATUS_CAPTURED);
    } else if (step.kind === 'rejected' && !step.quiet) setStatus(STATUS_REJECTED);
  };

  const usable = ready && !finishing;
  return (
    <Modal
      open
      title={`${label} 단축키 수정`}
      closable={usable}
      keyboard={false}
      mask={{ closable: false }}
      onCancel={() => finish(false)}
      afterOpenChange={(open) => {
        if (open && ready) input.current?.focus();
      }}
      footer={[
        <Button key="cancel" disabled={!usable} onClick={() => finish(false)}>
          취소
        </Button>,
        <Button
          key="use"
          type="primary"
          loading={finishing}
          disabled={!ready || captured === ''}
          onClick={() => finish(true)}
        >
          이 키 사용
        </Button>,
      ]}
    >
      <Typography.Paragraph type="secondary">{`현재: ${current === '' ? '해제됨' : current}`}</Typography.Paragraph>
      <Input
        ref={input}
        readOnly
        data-shortcut-capture="true"
        aria-label={`${label} 새 단축키`}
        placeholder="여기를 선택하고 단축키를 누르세요"
        value={keyTextForUser(captured)}
        disabled={!usable}
        onKeyDown={onKeyDown}
      />
      <p role="status" className="hint">
        {status}
      </p>
      <Typography.Paragraph type="secondary">
        입력 중에는 앱의 전역 단축키가 실행되지 않습니다. Esc 또는 다른 창으로 이동하면 취소합니다. 다른 앱과의 충돌은 설정 적용 시
        확인합니다.
      </Typography.Paragraph>
    </Modal>
  );
}
