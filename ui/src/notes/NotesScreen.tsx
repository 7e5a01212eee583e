import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { Button, Empty, Input, Typography } from 'antd';
import { PlusOutlined } from '../common/icons';
import type { Note, StateSnapshot } from '../protocol';
import type { Send } from '../state/store';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { ConfirmAction } from '../common/ConfirmAction';
import { useReveal } from '../common/useReveal';
import { RowSelectButton, RowSmallButton } from '../common/RowButtons';
import { NoteEditor } from './NoteEditor';
import { findNotes, noteRowTags, noteRowTitle, sameNoteRow, sameNotes, shownNote } from './notesModel';

interface NotesSlice {
  notes: Note[];
  activity: string;
}

function selectNotes(s: StateSnapshot): NotesSlice {
  return { notes: s.document.notes ?? [], activity: s.activity };
}

function sameSlice(a: NotesSlice, b: NotesSlice): boolean {
  return a.activity === b.activity && sameNotes(a.notes, b.notes);
}

interface RowProps {
  note: Note;
  active: boolean;
  dirty: boolean;
  confirming: boolean;
  onSelect: (id: number) => void;
  onAskDelete: (id: number | null) => void;
  send: Send;
}

function NoteRowImpl({ note, active, dirty, confirming, onSelect, onAskDelete, send }: RowProps) {
  const id = note.id;
  const remove = (
    <RowSmallButton danger disabled={dirty} onClick={() => onAskDelete(confirming ? null : id)}>
      삭제
    </RowSmallButton>
  );
  return (
    <li className={active ? 'list-item active' : 'list-item'}>
      <RowSelectButton disabled={dirty && !active} onClick={() => onSelect(id)}>
        <strong>{noteRowTitle(note)}</strong>
        <span>{noteRowTags(note)}</span>
      </RowSelectButton>
      <div className="list-item-actions">
        {confirming && !dirty ? (
          <ConfirmAction
            open
            onOpenChange={(o) => {
              if (!o) onAskDelete(null);
            }}
            title="메모 본문을 삭제할까요?"
            okText="삭제"
            cancelText="유지"
            onConfirm={() => send({ op: 'deleteNote', id })}
          >
            {remove}
          </ConfirmAction>
        ) : (
          remove
        )}
      </div>
    </li>
  );
}

// Rows are plain elements redrawn only when what they show changes; the
// delete confirmation exists only for the row that asked for it.
const NoteRow = memo(
  NoteRowImpl,
  (a, b) =>
    a.active === b.active &&
    a.dirty === b.dirty &&
    a.confirming === b.confirming &&
    a.onSelect === b.onSelect &&
    a.onAskDelete === b.onAskDelete &&
    a.send === b.send &&
    sameNoteRow(a.note, b.note),
);

const NoteList = memo(function NoteList({
  notes,
  shownId,
  dirty,
  onSelect,
  send,
}: {
  notes: Note[];
  shownId: number;
  dirty: boolean;
  onSelect: (id: number) => void;
  send: Send;
}) {
  const [confirmId, setConfirmId] = useState<number | null>(null);
  const shown = useReveal(notes.length);
  return (
    <ul className="item-list" aria-label="메모 목록">
      {notes.slice(0, shown).map((n) => (
        <NoteRow
          key={n.id}
          note={n}
          active={n.id === shownId}
          dirty={dirty}
          confirming={n.id === confirmId}
          onSelect={onSelect}
          onAskDelete={setConfirmId}
          send={send}
        />
      ))}
    </ul>
  );
});

// The notes tab: search, the list of found notes and the self-saving editor
// of the shown note.
export const NotesScreen = memo(function NotesScreen({ active = true }: { active?: boolean }) {
  const { send } = useStore();
  const state = useSnapshotSelector(selectNotes, sameSlice, !active)!;
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [search, setSearch] = useState('');
  const [dirty, setDirty] = useState(false);
  // The same, read when a reply arrives (the state above is one render late).
  const dirtyNow = useRef(false);

  const found = useMemo(() => findNotes(state.notes, search), [state.notes, search]);
  const shown = shownNote(state.notes, found, selectedId);
  const select = useCallback((id: number) => setSelectedId(id), []);
  // A note whose editor holds unsaved text is pinned as the selection the
  // moment it becomes dirty, so a search that no longer finds it leaves it
  // in the editor until it is saved.
  const editorDirty = useCallback((id: number, d: boolean) => {
    dirtyNow.current = d;
    setDirty(d);
    if (d) setSelectedId(id);
  }, []);

  const createNote = async () => {
    try {
      // Without labels: the program reads a missing list as empty.
      const reply = await send({ op: 'saveNote', id: null, title: '', body: '', tags: [], revision: 0 });
      const notes = reply.document.notes ?? [];
      // The user may have started typing into the shown note while the
      // request was on its way: that note stays in the editor, and the new
      // one waits at the end of the list.
      if (notes.length && !dirtyNow.current) setSelectedId(notes[notes.length - 1].id);
    } catch {
      // Shown by the store.
    }
  };

  return (
    <section className="editor notes-screen">
      <div className="section-heading">
        <div>
          <h1>메모</h1>
          <Typography.Text type="secondary">어디에도 연결하지 않아도 괜찮습니다. 글부터 남기세요.</Typography.Text>
        </div>
        <Button type="primary" data-keytip="N" icon={<PlusOutlined />} disabled={dirty} onClick={() => void createNote()}>
          새 메모
        </Button>
      </div>
      <div className="editor-tools">
        <Input.Search
          aria-label="메모 검색"
          placeholder="제목과 본문 검색"
          allowClear
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <p className="hint notes-dirty-hint" style={{ visibility: dirty ? 'visible' : 'hidden' }}>
        편집 내용을 저장한 뒤 다른 메모를 선택할 수 있습니다.
      </p>
      {shown ? (
        <div className="collection">
          <NoteList notes={found} shownId={shown.id} dirty={dirty} onSelect={select} send={send} />
          <NoteEditor key={shown.id} note={shown} send={send} activity={state.activity} onDirty={editorDirty} />
        </div>
      ) : (
        <Empty description="새 메모를 눌러 떠오른 내용을 적으세요." />
      )}
    </section>
  );
});
