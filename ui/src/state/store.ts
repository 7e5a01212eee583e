import type { Command, StateSnapshot } from '../protocol';
import { errorText, invoke as shellInvoke, subscribe as shellSubscribe, type Unlisten } from '../shell';
import { notify as postNotice, type NoticeType } from './notices';

export const STARTUP_FAILURE =
  '데스크톱 연결에 실패했습니다. Sayloom 데스크톱 프로그램을 실행한 뒤 이 창을 다시 여세요.';

export interface SendOptions {
  // Whether a rejection is posted as an error notice; it is unless false. A
  // caller that sends the same request again and again after a rejection
  // shows the rejection itself only once.
  notice?: boolean;
}

export type Send = (command: Command, options?: SendOptions) => Promise<StateSnapshot>;

// What the store needs of the world; the page uses the real shell, tests a fake.
export interface StoreDeps {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe<T>(name: string, callback: (payload: T) => void, onError: (reason: unknown) => void): Unlisten;
  notify(text: string, type: NoticeType): void;
  onVisible(callback: () => void): () => void;
}

function watchVisibility(callback: () => void): () => void {
  if (typeof document === 'undefined') return () => {};
  const handler = () => {
    if (document.visibilityState === 'visible') callback();
  };
  document.addEventListener('visibilitychange', handler);
  return () => document.removeEventListener('visibilitychange', handler);
}

export const realStoreDeps: StoreDeps = {
  invoke: shellInvoke,
  subscribe: shellSubscribe,
  notify: (text, type) => postNotice(text, type),
  onVisible: watchVisibility,
};

// Whether a snapshot may replace the held one. The program publishes a change
// before it answers the request that caused it, so the reply usually carries
// the same sequence as an event already applied: equal replaces.
export function acceptsSnapshot(held: StateSnapshot | null, incoming: StateSnapshot): boolean {
  return held === null || incoming.sequence >= held.sequence;
}

// The page's one holder of the program's latest state and its only way to send
// a request. Views read `state` and call `send`; nothing else changes state.
export class DesktopStateStore {
  private current: StateSnapshot | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: StoreDeps = realStoreDeps) {}

  get state(): StateSnapshot | null {
    return this.current;
  }

  getState = (): StateSnapshot | null => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  accept(snapshot: StateSnapshot): boolean {
    if (!acceptsSnapshot(this.current, snapshot)) return false;
    this.current = snapshot;
    for (const l of this.listeners) l();
    return true;
  }

  send: Send = async (command, options) => {
    let reply: StateSnapshot;
    try {
      reply = (await this.deps.invoke('dispatch', { command })) as StateSnapshot;
    } catch (reason) {
      if (options?.notice !== false) this.deps.notify(errorText(reason), 'error');
      throw reason;
    }
    this.accept(reply);
    return reply;
  };

  // Subscribes before the first snapshot request so that no publication made
  // after that request is missed. Returns the function that ends everything.
  start(): () => void {
    let stopped = false;
    // Posted for every failing step, so it is the notice left on show even
    // after the rejection text of a failed first snapshot.
    const fail = () => {
      if (!stopped) this.deps.notify(STARTUP_FAILURE, 'error');
    };
    const stopVisibility = this.deps.onVisible(() => {
      if (!stopped) this.send({ op: 'snapshot' }).catch(() => {});
    });
    const stopState = this.deps.subscribe<StateSnapshot>(
      'state',
      (s) => {
        if (!stopped) this.accept(s);
      },
      fail,
    );
    const stopNotice = this.deps.subscribe<string>(
      'notice',
      (text) => {
        if (!stopped) this.deps.notify(String(text ?? ''), 'error');
      },
      fail,
    );
    this.send({ op: 'snapshot' }).catch(fail);
    return () => {
      stopped = true;
      stopVisibility();
      stopState();
      stopNotice();
    };
  }
}
