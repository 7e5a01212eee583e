import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText, invoke, subscribe } from './shell';

afterEach(() => {
  vi.unstubAllGlobals();
});

function fakeShell() {
  const unlistened: string[] = [];
  let release!: () => void;
  const callbacks = new Map<string, (p: unknown) => void>();
  const shell = {
    invoke: vi.fn(() => Promise.resolve({ ok: true })),
    listen: vi.fn(
      (name: string, cb: (p: unknown) => void) =>
        new Promise<() => void>((resolve) => {
          callbacks.set(name, cb);
          release = () => resolve(() => unlistened.push(name));
        }),
    ),
  };
  vi.stubGlobal('window', { __sayloom: shell });
  return { shell, unlistened, callbacks, release: () => release() };
}

describe('shell', () => {
  it('ends a subscription that is stopped before the shell confirmed it', async () => {
    const f = fakeShell();
    const got: unknown[] = [];
    const stop = subscribe('state', (p) => got.push(p));
    stop();
    f.callbacks.get('state')!({ late: true });
    f.release();
    await Promise.resolve();
    await Promise.resolve();
    expect(f.unlistened).toEqual(['state']);
    expect(got).toEqual([]);
  });

  it('passes payloads while subscribed and unlistens once', async () => {
    const f = fakeShell();
    const got: unknown[] = [];
    const stop = subscribe('wave', (p) => got.push(p));
    f.release();
    await Promise.resolve();
    f.callbacks.get('wave')!({ rms: 0.1 });
    stop();
    stop();
    expect(got).toEqual([{ rms: 0.1 }]);
    expect(f.unlistened).toEqual(['wave']);
  });

  it('rejects calls when no shell was injected', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('dispatch', {})).rejects.toThrow('데스크톱 셸이 연결되지 않았습니다.');
  });

  it.each([
    ['text', '슬롯은 1~5 사이여야 합니다.', '슬롯은 1~5 사이여야 합니다.'],
    ['error', new Error('boom'), 'boom'],
    ['object with message', { message: 'm' }, 'm'],
    ['number', 42, '42'],
  ])('turns a %s rejection into text', (_n, reason, text) => expect(errorText(reason)).toBe(text));
});
