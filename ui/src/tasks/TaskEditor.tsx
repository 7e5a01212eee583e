import { memo, useCallback, useLayoutEffect, useRef, useState } from 'react';
import { Button, Input } from 'antd';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import { CopyOutlined, SaveOutlined, SendOutlined } from '../common/icons';
import { MAX_CHARS, type Task } from '../protocol';
import { copyToClipboard } from '../state/clipboard';
import type { Send } from '../state/store';
import { useStore } from '../state/useSnapshot';
import { AcknowledgeButton } from '../slots/AcknowledgeButton';
import { SlotSelect } from '../slots/SlotSelect';
import { useAutoHeight } from '../dictation/autoHeight';
import { DraftAnnouncer } from '../state/drafts';
import { followStoredTask, leaveTaskEditor, sameTaskValues, saveTaskValues, taskValues, type TaskValues } from './tasksModel';

// Edits one task. A new editor is made for every task shown (the screen keys
// it by id), so its values start from the task as it was when it appeared;
// while they hold no change of the user's, they follow the stored task.
export const TaskEditor = memo(function TaskEditor({
  task,
  send,
  inputSlot,
  blocked,
  pendingSlot,
  onDirty,
}: {
  task: Task;
  send: Send;
  inputSlot: number;
  blocked: boolean;
  pendingSlot: number | null;
  onDirty: (id: number, dirty: boolean) => void;
}) {
  const store = useStore();
  const id = task.id;
  const [values, setValues] = useState<TaskValues>(() => taskValues(task));
  const [saving, setSaving] = useState(false);
  const [announcer] = useState(() => new DraftAnnouncer(send, `task:${task.id}`));
  // Read after an await: what the user has typed by then.
  const latest = useRef(values);
  latest.current = values;
  // What this editor knows the program to hold: the task as it appeared, then
  // the values of each successful save or the stored values it took. A change
  // against it is the user's own.
  const base = useRef(values);

  // The stored values this editor saw last, and whether it took them. They
  // are taken while rendering, so the editor never shows itself unsaved (nor
  // announces so) for a change that was not the user's; the base follows
  // once the change is on screen.
  const stored = taskValues(task);
  const [seen, setSeen] = useState({ values: stored, taken: false });
  if (!sameTaskValues(seen.values, stored)) {
    const next = followStoredTask(values, base.current, stored);
    setSeen({ values: stored, taken: next !== null });
    if (next) setValues(next);
  }
  useLayoutEffect(() => {
    if (seen.taken) base.current = seen.values;
  }, [seen]);

  const field = useRef<TextAreaRef>(null);
  const textArea = useCallback(() => field.current?.resizableTextArea?.textArea ?? null, []);
  // The light grower of the dictation editor: the library's own re-reads the
  // whole computed style at every keystroke.
  useAutoHeight(textArea, values.text, 8, 18);

  const dirty = !sameTaskValues(values, stored);

  // Reported before the screen paints, so the screen pins this task as its
  // selection before any change of the list can take the editor away.
  useLayoutEffect(() => {
    onDirty(id, dirty);
    void announcer.announce(dirty);
  }, [id, dirty, onDirty, announcer]);

  // The save that runs, awaited by an editor that goes away meanwhile.
  const running = useRef<Promise<unknown> | null>(null);

  // An editor that goes away no longer holds the screen's list locked, and
  // does not leave its unsaved-text announcement behind.
  const onDirtyRef = useRef(onDirty);
  onDirtyRef.current = onDirty;
  useLayoutEffect(
    () => () => {
      onDirtyRef.current(id, false);
      const stored = () => store.getState()?.document.tasks?.find((t) => t.id === id) ?? null;
      void Promise.resolve(running.current).then(() => leaveTaskEditor(send, id, latest.current, base.current, stored, announcer));
    },
    [id, store, send, announcer],
  );

  const save = useCallback(async () => {
    setSaving(true);
    try {
      const t = taskRef.current;
      const sent = latest.current;
      const run = saveTaskValues(send, t.id, sent, t.transcript.revision, () => latest.current, announcer).then((ok) => {
        if (ok) base.current = sent;
      });
      running.current = run;
      await run;
    } finally {
      setSaving(false);
    }
  }, [send, announcer]);

  const taskRef = useRef(task);
  taskRef.current = task;
  const slotRef = useRef(inputSlot);
  slotRef.current = inputSlot;

  const deliver = useCallback(() => {
    const t = taskRef.current;
    void send({ op: 'deliver', slot: slotRef.current, taskId: t.id, revision: t.transcript.revision }).catch(() => {});
  }, [send]);
  const copy = useCallback(() => void copyToClipboard(latest.current.text).catch(() => {}), []);
  const chooseSlot = useCallback((slot: number | null) => setValues((v) => ({ ...v, slot })), []);

  return (
    <section className="task-editor">
      <label className="field-label" htmlFor={`title-${task.id}`}>
        제목 <span>선택 사항</span>
      </label>
      <Input
        id={`title-${task.id}`}
        placeholder="제목 없이 보관할 수 있습니다"
        value={values.title}
        onChange={(e) => setValues((v) => ({ ...v, title: e.target.value }))}
      />
      <label className="field-label" htmlFor={`task-${task.id}`}>
        준비된 지시
      </label>
      <Input.TextArea
        id={`task-${task.id}`}
        data-keytip="E"
        ref={field}
        rows={8}
        maxLength={MAX_CHARS}
        value={values.text}
        onChange={(e) => setValues((v) => ({ ...v, text: e.target.value }))}
      />
      <TaskTools slot={values.slot} dirty={dirty} saving={saving} onSlot={chooseSlot} onCopy={copy} onSave={save} />
      <RawText raw={task.transcript.raw} />
      <TaskFooter
        inputSlot={inputSlot}
        pendingSlot={pendingSlot}
        deliverDisabled={blocked || saving || values.text === '' || dirty}
        onDeliver={deliver}
        send={send}
      />
    </section>
  );
});

// The parts below change only with the editor's state words, not with each
// keystroke, so typing redraws the fields alone.
const TaskTools = memo(function TaskTools({
  slot,
  dirty,
  saving,
  onSlot,
  onCopy,
  onSave,
}: {
  slot: number | null;
  dirty: boolean;
  saving: boolean;
  onSlot: (slot: number | null) => void;
  onCopy: () => void;
  onSave: () => Promise<void>;
}) {
  return (
    <div className="editor-tools">
      <div className="editor-tool-buttons">
        <SlotSelect optional value={slot} onChange={onSlot} />
        <Button icon={<CopyOutlined />} onClick={onCopy}>
          복사
        </Button>
        <Button data-keytip="S" icon={<SaveOutlined />} loading={saving} onClick={() => void onSave()}>
          {dirty ? '변경 저장' : '배정 다시 확인'}
        </Button>
      </div>
    </div>
  );
});

const RawText = memo(function RawText({ raw }: { raw: string }) {
  return (
    <details>
      <summary>보존된 원본 전사</summary>
      <p className="literal">{raw === '' ? '직접 작성한 작업입니다.' : raw}</p>
    </details>
  );
});

const TaskFooter = memo(function TaskFooter({
  inputSlot,
  pendingSlot,
  deliverDisabled,
  onDeliver,
  send,
}: {
  inputSlot: number;
  pendingSlot: number | null;
  deliverDisabled: boolean;
  onDeliver: () => void;
  send: Send;
}) {
  return (
    <div className="editor-footer">
      <div>
        <strong>{`입력 대상 · 슬롯 ${inputSlot}`}</strong>
        <p className="hint">보관된 텍스트를 사용합니다. 전사·보정을 다시 실행하지 않습니다.</p>
      </div>
      <div className="editor-footer-actions">
        {pendingSlot !== null ? (
          <AcknowledgeButton slot={pendingSlot} send={send} />
        ) : (
          <Button type="primary" data-keytip="ENTER" icon={<SendOutlined />} disabled={deliverDisabled} onClick={onDeliver}>
            선택 작업 입력
          </Button>
        )}
      </div>
    </div>
  );
});
