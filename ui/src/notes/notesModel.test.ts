import { describe, expect, it, vi } from 'vitest';
import type { Command, Note, StateSnapshot } from '../protocol';
import { documentOf, snapshot } from '../testing/fixtures';
import { flushReplies, HeldDrafts, QUEUE_FULL, retryRounds } from '../testing/heldDrafts';
import {
  findNotes,
  NoteEditorModel,
  noteRowTags,
  noteRowTitle,
  parseLabels,
  SAVE_FAILED,
  SAVED,
  SAVING,
  sameNotes,
  shownNote,
  UNSAVED,
} from './notesModel';

function note(id: number, over: Partial<Note> = {}): Note {
  return { labels: [], id, title: '', body: '', tags: [], revision: 1, ...over };
}

const notes = [
  note(1, { title: 'React 회의', body: '상태 관리 논의' }),
  note(2, { title: '', body: 'API 캐시 전략\n둘째 줄', labels: ['react'] }),
  note(3, { title: 'İstanbul', body: '' }),
];

describe('note search', () => {
  it.each([
    ['', [1, 2, 3]],
    ['react', [1]],
    ['REACT', [1]],
    ['캐시', [2]],
    // Title and body are searched as one text joined by a space.
    ['회의 상태', [1]],
    ['없는 말', []],
  ])('"%s" finds %j (labels and tags are not searched)', (search, ids) => {
    expect(findNotes(notes, search).map((n) => n.id)).toEqual(ids);
  });

  it('keeps the selected note shown although the search hides it', () => {
    const found = findNotes(notes, '캐시');
    expect(shownNote(notes, found, 1)?.id).toBe(1);
    expect(shownNote(notes, found, null)?.id).toBe(2);
    expect(shownNote(notes, [], null)).toBeNull();
    expect(shownNote(notes, found, 99)?.id).toBe(2);
  });
});

describe('note rows', () => {
  it.each([
    [note(1, { title: '제목', body: '본문' }), '제목'],
    [note(1, { body: '첫 줄\n둘째 줄' }), '첫 줄'],
    [note(1, { body: '\n둘째 줄' }), '새 메모'],
    [note(1), '새 메모'],
  ])('title of %j', (n, title) => expect(noteRowTitle(n)).toBe(title));

  it.each([
    [note(1, { tags: [1, 3], labels: ['회의', '배포'] }), '슬롯 1 · 슬롯 3 · 회의 · 배포'],
    [note(1, { labels: ['아이디어'] }), '아이디어'],
    [note(1), '태그 없음'],
    [{ ...note(1), labels: undefined }, '태그 없음'],
  ])('tags of %j', (n, text) => expect(noteRowTags(n)).toBe(text));

  it.each([
    [' 개발 , ,아이디어 ,', ['개발', '아이디어']],
    ['', []],
    ['a,b,a', ['a', 'b', 'a']],
    ['  ,  ', []],
  ])('labels text %j gives %j', (text, labels) => expect(parseLabels(text)).toEqual(labels));

  it('compares note lists by content', () => {
    const copy = JSON.parse(JSON.stringify(notes)) as Note[];
    expect(sameNotes(notes, copy)).toBe(true);
    copy[1].labels = ['react', 'x'];
    expect(sameNotes(notes, copy)).toBe(false);
  });
});

// A program that keeps one note and answers saves with its revision rule.
class NoteProgram {
  note: Note;
  sent: Command[] = [];
  refuse: string | null = null;
  hold = false;
  private held: (() => void)[] = [];

  constructor(note: Note) {
    this.note = note;
  }

  send = (c: Command): Promise<StateSnapshot> => {
    this.sent.push(c);
    const run = (): StateSnapshot => {
      if (c.op === 'saveNote') {
        if (this.refuse) throw this.refuse;
        if (c.revision !== this.note.revision) throw '다른 곳에서 메모가 변경되었습니다. 편집 내용을 복사하고 다시 여세요.';
        this.note = { ...this.note, title: c.title, body: c.body, tags: c.tags, labels: c.labels ?? [], revision: c.revision + 1 };
      }
      return snapshot({ document: documentOf({ notes: [this.note] }) });
    };
    if (!this.hold || c.op !== 'saveNote') {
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

  async release() {
    this.hold = false;
    while (this.held.length) this.held.shift()!();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  }

  log() {
    return this.sent.map((c) => (c.op === 'draft' ? `draft:${c.dirty}` : c.op));
  }
}

function editor(n: Note = note(5, { title: '제목', body: '본문', revision: 3 })) {
  const program = new NoteProgram(n);
  const dirty: boolean[] = [];
  const model = new NoteEditorModel(n.id, n, program.send, (d) => dirty.push(d));
  model.mount();
  return { program, model, dirty };
}

describe('note editor saving', () => {
  // 저장 전 and 저장 중 both mean unsaved text: the program is told once.
  it('goes 저장 전, 저장 중, 저장됨 and announces each change between saved and unsaved', async () => {
    const { program, model, dirty } = editor();
    const statuses: string[] = [model.view.status];
    model.subscribe(() => {
      if (statuses[statuses.length - 1] !== model.view.status) statuses.push(model.view.status);
    });
    await flushReplies();
    model.change({ body: '본문 추가' });
    await flushReplies();
    await model.tick();
    await flushReplies();
    expect(statuses).toEqual([SAVED, UNSAVED, SAVING, SAVED]);
    expect(program.log()).toEqual(['draft:false', 'draft:true', 'saveNote', 'draft:false']);
    expect(program.sent[2]).toEqual({ op: 'saveNote', labels: [], id: 5, title: '제목', body: '본문 추가', tags: [], revision: 3 });
    expect(dirty).toEqual([false, true, true, false]);
    expect(model.revision).toBe(4);
  });

  it('sends nothing on a tick without changes', async () => {
    const { program, model } = editor();
    await model.tick();
    await model.tick();
    expect(program.log()).toEqual(['draft:false']);
  });

  it('sends the labels text as trimmed non-empty parts and the tags as given', async () => {
    const { program, model } = editor();
    model.change({ labelsText: ' 개발 , ,아이디어 ,', tags: [1, 4] });
    await model.tick();
    const save = program.sent.find((c) => c.op === 'saveNote');
    expect(save).toMatchObject({ labels: ['개발', '아이디어'], tags: [1, 4] });
  });

  it('saves again at the next tick when the user typed during a save, never two saves at once', async () => {
    const { program, model } = editor();
    program.hold = true;
    model.change({ body: 'a' });
    const first = model.tick();
    model.change({ body: 'ab' });
    await model.tick(); // a save is on its way: skipped
    expect(program.sent.filter((c) => c.op === 'saveNote')).toHaveLength(1);
    await program.release();
    await first;
    expect(model.view.status).toBe(UNSAVED);
    await model.tick();
    const saves = program.sent.filter((c) => c.op === 'saveNote');
    expect(saves.map((c) => (c as { body: string }).body)).toEqual(['a', 'ab']);
    expect(saves.map((c) => (c as { revision: number }).revision)).toEqual([3, 4]);
    expect(model.view.status).toBe(SAVED);
  });

  it('fails once, keeps the text and sends nothing more until the user acts', async () => {
    const { program, model, dirty } = editor();
    program.refuse = '텍스트는 32,000자 이하로 나누어 주세요.';
    model.change({ body: '긴 글' });
    await model.tick();
    expect(model.view.status).toBe(SAVE_FAILED);
    expect(model.view.body).toBe('긴 글');
    expect(dirty[dirty.length - 1]).toBe(true);
    await model.tick();
    await model.tick();
    expect(program.sent.filter((c) => c.op === 'saveNote')).toHaveLength(1);
    program.refuse = null;
    model.resave();
    expect(model.view.status).toBe(UNSAVED);
    await model.tick();
    expect(model.view.status).toBe(SAVED);
  });

  it('counts a reply that no longer holds the note as a failure', async () => {
    const n = note(5, { revision: 3 });
    const send = (c: Command) => Promise.resolve(snapshot({ document: documentOf({ notes: c.op === 'saveNote' ? [] : [n] }) }));
    const model = new NoteEditorModel(5, n, send, () => {});
    model.change({ title: 'x' });
    await model.tick();
    expect(model.view.status).toBe(SAVE_FAILED);
  });

  it('follows a stored body only while nothing is pending, and always the revision', async () => {
    const { program, model } = editor();
    model.follow({ ...program.note, body: '본문\n녹음 추가', revision: 4 });
    expect(model.view.body).toBe('본문\n녹음 추가');
    expect(model.revision).toBe(4);
    model.change({ title: '새 제목' });
    model.follow({ ...program.note, body: '본문\n또 추가', revision: 5 });
    expect(model.view.body).toBe('본문\n녹음 추가');
    expect(model.revision).toBe(5);
    // Titles are not followed.
    expect(model.view.title).toBe('새 제목');
  });

  it('leaving with pending changes saves them once the running save ends, then withdraws', async () => {
    const { program, model, dirty } = editor();
    program.hold = true;
    model.change({ body: 'a' });
    const first = model.tick();
    model.change({ body: 'ab' });
    const left = model.leave();
    await program.release();
    await first;
    await left;
    const saves = program.sent.filter((c) => c.op === 'saveNote');
    expect(saves.map((c) => (c as { body: string }).body)).toEqual(['a', 'ab']);
    expect(program.log().at(-1)).toBe('draft:false');
    // Nothing reaches the screen from an editor that has gone.
    expect(dirty.at(-1)).toBe(true);
    await model.tick();
    expect(program.sent.filter((c) => c.op === 'saveNote')).toHaveLength(2);
  });

  it('leaving when the note is gone only withdraws; leaving clean sends nothing', async () => {
    const n = note(5, { revision: 3 });
    const program = new NoteProgram(n);
    const model = new NoteEditorModel(5, n, program.send, () => {}, () => false);
    model.mount();
    model.change({ body: '사라진 메모' });
    // The program has taken the unsaved-text announcement when the note goes.
    await flushReplies();
    await model.leave();
    expect(program.log()).toEqual(['draft:false', 'draft:true', 'draft:false']);

    const clean = editor();
    await clean.model.leave();
    expect(clean.program.log()).toEqual(['draft:false']);
  });
});

// Every status change announces, and the shell may hand two announcements sent
// back to back to the program in either order.
describe('note editor announcements taken out of order by the shell', () => {
  function heldEditor(exists = true) {
    const n = note(5, { title: '제목', body: '본문', revision: 3 });
    const program = new NoteProgram(n);
    const shell = new HeldDrafts(program.send);
    const model = new NoteEditorModel(5, n, shell.send, () => {}, () => exists);
    model.mount();
    return { program, shell, model };
  }

  it('typing a character and deleting it, saved at once: the program lists no unsaved note', async () => {
    const { shell, model } = heldEditor();
    await shell.releaseAll(false);
    model.change({ body: '본문x' });
    model.change({ body: '본문' });
    await model.tick();
    expect(model.view.status).toBe(SAVED);
    await shell.releaseAll(true);
    expect(shell.dirty.has('note:5')).toBe(false);
  });

  it('typing again right after a save: the program keeps the note listed', async () => {
    const { program, shell, model } = heldEditor();
    model.change({ body: '본문x' });
    program.hold = true;
    const saving = model.tick();
    await shell.releaseAll(false);
    await program.release();
    await saving;
    model.change({ body: '본문xy' });
    await shell.releaseAll(true);
    expect(model.view.status).toBe(UNSAVED);
    expect(shell.dirty.has('note:5')).toBe(true);
  });

  it('retries the withdrawal of a note removed elsewhere until the program takes it', async () => {
    vi.useFakeTimers();
    try {
      const { shell, model } = heldEditor(false);
      model.change({ body: '사라질 메모' });
      await shell.releaseAll(false);
      expect(shell.dirty.has('note:5')).toBe(true);
      shell.refuse = QUEUE_FULL;
      const left = model.leave();
      await shell.releaseAll();
      await left;
      shell.refuse = null;
      await retryRounds(shell, () => !shell.dirty.has('note:5'));
      expect(shell.dirty.has('note:5')).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('note editor save failing while the user types', () => {
  it('keeps what was typed after the save was sent pending and sends it at the next tick', async () => {
    const { program, model } = editor();
    program.hold = true;
    model.change({ body: '본문 a' });
    const first = model.tick();
    model.change({ body: '본문 ab' });
    program.refuse = QUEUE_FULL;
    await program.release();
    await first;
    program.refuse = null;
    expect(model.view.status).toBe(SAVE_FAILED);
    expect(model.changesPending).toBe(true);
    await model.tick();
    expect(program.note.body).toBe('본문 ab');
    expect(model.view.status).toBe(SAVED);
  });
});
