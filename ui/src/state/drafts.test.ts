import { describe, expect, it, vi } from 'vitest';
import type { Command } from '../protocol';
import { snapshot } from '../testing/fixtures';
import { HeldDrafts, QUEUE_FULL, retryRounds } from '../testing/heldDrafts';
import { DRAFT_RETRY_FIRST_MS, DRAFT_RETRY_MAX_MS, DraftAnnouncer, draftChannel } from './drafts';
import { DesktopStateStore } from './store';

const KEY_TOO_LONG = '편집 키가 너무 깁니다.';

// A store whose program refuses every `draft` while `refusing` holds, and
// the notices it posts.
function refusingStore() {
  const shell = { refusing: true, drafts: [] as string[], notices: [] as string[] };
  const store = new DesktopStateStore({
    invoke: (_name, args) => {
      const c = args.command as Command;
      if (c.op !== 'draft') return Promise.resolve(snapshot());
      shell.drafts.push(`${c.key}:${c.dirty}`);
      return shell.refusing ? Promise.reject(KEY_TOO_LONG) : Promise.resolve(snapshot());
    },
    subscribe: () => () => {},
    notify: (text) => shell.notices.push(text),
    onVisible: () => () => {},
  });
  return { store, shell };
}

describe('draft announcements', () => {
  it('sends one at a time and, after each reply, only the latest wish that differs from the program', async () => {
    const shell = new HeldDrafts();
    const a = new DraftAnnouncer(shell.send, 'task:7');
    void a.announce(false);
    void a.announce(true);
    void a.announce(false);
    void a.announce(true);
    expect(shell.sent).toEqual([{ key: 'task:7', dirty: false }]);
    await shell.releaseAll();
    expect(shell.sent.map((d) => d.dirty)).toEqual([false, true]);
    // Back to what the program holds while a request is on its way: nothing follows it.
    void a.announce(false);
    void a.announce(true);
    await shell.releaseAll();
    expect(shell.sent.map((d) => d.dirty)).toEqual([false, true, false, true]);
    void a.announce(true);
    await shell.releaseAll();
    expect(shell.sent).toHaveLength(4);
    expect(shell.dirty.has('task:7')).toBe(true);
  });

  it('settles each announcement with whether the program took it', async () => {
    const shell = new HeldDrafts();
    const a = new DraftAnnouncer(shell.send, 'note:3');
    const created = a.announce(false);
    const dirty = a.announce(true);
    const clean = a.announce(false);
    await shell.releaseAll();
    // The wish for "dirty" was replaced before it could be sent.
    expect([await created, await dirty, await clean]).toEqual([true, false, true]);
  });

  it('sends again after a failure, pausing longer each time, until the program takes it', async () => {
    vi.useFakeTimers();
    try {
      const shell = new HeldDrafts();
      const a = new DraftAnnouncer(shell.send, 'task:7');
      void a.announce(true);
      await shell.releaseAll();
      shell.refuse = QUEUE_FULL;
      const withdrawn = a.announce(false);
      await shell.releaseAll();
      expect(await withdrawn).toBe(false);
      await vi.advanceTimersByTimeAsync(DRAFT_RETRY_FIRST_MS);
      await shell.releaseAll();
      expect(shell.sent.map((d) => d.dirty)).toEqual([true, false, false]);
      // The second pause is longer than the first.
      await vi.advanceTimersByTimeAsync(DRAFT_RETRY_FIRST_MS);
      expect(shell.waiting).toBe(0);
      shell.refuse = null;
      await retryRounds(shell, () => !shell.dirty.has('task:7'));
      expect(shell.dirty.has('task:7')).toBe(false);
      const sent = shell.sent.length;
      await vi.advanceTimersByTimeAsync(600_000);
      expect(shell.sent).toHaveLength(sent);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops retrying when the wish comes back to what the program holds', async () => {
    vi.useFakeTimers();
    try {
      const shell = new HeldDrafts();
      const a = new DraftAnnouncer(shell.send, 'current');
      void a.announce(true);
      await shell.releaseAll();
      shell.refuse = QUEUE_FULL;
      void a.announce(false);
      await shell.releaseAll();
      shell.refuse = null;
      void a.announce(true);
      await vi.advanceTimersByTimeAsync(600_000);
      await shell.releaseAll();
      expect(shell.sent.map((d) => d.dirty)).toEqual([true, false]);
      expect(shell.dirty.has('current')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('lets a new editor of the same item speak for it: the one that went away says nothing more', async () => {
    const shell = new HeldDrafts();
    const old = new DraftAnnouncer(shell.send, 'note:3');
    void old.announce(true);
    await shell.releaseAll();
    const next = new DraftAnnouncer(shell.send, 'note:3');
    // An editor that appears announces itself even when the program holds that already.
    void next.announce(true);
    await shell.releaseAll();
    expect(shell.sent.map((d) => d.dirty)).toEqual([true, true]);
    expect(old.announcedDirty).toBe(false);
    expect(next.announcedDirty).toBe(true);
    expect(await old.announce(false)).toBe(false);
    await shell.releaseAll();
    expect(shell.dirty.has('note:3')).toBe(true);
    expect(draftChannel(shell.send, 'note:3')).toBe(draftChannel(shell.send, 'note:3'));
    expect(draftChannel(shell.send, 'note:4')).not.toBe(draftChannel(shell.send, 'note:3'));
  });

  it('shows a refusal once per key while it keeps trying, and again only after the key was taken once more', async () => {
    vi.useFakeTimers();
    try {
      const { store, shell } = refusingStore();
      const a = new DraftAnnouncer(store.send, 'task:7');
      const b = new DraftAnnouncer(store.send, 'note:3');
      void a.announce(true);
      void b.announce(true);
      await vi.advanceTimersByTimeAsync(3_600_000);
      // Still trying, at the longest pause, but each key's refusal was shown once.
      expect(shell.drafts.filter((d) => d === 'task:7:true').length).toBeGreaterThan(3_600_000 / DRAFT_RETRY_MAX_MS - 10);
      expect(shell.notices).toEqual([KEY_TOO_LONG, KEY_TOO_LONG]);
      shell.refusing = false;
      await vi.advanceTimersByTimeAsync(DRAFT_RETRY_MAX_MS);
      const sent = shell.drafts.length;
      await vi.advanceTimersByTimeAsync(600_000);
      expect(shell.drafts).toHaveLength(sent);
      // Taken: the next refusal of the key is shown again, once.
      shell.refusing = true;
      void a.announce(false);
      await vi.advanceTimersByTimeAsync(600_000);
      expect(shell.notices).toEqual([KEY_TOO_LONG, KEY_TOO_LONG, KEY_TOO_LONG]);
    } finally {
      vi.useRealTimers();
    }
  });
});
