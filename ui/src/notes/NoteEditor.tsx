import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Button, Checkbox, Input } from 'antd';
import { AudioOutlined, CopyOutlined } from '../common/icons';
import { MAX_CHARS, type Note } from '../protocol';
import { copyToClipboard } from '../state/clipboard';
import type { Send } from '../state/store';
import { useStore } from '../state/useSnapshot';
import { NoteEditorModel, SAVE_TICK_MS, SAVED } from './notesModel';

const SLOT_NUMBERS = [1, 2, 3, 4, 5];

// Edits one note and saves it by itself. The screen keys it by the note's
// id, so a new editor (and a new save timer) starts for every note shown.
export function NoteEditor({
  note,
  send,
  activity,
  onDirty,
}: {
  note: Note;
  send: Send;
  activity: string;
  onDirty: (id: number, dirty: boolean) => void;
}) {
  const store = useStore();
  const onDirtyRef = useRef(onDirty);
  onDirtyRef.current = onDirty;
  const [model] = useState(
    () =>
      new NoteEditorModel(
        note.id,
        note,
        send,
        (dirty) => onDirtyRef.current(note.id, dirty),
        () => (store.getState()?.document.notes ?? []).some((n) => n.id === note.id),
      ),
  );
  const view = useSyncExternalStore(model.subscribe, model.getView);

  useEffect(() => {
    model.mount();
    const timer = setInterval(() => void model.tick(), SAVE_TICK_MS);
    return () => {
      clearInterval(timer);
      onDirtyRef.current(model.id, false);
      // Saves what is still pending and withdraws the unsaved-text announcement.
      void model.leave();
    };
  }, [model]);

  useEffect(() => {
    model.follow(note);
  }, [model, note]);

  const recording = activity.includes('녹음 중');
  const voiceDisabled = view.status !== SAVED || (activity !== '대기' && !recording);

  return (
    <section className="note-editor">
      <label className="field-label" htmlFor="note-title">
        제목 <span>선택 사항</span>
      </label>
      <Input
        id="note-title"
        data-keytip="T"
        placeholder="제목 없이 바로 적으세요"
        value={view.title}
        onChange={(e) => model.change({ title: e.target.value })}
      />
      <div className="note-record">
        <label className="field-label" htmlFor="note-body">
          메모
        </label>
        <Button
          data-keytip="R"
          icon={<AudioOutlined />}
          disabled={voiceDisabled}
          onClick={() => send(recording ? { op: 'stop' } : { op: 'recordNote', id: note.id }).catch(() => {})}
        >
          {recording ? '녹음 완료' : '음성으로 메모'}
        </Button>
      </div>
      <Input.TextArea
        id="note-body"
        data-keytip="E"
        rows={12}
        maxLength={MAX_CHARS}
        placeholder="떠오른 내용을 바로 적으세요. 슬롯 등록 없이 저장됩니다."
        value={view.body}
        onChange={(e) => model.change({ body: e.target.value })}
      />
      <div className="note-tag-row">
        <div className="note-slot-field">
          <span className="field-label" id="note-slot-label">
            슬롯 연결 <span>선택 사항 · 여러 개 선택</span>
          </span>
          <Checkbox.Group
            aria-labelledby="note-slot-label"
            value={view.tags}
            onChange={(values) => model.change({ tags: [...(values as number[])].sort((a, b) => a - b) })}
          >
            {SLOT_NUMBERS.map((n) => (
              <Checkbox key={n} value={n}>
                <span data-keytip={`L${n}`}>{`슬롯 ${n}`}</span>
              </Checkbox>
            ))}
          </Checkbox.Group>
        </div>
        <div className="note-free-tag-field">
          <label className="field-label" htmlFor="note-tags">
            자유 태그 <span>콤마로 구분 · 선택 사항</span>
          </label>
          <Input
            id="note-tags"
            data-keytip="F"
            placeholder="개발, 아이디어"
            value={view.labelsText}
            onChange={(e) => model.change({ labelsText: e.target.value })}
          />
        </div>
      </div>
      <div className="editor-footer">
        <span role="status">{view.status}</span>
        <div className="editor-footer-actions">
          <Button onClick={() => model.resave()}>다시 저장</Button>
          <Button icon={<CopyOutlined />} onClick={() => void copyToClipboard(view.body).catch(() => {})}>
            복사
          </Button>
        </div>
      </div>
    </section>
  );
}
