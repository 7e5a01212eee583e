import { describe, expect, it, vi } from 'vitest';
import type { Command, StateSnapshot, Task } from '../protocol';
import { DraftAnnouncer } from '../state/drafts';
import { snapshot } from '../testing/fixtures';
import { HeldDrafts, QUEUE_FULL, retryRounds } from '../testing/heldDrafts';
import {
  filterTasks,
  followStoredTask,
  leaveTaskEditor,
  sameTaskRow,
  sameTasks,
  saveTaskValues,
  shownTask,
  taskRowSlot,
  taskRowTitle,
  type TaskFilter,
  type TaskValues,
} from './tasksModel';

function task(id: number, over: { title?: string; text?: string; slot?: number | null; revision?: number } = {}): Task {
  const { title = '', text = '', slot = null, revision = 1 } = over;
  return { id, title, transcript: { raw: '', correction: null, edited: text, revision }, slot, bindingRevision: slot === null ? null : 1 };
}

const tasks = [task(1, { slot: 2 }), task(2), task(3, { slot: 2 }), task(4, { slot: 5 })];

describe('task filter', () => {
  it.each<[TaskFilter, number[]]>([
    ['all', [1, 2, 3, 4]],
    ['none', [2]],
    ['2', [1, 3]],
    ['5', [4]],
    ['3', []],
  ])('%s keeps %j in stored order', (filter, ids) => {
    expect(filterTasks(tasks, filter).map((t) => t.id)).toEqual(ids);
  });
});

describe('shown task', () => {
  it.each([
    ['the selected one when it passes the filter', 'all', 3, 3],
    ['the first filtered one without a selection', 'all', null, 1],
    ['the first filtered one when the selection is filtered out', '5', 3, 4],
    ['none when nothing passes the filter', '3', 1, null],
    ['the first filtered one when the selection was deleted', '2', 99, 1],
  ] as [string, TaskFilter, number | null, number | null][])('is %s', (_n, filter, selected, shown) => {
    expect(shownTask(filterTasks(tasks, filter), selected)?.id ?? null).toBe(shown);
  });
});

describe('task row', () => {
  const long = '가'.repeat(30) + 'abcdefghijklmnopqrstuvwxyz';
  it.each([
    [task(1, { title: '제목', text: '본문' }), '제목'],
    [task(1, { text: '본문만 있음' }), '본문만 있음'],
    [task(1, { text: long }), long.slice(0, 45)],
    // 45 UTF-16 code units: an emoji counts two, so its halves may part.
    [task(1, { text: '😀'.repeat(30) }), '😀'.repeat(22) + '\ud83d'],
    [task(1), '빈 작업'],
  ])('title of %j', (t, title) => expect(taskRowTitle(t)).toBe(title));

  it.each([
    [null, '미배정'],
    [3, '슬롯 3'],
  ])('slot %s reads %s', (slot, text) => expect(taskRowSlot(task(1, { slot }))).toBe(text));

  it('redraws a row only when what it shows changes', () => {
    const a = task(1, { text: 'x'.repeat(60), revision: 1 });
    expect(sameTaskRow(a, { ...a, transcript: { ...a.transcript, revision: 2 } })).toBe(true);
    expect(sameTaskRow(a, { ...a, transcript: { ...a.transcript, edited: 'x'.repeat(60) + 'y' } })).toBe(true);
    expect(sameTaskRow(a, { ...a, transcript: { ...a.transcript, edited: 'y' + 'x'.repeat(59) } })).toBe(false);
    expect(sameTaskRow(a, { ...a, slot: 1 })).toBe(false);
  });

  it('compares task lists by content, not identity', () => {
    const copy = JSON.parse(JSON.stringify(tasks)) as Task[];
    expect(sameTasks(tasks, copy)).toBe(true);
    copy[2].transcript.revision = 9;
    expect(sameTasks(tasks, copy)).toBe(false);
    expect(sameTasks(tasks, [...tasks].reverse())).toBe(false);
  });
});

class FakeProgram {
  sent: Command[] = [];
  refuse = new Set<string>();
  private resolveNext: (() => void) | null = null;
  hold = false;

  send = (c: Command): Promise<StateSnapshot> => {
    this.sent.push(c);
    const answer = () => (this.refuse.has(c.op) ? Promise.reject('refused') : Promise.resolve(snapshot()));
    if (!this.hold || c.op !== 'updateTask') return answer();
    return new Promise((resolve, reject) => {
      this.resolveNext = () => answer().then(resolve, reject);
    });
  };

  release() {
    this.resolveNext?.();
  }

  ops() {
    return this.sent.map((c) => (c.op === 'draft' ? `draft:${c.dirty}` : c.op));
  }
}

// The stored task changed under a shown editor (another editor of the same
// task stored its text, a save's publication). What the user changed is never
// overwritten; an editor holding none of it takes what the program now holds.
describe('task editor following the stored task', () => {
  const appeared: TaskValues = { title: '제목', text: '원래 지시', slot: 1 };
  const stored: TaskValues = { title: '제목', text: '다른 곳에서 고친 지시', slot: 3 };
  const typed: TaskValues = { title: '제목', text: '사용자가 고친 지시', slot: 1 };
  it.each([
    ['unchanged since it appeared or was saved last', appeared, appeared, stored],
    ['changed by the user', typed, appeared, null],
    ['changed by the user in the slot only', { ...appeared, slot: 2 }, appeared, null],
    ['changed by the user and changed back', { ...typed, text: '원래 지시' }, appeared, stored],
    ['changed by the user to what is now stored', stored, appeared, stored],
  ] as [string, TaskValues, TaskValues, TaskValues | null][])('an editor %s', (_n, values, base, taken) => {
    expect(followStoredTask(values, base, stored)).toEqual(taken);
  });
});

describe('task editor draft announcements and save', () => {
  it('announces once when created and then only on changes', async () => {
    const p = new FakeProgram();
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(false);
    await a.announce(false);
    await a.announce(true);
    await a.announce(true);
    await a.announce(false);
    expect(p.sent).toEqual([
      { op: 'draft', key: 'task:7', dirty: false },
      { op: 'draft', key: 'task:7', dirty: true },
      { op: 'draft', key: 'task:7', dirty: false },
    ]);
  });

  const values: TaskValues = { title: '제목', text: '본문', slot: 2 };

  it('sends the values with the transcript revision and announces clean', async () => {
    const p = new FakeProgram();
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(true);
    expect(await saveTaskValues(p.send, 7, values, 4, () => values, a)).toBe(true);
    expect(p.sent[1]).toEqual({ op: 'updateTask', id: 7, title: '제목', text: '본문', slot: 2, revision: 4 });
    expect(p.ops()).toEqual(['draft:true', 'updateTask', 'draft:false']);
  });

  it('stays announced dirty when the user typed during the save', async () => {
    const p = new FakeProgram();
    p.hold = true;
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(true);
    let latest = values;
    const done = saveTaskValues(p.send, 7, values, 4, () => latest, a);
    latest = { ...values, text: '본문 추가' };
    p.release();
    expect(await done).toBe(true);
    expect(p.ops()).toEqual(['draft:true', 'updateTask']);
  });

  it('keeps the values and sends no clean announcement when refused', async () => {
    const p = new FakeProgram();
    p.refuse.add('updateTask');
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(true);
    expect(await saveTaskValues(p.send, 7, values, 4, () => values, a)).toBe(false);
    expect(p.ops()).toEqual(['draft:true', 'updateTask']);
  });

  it('reports a refused announcement as not taken without failing', async () => {
    vi.useFakeTimers();
    try {
      const p = new FakeProgram();
      p.refuse.add('draft');
      const a = new DraftAnnouncer(p.send, 'task:7');
      await expect(a.announce(true)).resolves.toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  const base: TaskValues = { title: '옛 제목', text: '본문', slot: 2 };

  // An editor that goes away: its task still there with other values, the
  // same values, gone, or a save refused; and an editor that was clean.
  it.each([
    ['stored and different', task(7, { title: '옛 제목', text: '본문', revision: 6 }), false, ['updateTask', 'draft:false']],
    ['stored and equal', task(7, { title: '제목', text: '본문', slot: 2 }), false, ['draft:false']],
    ['gone', null, false, ['draft:false']],
    ['stored, save refused', task(7, { revision: 6 }), true, ['updateTask', 'draft:false']],
  ] as const)('leaving with unsaved text, task %s: saves where it can, then withdraws', async (_n, stored, refused, ops) => {
    const p = new FakeProgram();
    if (refused) p.refuse.add('updateTask');
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(true);
    p.sent.length = 0;
    await leaveTaskEditor(p.send, 7, values, base, () => stored, a);
    expect(p.ops()).toEqual(ops);
    if (ops[0] === 'updateTask') {
      expect(p.sent[0]).toEqual({ op: 'updateTask', id: 7, title: '제목', text: '본문', slot: 2, revision: 6 });
    }
    expect(a.announcedDirty).toBe(false);
  });

  it('leaving clean sends nothing', async () => {
    const p = new FakeProgram();
    const a = new DraftAnnouncer(p.send, 'task:7');
    await a.announce(false);
    await leaveTaskEditor(p.send, 7, values, values, () => task(7), a);
    expect(p.ops()).toEqual(['draft:false']);
  });

  // The same task shown again by a newer editor while this one waited for its
  // save: the newer editor speaks for the task, but what the user typed here
  // is still stored. Values the user never changed are not pressed on a task
  // that changed under the editor.
  it.each([
    ['changed by the user', values, base, ['updateTask']],
    ['as they appeared', base, base, []],
    ['as saved last, then the task changed again', values, values, []],
  ] as const)('leaving after a newer editor announced itself, values %s', async (_n, left, known, ops) => {
    const p = new FakeProgram();
    const old = new DraftAnnouncer(p.send, 'task:7');
    await old.announce(true);
    const next = new DraftAnnouncer(p.send, 'task:7');
    await next.announce(true);
    p.sent.length = 0;
    const stored = task(7, { title: '다른 제목', text: '다른 본문', revision: 9 });
    await leaveTaskEditor(p.send, 7, left, known, () => stored, old);
    expect(p.ops()).toEqual(ops);
    if (ops.length) expect(p.sent[0]).toEqual({ op: 'updateTask', id: 7, ...left, revision: 9 });
    expect(next.announcedDirty).toBe(true);
  });
});

// The editor announces a flip with every keystroke that makes it dirty or
// clean again, and the shell may hand two announcements sent back to back to
// the program in either order.
describe('task editor announcements taken out of order by the shell', () => {
  it.each([
    ['typing a character and deleting it', [], [true, false]],
    ['deleting the changed text and typing again', [true], [false, true]],
  ] as const)('%s: the program ends with what the editor shows', async (_n, before, burst) => {
    const shell = new HeldDrafts();
    const a = new DraftAnnouncer(shell.send, 'task:7');
    void a.announce(false);
    for (const d of before) void a.announce(d);
    await shell.releaseAll(false);
    for (const d of burst) void a.announce(d);
    await shell.releaseAll(true);
    expect(shell.dirty.has('task:7')).toBe(burst[burst.length - 1]);
  });

  it('retries the withdrawal of a task removed elsewhere until the program takes it', async () => {
    vi.useFakeTimers();
    try {
      const shell = new HeldDrafts();
      const a = new DraftAnnouncer(shell.send, 'task:7');
      void a.announce(true);
      await shell.releaseAll();
      expect(shell.dirty.has('task:7')).toBe(true);
      shell.refuse = QUEUE_FULL;
      const left = leaveTaskEditor(shell.send, 7, { title: '', text: '고친 지시', slot: null }, { title: '', text: '', slot: null }, () => null, a);
      await shell.releaseAll();
      await left;
      shell.refuse = null;
      await retryRounds(shell, () => !shell.dirty.has('task:7'));
      expect(shell.dirty.has('task:7')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
