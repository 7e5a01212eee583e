// The page's one notice channel. Notices travel as the window event
// "transcribe-notice" so that any view showing notices can pick them up
// without being wired to whoever posted them.

export type NoticeType = 'error' | 'info' | 'warning';

export interface Notice {
  text: string;
  type: NoticeType;
  id: number;
}

export const NOTICE_EVENT = 'transcribe-notice';

let lastNoticeId = 0;

function defaultTarget(): EventTarget | null {
  return typeof window === 'undefined' ? null : window;
}

export function notify(text: string | null | undefined, type: NoticeType = 'error', target = defaultTarget()): void {
  if (!text || !target) return;
  lastNoticeId += 1;
  const notice: Notice = { text, type, id: lastNoticeId };
  target.dispatchEvent(new CustomEvent<Notice>(NOTICE_EVENT, { detail: notice }));
}

export function listenNotices(callback: (n: Notice) => void, target = defaultTarget()): () => void {
  if (!target) return () => {};
  const handler = (e: Event) => callback((e as CustomEvent<Notice>).detail);
  target.addEventListener(NOTICE_EVENT, handler);
  return () => target.removeEventListener(NOTICE_EVENT, handler);
}

export const NOTICE_MS = 5000;

export interface Clock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Holds the one notice on show. A newer notice replaces the shown one at
// once; each notice disappears 5 s after its own arrival unless something
// newer took its place first.
export class NoticeHolder {
  private current: Notice | null = null;
  private timer: unknown = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly clock: Clock = realClock) {}

  get notice(): Notice | null {
    return this.current;
  }

  show(n: Notice): void {
    this.current = n;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    const id = n.id;
    this.timer = this.clock.setTimeout(() => {
      if (this.current?.id === id) {
        this.current = null;
        this.timer = null;
        this.emit();
      }
    }, NOTICE_MS);
    this.emit();
  }

  close(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    if (this.current) {
      this.current = null;
      this.emit();
    }
  }

  dispose(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  private emit(): void {
    for (const l of this.listeners) l();
  }
}

// Posts a text only when it differs from the text seen last time, so a
// message republished unchanged shows once, while one that went away and
// came back shows again.
export class ChangedText {
  private previous = '';

  update(text: string | null | undefined): string | null {
    const next = text ?? '';
    const changed = next !== this.previous;
    this.previous = next;
    return changed && next !== '' ? next : null;
  }
}
