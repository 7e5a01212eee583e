import type { Command, StateSnapshot, Task } from '../protocol';
import type { DraftAnnouncer } from '../state/drafts';

type Send = (command: Command) => Promise<StateSnapshot>;

// "all" every task, "none" the unassigned ones, "1".."5" one slot's tasks.
export type TaskFilter = 'all' | 'none' | '1' | '2' | '3' | '4' | '5';

export const TASK_FILTERS: { value: TaskFilter; label: string }[] = [
  { value: 'all', label: '전체 작업' },
  { value: 'none', label: '미배정' },
  ...([1, 2, 3, 4, 5] as const).map((n) => ({ value: String(n) as TaskFilter, label: `슬롯 ${n}` })),
];

export function filterTasks(tasks: Task[], filter: TaskFilter): Task[] {
  if (filter === 'all') return tasks;
  if (filter === 'none') return tasks.filter((t) => t.slot === null || t.slot === undefined);
  const n = Number(filter);
  return tasks.filter((t) => t.slot === n);
}

// The filtered task with the selected id, else the first filtered task.
export function shownTask(filtered: Task[], selectedId: number | null): Task | null {
  if (selectedId !== null) {
    const t = filtered.find((x) => x.id === selectedId);
    if (t) return t;
  }
  return filtered[0] ?? null;
}

// Counted in UTF-16 code units, as the editors count.
export const TITLE_PREVIEW = 45;

export function taskRowTitle(task: Task): string {
  if (task.title !== '') return task.title;
  const text = task.transcript?.edited ?? '';
  if (text !== '') return text.slice(0, TITLE_PREVIEW);
  return '빈 작업';
}

export function taskRowSlot(task: Task): string {
  return task.slot === null || task.slot === undefined ? '미배정' : `슬롯 ${task.slot}`;
}

export interface TaskValues {
  title: string;
  text: string;
  slot: number | null;
}

export function taskValues(task: Task): TaskValues {
  return { title: task.title, text: task.transcript.edited, slot: task.slot ?? null };
}

export function sameTaskValues(a: TaskValues, b: TaskValues): boolean {
  return a.title === b.title && a.text === b.text && a.slot === b.slot;
}

// The stored task's values changed under an editor (another editor of the
// same task stored its text, a save's publication). An editor that holds no
// change of the user's, its values still being its base (what it knew the
// program to hold), takes the stored values as its values and its base, so
// it shows nothing unsaved and no later save of it puts older values back;
// so does one whose values are what is now stored. An editor holding the
// user's changes keeps them: null.
export function followStoredTask(values: TaskValues, base: TaskValues, stored: TaskValues): TaskValues | null {
  return sameTaskValues(values, base) || sameTaskValues(values, stored) ? stored : null;
}

// What a list row shows; rows are redrawn only when this changes.
export function sameTaskRow(a: Task, b: Task): boolean {
  return (
    a.id === b.id &&
    a.title === b.title &&
    a.slot === b.slot &&
    (a.title !== '' || a.transcript.edited.slice(0, TITLE_PREVIEW) === b.transcript.edited.slice(0, TITLE_PREVIEW))
  );
}

// Equality of the task lists for the screen's selector: the same tasks in the
// same order with the same content. Strings of equal content compare fast.
export function sameTasks(a: Task[], b: Task[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (
      x.id !== y.id ||
      x.title !== y.title ||
      x.slot !== y.slot ||
      x.bindingRevision !== y.bindingRevision ||
      x.transcript.revision !== y.transcript.revision ||
      x.transcript.edited !== y.transcript.edited ||
      x.transcript.raw !== y.transcript.raw ||
      x.transcript.correction !== y.transcript.correction
    ) {
      return false;
    }
  }
  return true;
}

// The task editor's save: store the editor's values, then announce clean
// when the user did not change them while the request ran. Resolves true on
// success; a refusal (shown by the store) resolves false and changes nothing.
export async function saveTaskValues(
  send: Send,
  id: number,
  sent: TaskValues,
  revision: number,
  latest: () => TaskValues,
  announcer: DraftAnnouncer,
): Promise<boolean> {
  try {
    await send({ op: 'updateTask', id, title: sent.title, text: sent.text, slot: sent.slot, revision });
  } catch {
    return false;
  }
  if (sameTaskValues(latest(), sent)) await announcer.announce(false);
  return true;
}

// A task editor that goes away: what the user changed in it and did not get
// stored (`base` is what this editor last knew the program to hold: the task
// as it appeared, or the values of its last successful save) is stored first
// when the task still exists and differs from it. That holds whichever editor
// of the task speaks for it now: the same task can be shown again by a newer
// editor while this one still waited for its save. An unsaved-text
// announcement that is still this editor's is then withdrawn whatever the
// save's outcome, so that a key nobody can clear any more never blocks
// deleting tasks or quitting.
export async function leaveTaskEditor(
  send: Send,
  id: number,
  values: TaskValues,
  base: TaskValues,
  stored: () => Task | null,
  announcer: DraftAnnouncer,
): Promise<void> {
  const task = stored();
  if (task && !sameTaskValues(values, base) && !sameTaskValues(values, taskValues(task))) {
    try {
      await send({ op: 'updateTask', id, title: values.title, text: values.text, slot: values.slot, revision: task.transcript.revision });
    } catch {
      // Shown by the store; the text cannot be kept anywhere else.
    }
  }
  if (announcer.announcedDirty) await announcer.announce(false);
}
