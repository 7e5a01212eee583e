// The page's only way to the desktop program. The program's web-view shell
// injects `window.__sayloom` before the page script runs:
//
//   invoke(name, args) -> Promise<JSON>   a page command; rejects with the
//                                          program's error text
//   listen(name, callback) -> Promise<unlisten>
//                                          an event; callback gets the event's
//                                          parsed JSON payload
//
// Page commands used: "dispatch" {command}, "microphone_inputs",
// "microphone_windows_settings" {privacy}; in the widget window only,
// "start_dragging" (no arguments). Events: "state", "notice", "mic-meter",
// "wave". Nothing else of the shell is used.

export type Unlisten = () => void;

export interface SayloomShell {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __sayloom?: SayloomShell;
  }
}

const MISSING = '데스크톱 셸이 연결되지 않았습니다.';

function shell(): SayloomShell {
  const s = typeof window === 'undefined' ? undefined : window.__sayloom;
  if (!s) throw new Error(MISSING);
  return s;
}

export function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return shell().invoke(name, args ?? {});
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T>(name: string, callback: (payload: T) => void): Promise<Unlisten> {
  try {
    return shell().listen(name, (payload) => callback(payload as T));
  } catch (e) {
    return Promise.reject(e);
  }
}

// A rejection of the program is already its message text; anything else
// (a failure inside the web view) is turned into its usual text form.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const m = (reason as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  try {
    return String(reason);
  } catch {
    return '알 수 없는 오류';
  }
}

// Subscribes and returns a function that ends the subscription, also when it
// is called before the subscription has completed.
export function subscribe<T>(
  name: string,
  callback: (payload: T) => void,
  onError?: (reason: unknown) => void,
): Unlisten {
  let ended = false;
  let unlisten: Unlisten | null = null;
  listen<T>(name, (p) => {
    if (!ended) callback(p);
  }).then(
    (u) => {
      if (ended) u();
      else unlisten = u;
    },
    (e) => {
      if (!ended) onError?.(e);
    },
  );
  return () => {
    ended = true;
    if (unlisten) {
      const u = unlisten;
      unlisten = null;
      u();
    }
  };
}
