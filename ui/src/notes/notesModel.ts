import type { Command, Note, StateSnapshot } from '../protocol';
import { DraftAnnouncer } from '../state/drafts';

type Send = (command: Command) => Promise<StateSnapshot>;

// Title and body, lower-cased by the locale rules, searched as one text;
// labels and tags are not searched.
export function findNotes(notes: Note[], search: string): Note[] {
  if (search === '') return notes;
  const needle = search.toLocaleLowerCase();
  return notes.filter((n) => `${n.title} ${n.body}`.toLocaleLowerCase().includes(needle));
}

// The note with the selected id among all notes (found or not), else the
// first found note.
export function shownNote(all: Note[], found: Note[], selectedId: number | null): Note | null {
  if (selectedId !== null) {
    const n = all.find((x) => x.id === selectedId);
    if (n) return n;
  }
  return found[0] ?? null;
}

export function noteRowTitle(note: Note): string {
  if (note.title !== '') return note.title;
  const firstLine = note.body.split('\n', 1)[0];
  return firstLine !== '' ? firstLine : '새 메모';
}

export function noteRowTags(note: Note): string {
  const parts = [...(note.tags ?? []).map((n) => `슬롯 ${n}`), ...(note.labels ?? [])];
  return parts.length ? parts.join(' · ') : '태그 없음';
}

// Labels as the user types them: split at every comma, each part trimmed,
// empty parts dropped, order kept.
export function parseLabels(text: string): string[] {
  return text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

export function labelsText(note: Note): string {
  return (note.labels ?? []).join(', ');
}

function sameNumbers(a: number[], b: number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function sameStrings(a: string[] | undefined, b: string[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

export function sameNoteRow(a: Note, b: Note): boolean {
  return (
    a.id === b.id &&
    a.title === b.title &&
    (a.title !== '' || noteRowTitle(a) === noteRowTitle(b)) &&
    sameNumbers(a.tags ?? [], b.tags ?? []) &&
    sameStrings(a.labels, b.labels)
  );
}

export function sameNotes(a: Note[], b: Note[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x.id !== y.id ||
      x.revision !== y.revision ||
      x.title !== y.title ||
      x.body !== y.body ||
      !sameNumbers(x.tags ?? [], y.tags ?? []) ||
      !sameStrings(x.labels, y.labels)
    ) {
      return false;
    }
  }
  return true;
}

export const SAVED = '저장됨';
export const UNSAVED = '저장 전';
export const SAVING = '저장 중';
export const SAVE_FAILED = '저장 실패 · 다시 저장하거나 복사하세요';
export type NoteStatus = typeof SAVED | typeof UNSAVED | typeof SAVING | typeof SAVE_FAILED;

export interface NoteFields {
  title: string;
  body: string;
  tags: number[];
  labelsText: string;
}

export interface NoteEditorView extends NoteFields {
  status: NoteStatus;
}

function sameFields(a: NoteFields, b: NoteFields): boolean {
  return a.title === b.title && a.body === b.body && a.labelsText === b.labelsText && sameNumbers(a.tags, b.tags);
}

export const SAVE_TICK_MS = 800;

// The note editor's state and its save rules, apart from React so the
// timing of saves and draft announcements can be tested. The editor saves by
// itself: a timer calls `tick` every 800 ms and each tick sends whatever
// changed since the last save, unless a save is still on its way.
export class NoteEditorModel {
  private v: NoteEditorView;
  private pending = false;
  private inFlight: Promise<void> | null = null;
  private readonly drafts: DraftAnnouncer;
  // The editor has gone: nothing is reported to the screen any more.
  private left = false;
  private baseRevision: number;
  private storedRevision: number;
  private storedBody: string;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly id: number,
    note: Note,
    private readonly send: Send,
    private readonly onDirty: (dirty: boolean) => void,
    // Whether the note is still in the program's latest snapshot.
    private readonly exists: () => boolean = () => true,
  ) {
    this.v = { title: note.title, body: note.body, tags: [...(note.tags ?? [])], labelsText: labelsText(note), status: SAVED };
    this.baseRevision = note.revision;
    this.storedRevision = note.revision;
    this.storedBody = note.body;
    this.drafts = new DraftAnnouncer(send, `note:${id}`);
  }

  get view(): NoteEditorView {
    return this.v;
  }

  getView = (): NoteEditorView => this.v;

  get revision(): number {
    return this.baseRevision;
  }

  get changesPending(): boolean {
    return this.pending;
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => {
      this.listeners.delete(l);
    };
  };

  private set(patch: Partial<NoteEditorView>): void {
    const before = this.v.status;
    this.v = { ...this.v, ...patch };
    for (const l of this.listeners) l();
    if (this.v.status !== before) this.announce();
  }

  private announce(): void {
    if (this.left) return;
    const dirty = this.v.status !== SAVED;
    this.onDirty(dirty);
    // In order and retried by the announcer; its failures are shown by the store.
    void this.drafts.announce(dirty);
  }

  // Announced once when the editor appears, with its (clean) state.
  mount(): void {
    this.left = false;
    this.announce();
  }

  // The editor goes (its note removed elsewhere, the screen gone): a save on
  // its way is awaited, changes still pending are saved while the note
  // exists, and an unsaved-text announcement is withdrawn in every case, so
  // that a key nobody can clear any more never blocks deleting or quitting.
  async leave(): Promise<void> {
    this.left = true;
    if (this.inFlight) await this.inFlight;
    if (this.pending && this.exists()) await this.save();
    if (this.drafts.announcedDirty && this.left) await this.drafts.announce(false);
  }

  change(patch: Partial<NoteFields>): void {
    this.pending = true;
    this.set({ ...patch, status: UNSAVED });
  }

  // "다시 저장": the next tick saves again, even without a change.
  resave(): void {
    this.pending = true;
    this.set({ status: UNSAVED });
  }

  // Follows the stored note: its revision always; its body only when the
  // program brings a new one (a note recording's append) and nothing of the
  // user's is waiting or on its way.
  follow(note: Note): void {
    if (note.revision !== this.storedRevision) {
      this.storedRevision = note.revision;
      this.baseRevision = note.revision;
    }
    if (note.body !== this.storedBody) {
      this.storedBody = note.body;
      if (!this.pending && !this.inFlight && note.body !== this.v.body) this.set({ body: note.body });
    }
  }

  async tick(): Promise<void> {
    if (!this.pending || this.inFlight || this.left) return;
    await this.save();
  }

  private async save(): Promise<void> {
    const run = this.saveOnce();
    this.inFlight = run;
    await run;
  }

  private async saveOnce(): Promise<void> {
    const sent: NoteFields = { title: this.v.title, body: this.v.body, tags: [...this.v.tags], labelsText: this.v.labelsText };
    this.set({ status: SAVING });
    try {
      const reply = await this.send({
        op: 'saveNote',
        labels: parseLabels(sent.labelsText),
        id: this.id,
        title: sent.title,
        body: sent.body,
        tags: sent.tags,
        revision: this.baseRevision,
      });
      const stored = (reply.document.notes ?? []).find((n) => n.id === this.id);
      if (!stored) throw new Error('note gone');
      this.baseRevision = stored.revision;
      this.storedRevision = stored.revision;
      this.storedBody = stored.body;
      if (sameFields(this.v, sent)) {
        this.pending = false;
        this.set({ status: SAVED });
      } else {
        // The user typed meanwhile: the next tick sends that too.
        this.set({ status: UNSAVED });
      }
    } catch {
      // What the user typed after this save was sent has not been sent at
      // all: it stays pending, so the next tick sends it.
      this.pending = !sameFields(this.v, sent);
      this.set({ status: SAVE_FAILED });
    } finally {
      this.inFlight = null;
    }
  }
}
