import type { Send } from './store';

// The pause before an announcement the program could not take is sent again;
// it doubles with each failure in a row, up to the last value.
export const DRAFT_RETRY_FIRST_MS = 1000;
export const DRAFT_RETRY_MAX_MS = 30_000;

interface Waiter {
  dirty: boolean;
  done: (confirmed: boolean) => void;
}

// Tells the program whether the editor of one draft key holds unsaved text.
//
// The shell decodes page requests on a pool of threads, so two `draft`
// requests sent back to back can take effect in either order: a stale "dirty"
// refuses delivery, deletion and quitting for an editor that shows clean, and
// a stale "clean" drops the protection of text that is not saved. So at most
// one request is on its way; while it is, only the latest wanted state is
// remembered, and it is sent after the reply when it differs from what the
// program then holds.
//
// A request that fails (a full request queue) is sent again after a pause for
// as long as the wanted state differs from the program's: the withdrawal of an
// item removed elsewhere has no editor left that could send it later, and the
// key would block quitting for the rest of the run. A refusal is shown once
// until the program takes the key again: one it refuses for good (a key too
// long) would otherwise post a notice with every try for as long as the page
// runs.
//
// There is one channel per key and page (`draftChannel`), so the editor that
// goes away and the next editor of the same item share the one order.
// Page thread only.
export class DraftChannel {
  private wanted: boolean | null = null;
  // What the program holds for the key after the last request it took; null
  // while this page has not learnt it yet.
  private confirmed: boolean | null = null;
  // Send even when the program holds the wanted state already: an editor that
  // appears announces itself, which also clears what an earlier page left.
  private again = false;
  private sending = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryDelay = DRAFT_RETRY_FIRST_MS;
  // A refusal was shown since the program last took a request for the key.
  private refusalShown = false;
  private waiters: Waiter[] = [];
  // Raised by every editor that takes the key over (`DraftAnnouncer`).
  generation = 0;

  constructor(
    private readonly send: Send,
    readonly key: string,
  ) {}

  // Whether the latest wish is "unsaved text", taken by the program or not.
  get wantsDirty(): boolean {
    return this.wanted === true;
  }

  // Asks for `dirty` to be announced. Settles true once the program holds it,
  // false when the request that carried it failed or a later wish came first.
  announce(dirty: boolean, again = false): Promise<boolean> {
    this.wanted = dirty;
    if (again) this.again = true;
    const settled = new Promise<boolean>((done) => this.waiters.push({ dirty, done }));
    this.pump();
    return settled;
  }

  private pump(): void {
    if (this.sending) return;
    this.stopRetry();
    const dirty = this.wanted;
    if (dirty === null || (!this.again && dirty === this.confirmed)) {
      this.settle(this.waiters.splice(0), true);
      return;
    }
    this.again = false;
    this.sending = true;
    const carried = this.waiters.splice(0);
    this.send({ op: 'draft', key: this.key, dirty }, { notice: !this.refusalShown }).then(
      () => {
        this.sending = false;
        this.confirmed = dirty;
        this.retryDelay = DRAFT_RETRY_FIRST_MS;
        this.refusalShown = false;
        this.settle(carried, true);
        this.pump();
      },
      () => {
        // Shown as a notice by the store the first time. The program did
        // not take the request, so it holds what it held before.
        this.sending = false;
        this.refusalShown = true;
        this.settle(carried, false);
        if (this.wanted === this.confirmed) {
          this.pump();
          return;
        }
        // Nobody waits for a retry that may take a while.
        this.settle(this.waiters.splice(0), false);
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          this.pump();
        }, this.retryDelay);
        this.retryDelay = Math.min(this.retryDelay * 2, DRAFT_RETRY_MAX_MS);
      },
    );
  }

  private stopRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private settle(waiters: Waiter[], taken: boolean): void {
    for (const w of waiters) w.done(taken && w.dirty === this.confirmed);
  }
}

const channels = new WeakMap<Send, Map<string, DraftChannel>>();

// The page's one channel for a draft key (per `send`, that is per store).
export function draftChannel(send: Send, key: string): DraftChannel {
  let byKey = channels.get(send);
  if (!byKey) {
    byKey = new Map();
    channels.set(send, byKey);
  }
  let channel = byKey.get(key);
  if (!channel) {
    channel = new DraftChannel(send, key);
    byKey.set(key, channel);
  }
  return channel;
}

// One editor's announcements on its key's channel. Its first announcement is
// always sent (an editor announces itself when it appears); once a newer
// editor of the same item has appeared, this one has nothing more to say, so a
// late withdrawal of an editor that went away never overrides the new one.
export class DraftAnnouncer {
  private readonly channel: DraftChannel;
  private generation = -1;

  constructor(send: Send, key: string) {
    this.channel = draftChannel(send, key);
  }

  get key(): string {
    return this.channel.key;
  }

  // Whether this editor's latest announcement was "unsaved text".
  get announcedDirty(): boolean {
    return this.generation === this.channel.generation && this.channel.wantsDirty;
  }

  // Settles true once the program holds `dirty` for the key, false when that
  // failed (the channel keeps trying) or the announcement was not this
  // editor's to make any more.
  announce(dirty: boolean): Promise<boolean> {
    if (this.generation < 0) {
      this.generation = ++this.channel.generation;
      return this.channel.announce(dirty, true);
    }
    if (this.generation !== this.channel.generation) return Promise.resolve(false);
    return this.channel.announce(dirty);
  }
}
