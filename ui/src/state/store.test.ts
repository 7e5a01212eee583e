import { describe, expect, it, vi } from 'vitest';
import type { Command, StateSnapshot } from '../protocol';
import { snapshot } from '../testing/fixtures';
import { acceptsSnapshot, DesktopStateStore, STARTUP_FAILURE, type StoreDeps } from './store';

function fakeDeps(invoke: StoreDeps['invoke']) {
  const listeners = new Map<string, (p: unknown) => void>();
  const notices: [string, string][] = [];
  const calls: string[] = [];
  let visible: (() => void) | null = null;
  const deps: StoreDeps = {
    invoke: (name, args) => {
      calls.push(`invoke:${name}:${(args.command as Command | undefined)?.op ?? ''}`);
      return invoke(name, args);
    },
    subscribe: (name, cb) => {
      calls.push(`listen:${name}`);
      listeners.set(name, cb as (p: unknown) => void);
      return () => listeners.delete(name);
    },
    notify: (text, type) => notices.push([text, type]),
    onVisible: (cb) => {
      visible = cb;
      return () => (visible = null);
    },
  };
  return { deps, listeners, notices, calls, becomeVisible: () => visible?.() };
}

describe('acceptsSnapshot', () => {
  it.each([
    [null, 5, true],
    [5, 6, true],
    [5, 5, true],
    [5, 4, false],
    [0, 0, true],
  ])('held %s, incoming %s -> %s', (held, incoming, expected) => {
    const h = held === null ? null : snapshot({ sequence: held });
    expect(acceptsSnapshot(h, snapshot({ sequence: incoming }))).toBe(expected);
  });
});

describe('DesktopStateStore', () => {
  it('keeps the newer event when an older reply arrives, and still hands the reply to the caller', async () => {
    let resolve!: (s: StateSnapshot) => void;
    const f = fakeDeps(() => new Promise((r) => (resolve = r as (s: StateSnapshot) => void)));
    const store = new DesktopStateStore(f.deps);
    const pending = store.send({ op: 'restore' });
    store.accept(snapshot({ sequence: 10, message: 'event' }));
    resolve(snapshot({ sequence: 9, message: 'reply' }));
    const reply = await pending;
    expect(reply.message).toBe('reply');
    expect(store.state?.message).toBe('event');
  });

  it('lets a snapshot with the same sequence replace the held one', () => {
    const store = new DesktopStateStore(fakeDeps(() => Promise.reject('x')).deps);
    store.accept(snapshot({ sequence: 3, message: 'a' }));
    expect(store.accept(snapshot({ sequence: 3, message: 'b' }))).toBe(true);
    expect(store.state?.message).toBe('b');
  });

  it('wraps the command as {command} for dispatch and notifies a rejection as an error', async () => {
    const seen: unknown[] = [];
    const f = fakeDeps((_n, args) => {
      seen.push(args);
      return Promise.reject('내용이 변경되었습니다.');
    });
    const store = new DesktopStateStore(f.deps);
    await expect(store.send({ op: 'edit', text: 't', revision: 2 })).rejects.toBe('내용이 변경되었습니다.');
    expect(seen).toEqual([{ command: { op: 'edit', text: 't', revision: 2 } }]);
    expect(f.notices).toEqual([['내용이 변경되었습니다.', 'error']]);
    expect(store.state).toBeNull();
  });

  it.each([
    ['without options', undefined, 1],
    ['asked to', { notice: true }, 1],
    ['asked not to', { notice: false }, 0],
  ] as const)('%s, posts a rejection as a notice and fails with it either way', async (_n, options, notices) => {
    const f = fakeDeps(() => Promise.reject('요청 대기열이 가득 찼습니다.'));
    const store = new DesktopStateStore(f.deps);
    await expect(store.send({ op: 'draft', key: 'current', dirty: true }, options)).rejects.toBe('요청 대기열이 가득 찼습니다.');
    expect(f.notices).toHaveLength(notices);
  });

  it('subscribes to state and notice before asking for the first snapshot', async () => {
    const f = fakeDeps(() => Promise.resolve(snapshot({ sequence: 4 })));
    const store = new DesktopStateStore(f.deps);
    store.start();
    await Promise.resolve();
    expect(f.calls).toEqual(['listen:state', 'listen:notice', 'invoke:dispatch:snapshot']);
    await vi.waitFor(() => expect(store.state?.sequence).toBe(4));
    f.listeners.get('state')!(snapshot({ sequence: 7 }));
    expect(store.state?.sequence).toBe(7);
    f.listeners.get('notice')!('진행 중인 작업을 끝내세요.');
    expect(f.notices).toEqual([['진행 중인 작업을 끝내세요.', 'error']]);
  });

  it('posts the rejection and then the start-up failure when the first snapshot fails', async () => {
    const f = fakeDeps(() => Promise.reject(new Error('no shell')));
    const store = new DesktopStateStore(f.deps);
    store.start();
    await vi.waitFor(() => expect(f.notices.length).toBe(2));
    expect(f.notices).toEqual([
      ['no shell', 'error'],
      [STARTUP_FAILURE, 'error'],
    ]);
    expect(STARTUP_FAILURE.startsWith('데스크톱 연결에 실패했습니다.')).toBe(true);
  });

  it('asks again when the page becomes visible and stops after the root goes', async () => {
    const f = fakeDeps(() => Promise.resolve(snapshot()));
    const store = new DesktopStateStore(f.deps);
    const stop = store.start();
    f.becomeVisible();
    expect(f.calls.filter((c) => c === 'invoke:dispatch:snapshot').length).toBe(2);
    stop();
    f.becomeVisible();
    expect(f.calls.filter((c) => c === 'invoke:dispatch:snapshot').length).toBe(2);
    expect(f.listeners.size).toBe(0);
  });
});
