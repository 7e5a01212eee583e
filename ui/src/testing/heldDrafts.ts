import { vi } from 'vitest';
import type { Command, StateSnapshot } from '../protocol';
import { snapshot } from './fixtures';

type Send = (command: Command) => Promise<StateSnapshot>;

// Lets the promise callbacks that follow a reply run (a reply handler may send
// the next request, whose own handlers run a few steps later).
export async function flushReplies(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

// Stands in for the shell, which decodes page requests on a pool of threads:
// two requests sent back to back can reach the program in either order. Every
// `draft` is held and takes effect only when the test lets it through, in the
// order the test chooses; other requests go to `inner` at once.
export class HeldDrafts {
  // The keys the program lists as holding unsaved text.
  readonly dirty = new Set<string>();
  readonly sent: { key: string; dirty: boolean }[] = [];
  // Refusal text for the next drafts let through (a full request queue).
  refuse: string | null = null;
  private held: { key: string; dirty: boolean; resolve: (s: StateSnapshot) => void; reject: (e: unknown) => void }[] = [];

  constructor(private readonly inner: Send = () => Promise.resolve(snapshot())) {}

  send = (c: Command): Promise<StateSnapshot> => {
    if (c.op !== 'draft') return this.inner(c);
    this.sent.push({ key: c.key, dirty: c.dirty });
    return new Promise((resolve, reject) => this.held.push({ key: c.key, dirty: c.dirty, resolve, reject }));
  };

  get waiting(): number {
    return this.held.length;
  }

  // Lets every held draft through, the newest first as a busy pool may, and
  // then those sent in answer to their replies, until none is left.
  async releaseAll(newestFirst = true): Promise<void> {
    await flushReplies();
    while (this.held.length) {
      const d = newestFirst ? this.held.pop()! : this.held.shift()!;
      if (this.refuse !== null) {
        d.reject(this.refuse);
      } else {
        this.dirty.delete(d.key);
        if (d.dirty) this.dirty.add(d.key);
        d.resolve(snapshot());
      }
      await flushReplies();
    }
  }
}

// The program's answer when its request queue is full.
export const QUEUE_FULL = '요청 대기열이 가득 찼습니다. 잠시 후 다시 시도하세요.';

// Lets the page's clock run on (fake timers) in long steps and the drafts sent
// meanwhile through, until `done` holds or ten steps have passed.
export async function retryRounds(shell: HeldDrafts, done: () => boolean): Promise<void> {
  for (let i = 0; i < 10 && !done(); i++) {
    await vi.advanceTimersByTimeAsync(60_000);
    await shell.releaseAll();
  }
}
