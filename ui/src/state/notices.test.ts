import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChangedText, listenNotices, NoticeHolder, notify, type Notice } from './notices';

afterEach(() => {
  vi.useRealTimers();
});

describe('notify', () => {
  it('posts nothing for an empty text and numbers notices upwards', () => {
    const target = new EventTarget();
    const got: Notice[] = [];
    listenNotices((n) => got.push(n), target);
    notify('', 'info', target);
    notify(undefined, 'info', target);
    notify('첫째', undefined, target);
    notify('둘째', 'warning', target);
    expect(got.map((n) => [n.text, n.type])).toEqual([
      ['첫째', 'error'],
      ['둘째', 'warning'],
    ]);
    expect(got[1]!.id).toBe(got[0]!.id + 1);
  });
});

describe('NoticeHolder', () => {
  it('replaces the notice at once and keeps the newer one 5 s from its own arrival', () => {
    vi.useFakeTimers();
    const h = new NoticeHolder();
    h.show({ text: 'a', type: 'error', id: 1 });
    vi.advanceTimersByTime(3000);
    h.show({ text: 'b', type: 'info', id: 2 });
    expect(h.notice?.text).toBe('b');
    vi.advanceTimersByTime(2500); // 5.5 s after the first
    expect(h.notice?.text).toBe('b');
    vi.advanceTimersByTime(2499);
    expect(h.notice?.text).toBe('b');
    vi.advanceTimersByTime(1);
    expect(h.notice).toBeNull();
  });

  it('closes at once on request', () => {
    vi.useFakeTimers();
    const h = new NoticeHolder();
    const changes = vi.fn();
    h.subscribe(changes);
    h.show({ text: 'a', type: 'error', id: 1 });
    h.close();
    expect(h.notice).toBeNull();
    vi.advanceTimersByTime(6000);
    expect(changes).toHaveBeenCalledTimes(2);
  });
});

describe('ChangedText', () => {
  it.each([
    [['a', 'a'], ['a', null]],
    [['a', 'b', 'a'], ['a', 'b', 'a']],
    [['a', '', 'a'], ['a', null, 'a']],
    [['', null, 'x'], [null, null, 'x']],
  ] as const)('%j posts %j', (inputs, posts) => {
    const c = new ChangedText();
    expect(inputs.map((t) => c.update(t))).toEqual(posts);
  });
});
