import { describe, expect, it } from 'vitest';
import type { Command, StateSnapshot } from '../protocol';
import { documentOf, snapshot } from '../testing/fixtures';
import { flushReplies, HeldDrafts } from '../testing/heldDrafts';
import { DictationModel, type DeliveryGuards } from './dictationModel';

// A fake program: holds the current transcript, answers edits with the
// revision rule, and lets a test hold replies back to interleave events.
class FakeProgram {
  state: StateSnapshot;
  sent: Command[] = [];
  refuse = new Map<string, string>();
  hold = false;
  private held: (() => void)[] = [];

  constructor(edited = '', revision = 0) {
    this.state = snapshot({
      sequence: 1,
      document: documentOf({ current: { raw: edited, correction: null, edited, revision } }),
    });
  }

  latest = () => this.state;

  publish(edited: string, revision: number) {
    this.state = {
      ...this.state,
      sequence: this.state.sequence + 1,
      document: { ...this.state.document, current: { ...this.state.document.current, edited, revision } },
    };
  }

  send = (c: Command): Promise<StateSnapshot> => {
    this.sent.push(c);
    const run = (): StateSnapshot => {
      const refusal = this.refuse.get(c.op);
      if (refusal) throw refusal;
      if (c.op === 'edit') {
        if (c.revision !== this.state.document.current.revision) throw '내용이 변경되었습니다. 최신 내용을 확인한 후 다시 저장하세요.';
        this.publish(c.text, c.revision + 1);
      } else {
        this.state = { ...this.state, sequence: this.state.sequence + 1 };
      }
      return this.state;
    };
    if (!this.hold) {
      try {
        return Promise.resolve(run());
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return new Promise((resolve, reject) =>
      this.held.push(() => {
        try {
          resolve(run());
        } catch (e) {
          reject(e);
        }
      }),
    );
  };

  async releaseAll() {
    this.hold = false;
    while (this.held.length) {
      this.held.shift()!();
      await flush();
    }
  }

  ops() {
    return this.sent.map((c) => c.op + (c.op === 'draft' ? `:${c.dirty}` : ''));
  }
}

async function flush() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

const ready: DeliveryGuards = { slot: 2, busy: false, pending: false, registered: true };

describe('DictationModel following the stored text', () => {
  it.each([
    ['clean follows text and revision', false, 'old', 'new', 5, { buffer: 'new', baseRevision: 5, dirty: false }],
    ['dirty keeps its text and base when the text differs', true, 'mine', 'theirs', 5, { buffer: 'mine', baseRevision: 0, dirty: true }],
    ['dirty takes the revision when the program holds the same text', true, 'same', 'same', 5, { buffer: 'same', baseRevision: 5, dirty: true }],
  ])('%s', (_n, dirty, buffer, edited, revision, expected) => {
    const p = new FakeProgram('', 0);
    const m = new DictationModel(p.send, p.latest);
    if (dirty) m.change(buffer);
    p.publish(edited, revision);
    m.follow();
    expect(m.view).toMatchObject(expected);
  });

  it('stays dirty after typing a character and deleting it again', () => {
    const p = new FakeProgram('abc', 3);
    const m = new DictationModel(p.send, p.latest);
    m.change('abcd');
    m.change('abc');
    expect(m.view).toMatchObject({ dirty: true, buffer: 'abc', baseRevision: 3 });
  });
});

describe('DictationModel save step', () => {
  it('announces dirty once, then saves with the base revision and announces clean', async () => {
    const p = new FakeProgram('a', 4);
    const m = new DictationModel(p.send, p.latest);
    m.mount();
    // The editor's own announcement is answered before the user types.
    await flush();
    m.change('ab');
    m.change('abc');
    await m.saveButton();
    expect(p.ops()).toEqual(['draft:false', 'draft:true', 'edit', 'draft:false']);
    expect(p.sent[2]).toEqual({ op: 'edit', text: 'abc', revision: 4 });
    expect(m.view).toMatchObject({ dirty: false, buffer: 'abc', baseRevision: 5, saving: false });
  });

  it('keeps the buffer dirty when the stored text changed meanwhile, until the program holds the same text', async () => {
    const p = new FakeProgram('a', 1);
    const m = new DictationModel(p.send, p.latest);
    m.change('mine');
    p.publish('new transcription', 2);
    m.follow();
    await m.saveButton();
    expect(m.view).toMatchObject({ dirty: true, buffer: 'mine', baseRevision: 1 });
    p.publish('mine', 3);
    m.follow();
    await m.saveButton();
    expect(m.view).toMatchObject({ dirty: false, baseRevision: 4 });
  });

  it('stays dirty when typing continued during the save', async () => {
    const p = new FakeProgram('', 0);
    const m = new DictationModel(p.send, p.latest);
    m.change('one');
    p.hold = true;
    const saving = m.saveButton();
    expect(m.view.saving).toBe(true);
    m.change('one two');
    await p.releaseAll();
    await saving;
    expect(m.view).toMatchObject({ dirty: true, buffer: 'one two', baseRevision: 1, saving: false });
    expect(p.ops()).toEqual(['draft:true', 'edit']);
  });

  it.each([
    ['record', false, ['draft:true', 'edit', 'draft:false', 'record']],
    ['stop', true, ['draft:true', 'edit', 'draft:false', 'stop']],
  ])('saves before %s', async (_n, wasRecording, ops) => {
    const p = new FakeProgram('', 0);
    const m = new DictationModel(p.send, p.latest);
    m.change('x');
    await m.recordOrStop(wasRecording);
    expect(p.ops()).toEqual(ops);
  });

  it('sends nothing after a refused save', async () => {
    const p = new FakeProgram('', 0);
    p.refuse.set('edit', '이력 1,000개 한도입니다. 이력을 정리한 뒤 저장하세요.');
    const m = new DictationModel(p.send, p.latest);
    m.change('x');
    await m.keepAsTask();
    await m.recordOrStop(false);
    await m.deliver(ready);
    expect(p.ops()).toEqual(['draft:true', 'edit', 'edit', 'edit']);
    expect(m.view).toMatchObject({ dirty: true, delivering: false });
  });

  it('fails the step when the clean announcement is refused, although the edit is stored', async () => {
    const p = new FakeProgram('', 0);
    p.refuse.set('draft', '편집 키가 너무 깁니다.');
    const m = new DictationModel(p.send, p.latest);
    m.change('x');
    await m.keepAsTask();
    expect(p.ops()).toEqual(['draft:true', 'edit', 'draft:false']);
  });
});

describe('DictationModel delivery', () => {
  it('sends exactly one edit and one deliver for two quick presses', async () => {
    const p = new FakeProgram('', 0);
    const m = new DictationModel(p.send, p.latest);
    m.change('보낼 글');
    p.hold = true;
    const first = m.deliver(ready);
    const second = m.deliver(ready);
    expect(m.view.delivering).toBe(true);
    await p.releaseAll();
    await Promise.all([first, second]);
    expect(p.ops()).toEqual(['draft:true', 'edit', 'draft:false', 'deliver']);
    expect(p.sent[3]).toEqual({ op: 'deliver', slot: 2, taskId: null, revision: 1 });
    expect(m.view.delivering).toBe(false);
  });

  it('delivers a clean buffer with the current revision without saving', async () => {
    const p = new FakeProgram('저장된 글', 7);
    const m = new DictationModel(p.send, p.latest);
    await m.deliver(ready);
    expect(p.sent).toEqual([{ op: 'deliver', slot: 2, taskId: null, revision: 7 }]);
  });

  it('cancels the delivery when the buffer changes during its save', async () => {
    const p = new FakeProgram('', 0);
    const m = new DictationModel(p.send, p.latest);
    m.change('first');
    p.hold = true;
    const d = m.deliver(ready);
    m.change('first and more');
    await p.releaseAll();
    await d;
    expect(p.ops()).toEqual(['draft:true', 'edit']);
    expect(m.view).toMatchObject({ dirty: true, delivering: false });
  });

  it.each([
    ['busy', { busy: true }, 'text'],
    ['pending delivery', { pending: true }, 'text'],
    ['unregistered slot', { registered: false }, 'text'],
    ['blank buffer', {}, '   '],
  ])('does nothing when %s', async (_n, over, text) => {
    const p = new FakeProgram(text, 1);
    const m = new DictationModel(p.send, p.latest);
    await m.deliver({ ...ready, ...over });
    expect(p.sent).toEqual([]);
  });

  it('keeps a buffer of only spaces as a next task', async () => {
    const p = new FakeProgram('   ', 1);
    const m = new DictationModel(p.send, p.latest);
    await m.keepAsTask();
    expect(p.sent).toEqual([{ op: 'saveTask', title: '', slot: null }]);
  });
});

// The shell may hand two announcements sent back to back to the program in
// either order.
describe('DictationModel announcements taken out of order by the shell', () => {
  it('a save right after typing: the program lists no unsaved current text', async () => {
    const p = new FakeProgram('a', 4);
    const shell = new HeldDrafts(p.send);
    const m = new DictationModel(shell.send, p.latest);
    m.mount();
    await shell.releaseAll(false);
    m.change('ab');
    const saving = m.saveButton();
    await shell.releaseAll(true);
    await saving;
    expect(m.view.dirty).toBe(false);
    expect(shell.dirty.has('current')).toBe(false);
  });

  it('typing right after a save: the program keeps the current text listed', async () => {
    const p = new FakeProgram('a', 4);
    const shell = new HeldDrafts(p.send);
    const m = new DictationModel(shell.send, p.latest);
    m.mount();
    m.change('ab');
    await shell.releaseAll(false);
    const saving = m.saveButton();
    // The edit is stored and the clean announcement is on its way.
    await flushReplies();
    m.change('abc');
    await shell.releaseAll(true);
    await saving;
    expect(m.view.dirty).toBe(true);
    expect(shell.dirty.has('current')).toBe(true);
  });
});
