import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Alert } from 'antd';
import { ChangedText, listenNotices, NoticeHolder, notify } from '../state/notices';

// Shows the latest notice posted in this window for 5 s, and posts the
// program's `message` (info) and the page's `warning` whenever either turns
// into a new non-empty text.
export function FloatingNotice({ message, warning }: { message?: string; warning?: string }) {
  const [holder] = useState(() => new NoticeHolder());
  const notice = useSyncExternalStore(holder.subscribe, () => holder.notice);
  const seenMessage = useRef(new ChangedText());
  const seenWarning = useRef(new ChangedText());

  useEffect(() => {
    const stop = listenNotices((n) => holder.show(n));
    return () => {
      stop();
      holder.dispose();
    };
  }, [holder]);

  // Runs after the listener above is in place, so a text present at the
  // first draw is shown at once.
  useEffect(() => {
    const m = seenMessage.current.update(message);
    if (m) notify(m, 'info');
  }, [message]);
  useEffect(() => {
    const w = seenWarning.current.update(warning);
    if (w) notify(w, 'warning');
  }, [warning]);

  if (!notice) return null;
  return (
    <div className="floating-notice">
      <Alert
        key={notice.id}
        type={notice.type}
        showIcon
        title={notice.text}
        role={notice.type === 'error' ? 'alert' : 'status'}
        closable={{ 'aria-label': '알림 닫기', onClose: () => holder.close() }}
      />
    </div>
  );
}
