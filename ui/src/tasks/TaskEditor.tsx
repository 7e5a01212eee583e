import { useEffect, useRef, useState } from 'react';
import { Button, Input } from 'antd';
import { CopyOutlined, SaveOutlined, SendOutlined } from '@ant-design/icons';
import type { Task } from '../protocol';
import { copyToClipboard } from '../state/clipboard';
import type { Send } from '../state/store';
import { AcknowledgeButton } from '../slots/AcknowledgeButton';
import { SlotSelect } from '../slots/SlotSelect';
import { DraftAnnouncer, sameTaskValues, saveTaskValues, taskValues, type TaskValues } from './tasksModel';

const MAX_CHARS = 32000;

// Edits one task. A new editor is made for every task shown (the screen keys
// it by id), so its values start from the task as it was when it appeared.
export function TaskEditor({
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
  onDirty: (dirty: boolean) => void;
}) {
  const [values, setValues] = useState<TaskValues>(() => taskValues(task));
  const [saving, setSaving] = useState(false);
  const [announcer] = useState(() => new DraftAnnouncer(send, `task:${task.id}`));
  // Read after an await: what the user has typed by then.
  const latest = useRef(values);
  latest.current = values;

  const stored = taskValues(task);
  const dirty = !sameTaskValues(values, stored);

  useEffect(() => {
    onDirty(dirty);
    void announcer.announce(dirty);
  }, [dirty, onDirty, announcer]);

  // An editor that goes away no longer holds the screen's list locked.
  useEffect(() => () => onDirty(false), [onDirty]);

  const save = async () => {
    setSaving(true);
    try {
      await saveTaskValues(send, task.id, values, task.transcript.revision, () => latest.current, announcer);
    } finally {
      setSaving(false);
    }
  };

  const deliver = () =>
    send({ op: 'deliver', slot: inputSlot, taskId: task.id, revision: task.transcript.revision }).catch(() => {});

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
        autoSize={{ minRows: 8, maxRows: 18 }}
        maxLength={MAX_CHARS}
        value={values.text}
        onChange={(e) => setValues((v) => ({ ...v, text: e.target.value }))}
      />
      <div className="editor-tools">
        <div className="editor-tool-buttons">
          <SlotSelect optional value={values.slot} onChange={(slot) => setValues((v) => ({ ...v, slot }))} />
          <Button icon={<CopyOutlined />} onClick={() => void copyToClipboard(values.text).catch(() => {})}>
            복사
          </Button>
          <Button data-keytip="S" icon={<SaveOutlined />} loading={saving} onClick={() => void save()}>
            {dirty ? '변경 저장' : '배정 다시 확인'}
          </Button>
        </div>
      </div>
      <details>
        <summary>보존된 원본 전사</summary>
        <p className="literal">{task.transcript.raw === '' ? '직접 작성한 작업입니다.' : task.transcript.raw}</p>
      </details>
      <div className="editor-footer">
        <div>
          <strong>{`입력 대상 · 슬롯 ${inputSlot}`}</strong>
          <p className="hint">보관된 텍스트를 사용합니다. 전사·보정을 다시 실행하지 않습니다.</p>
        </div>
        <div className="editor-footer-actions">
          {pendingSlot !== null ? (
            <AcknowledgeButton slot={pendingSlot} send={send} />
          ) : (
            <Button
              type="primary"
              data-keytip="ENTER"
              icon={<SendOutlined />}
              disabled={blocked || saving || values.text === '' || dirty}
              onClick={() => void deliver()}
            >
              선택 작업 입력
            </Button>
          )}
        </div>
      </div>
    </section>
  );
}
