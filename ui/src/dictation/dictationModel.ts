import type { Command, StateSnapshot } from '../protocol';
import { DraftAnnouncer } from '../state/drafts';

export interface DictationView {
  buffer: string;
  dirty: boolean;
  baseRevision: number;
  saving: boolean;
  delivering: boolean;
}

export interface DeliveryGuards {
  slot: number;
  busy: boolean;
  pending: boolean;
  registered: boolean;
}

type Send = (command: Command) => Promise<StateSnapshot>;

// The dictation editor's local state and its rules, apart from React so the
// ordering of saves, draft announcements and deliveries can be tested.
// Snapshots are always read from the store (`latest`), never from a copy the
// view happened to render, because a reply is accepted before React redraws.
export class DictationModel {
  private v: DictationView;
  private inFlight = false;
  private readonly drafts: DraftAnnouncer;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly send: Send,
    private readonly latest: () => StateSnapshot | null,
  ) {
    this.drafts = new DraftAnnouncer(send, 'current');
    const cur = latest()?.document.current;
    this.v = {
      buffer: cur?.edited ?? '',
      dirty: false,
      baseRevision: cur?.revision ?? 0,
      saving: false,
      delivering: false,
    };
  }

  get view(): DictationView {
    return this.v;
  }

  getView = (): DictationView => this.v;

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => {
      this.listeners.delete(l);
    };
  };

  private set(patch: Partial<DictationView>): void {
    this.v = { ...this.v, ...patch };
    for (const l of this.listeners) l();
  }

  // Announces the editor's clean state when it appears, so a page reload
  // clears a stale announcement left by the previous page.
  mount(): void {
    void this.drafts.announce(this.v.dirty);
  }

  // Called whenever the stored text or revision may have changed. A clean
  // editor follows the program; a dirty one keeps its text and base so a
  // later save is refused by the revision check instead of overwriting.
  follow(): void {
    const cur = this.latest()?.document.current;
    if (!cur) return;
    if (!this.v.dirty) {
      if (this.v.buffer !== cur.edited || this.v.baseRevision !== cur.revision) {
        this.set({ buffer: cur.edited, baseRevision: cur.revision });
      }
    } else if (cur.edited === this.v.buffer && this.v.baseRevision !== cur.revision) {
      this.set({ baseRevision: cur.revision });
    }
  }

  change(text: string): void {
    const wasDirty = this.v.dirty;
    this.set({ buffer: text, dirty: true });
    if (!wasDirty) void this.drafts.announce(true);
    this.follow();
  }

  // The save step that precedes record, stop, keep and deliver. Yields the
  // snapshot to act on; fails when the edit (or the clean announcement after
  // it) was refused, and then nothing that was to follow may be sent.
  async save(): Promise<StateSnapshot | null> {
    if (!this.v.dirty) return this.latest();
    const text = this.v.buffer;
    this.set({ saving: true });
    try {
      const reply = await this.send({ op: 'edit', text, revision: this.v.baseRevision });
      this.set({ baseRevision: reply.document.current.revision });
      if (this.v.buffer === text) {
        this.set({ dirty: false });
        this.follow();
        if (!(await this.drafts.announce(false))) throw new Error('the clean announcement was not taken');
      }
      return reply;
    } finally {
      this.set({ saving: false });
    }
  }

  async saveButton(): Promise<void> {
    await this.save().catch(() => {});
  }

  async recordOrStop(wasRecording: boolean): Promise<void> {
    try {
      await this.save();
      await this.send(wasRecording ? { op: 'stop' } : { op: 'record', prepared: false });
    } catch {
      // The store has already shown the program's text.
    }
  }

  async keepAsTask(): Promise<void> {
    try {
      await this.save();
      await this.send({ op: 'saveTask', title: '', slot: null });
    } catch {
      // Shown by the store.
    }
  }

  canDeliver(g: DeliveryGuards): boolean {
    return (
      !this.inFlight &&
      !this.v.saving &&
      !g.busy &&
      !g.pending &&
      this.v.buffer.trim() !== '' &&
      g.registered
    );
  }

  get deliveryInFlight(): boolean {
    return this.inFlight;
  }

  // Delivers the buffer once. The synchronous flag stops a second press
  // before the view redraws; a change of the buffer during the save cancels
  // the delivery so text the user is still typing is never sent.
  async deliver(g: DeliveryGuards): Promise<void> {
    if (!this.canDeliver(g)) return;
    this.inFlight = true;
    this.set({ delivering: true });
    try {
      const text = this.v.buffer;
      const base = await this.save();
      if (this.v.buffer !== text || !base) return;
      await this.send({ op: 'deliver', slot: g.slot, taskId: null, revision: base.document.current.revision });
    } catch {
      // Shown by the store; the buffer, dirty and the slot stay as they were.
    } finally {
      this.inFlight = false;
      this.set({ delivering: false });
    }
  }
}
