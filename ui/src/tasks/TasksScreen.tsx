import { memo, useCallback, useMemo, useState } from 'react';
import { Button, Empty, Typography } from 'antd';
import { AudioOutlined } from '../common/icons';
import type { StateSnapshot, Task } from '../protocol';
import type { Send } from '../state/store';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { ConfirmAction } from '../common/ConfirmAction';
import { useReveal } from '../common/useReveal';
import { RowSelectButton, RowSmallButton } from '../common/RowButtons';
import { RecordingDeviceLabel, recordingDevice } from '../widget/WaveformStrip';
import { TaskEditor } from './TaskEditor';
import {
  filterTasks,
  sameTaskRow,
  sameTasks,
  shownTask,
  TASK_FILTERS,
  taskRowSlot,
  taskRowTitle,
  type TaskFilter,
} from './tasksModel';

interface TasksSlice {
  tasks: Task[];
  activity: string;
  device: string | null;
  deliverySlot: number | null;
}

function selectTasks(s: StateSnapshot): TasksSlice {
  return {
    tasks: s.document.tasks ?? [],
    activity: s.activity,
    device: recordingDevice(s),
    deliverySlot: s.document.delivery ? s.document.delivery.slot : null,
  };
}

function sameSlice(a: TasksSlice, b: TasksSlice): boolean {
  return a.activity === b.activity && a.device === b.device && a.deliverySlot === b.deliverySlot && sameTasks(a.tasks, b.tasks);
}

interface RowProps {
  task: Task;
  active: boolean;
  disabled: boolean;
  confirming: boolean;
  onSelect: (id: number) => void;
  onAskDelete: (id: number | null) => void;
  send: Send;
}

function TaskRowImpl({ task, active, disabled, confirming, onSelect, onAskDelete, send }: RowProps) {
  const id = task.id;
  const remove = (
    <RowSmallButton danger onClick={() => onAskDelete(confirming ? null : id)}>
      삭제
    </RowSmallButton>
  );
  return (
    <li className={active ? 'list-item active' : 'list-item'}>
      <RowSelectButton disabled={disabled} onClick={() => onSelect(id)}>
        <strong>{taskRowTitle(task)}</strong>
        <span>{taskRowSlot(task)}</span>
      </RowSelectButton>
      <div className="list-item-actions">
        <RowSmallButton
          label="작업 위로"
          icon="up"
          onClick={() => void send({ op: 'moveTask', id, offset: -1 }).catch(() => {})}
        />
        <RowSmallButton
          label="작업 아래로"
          icon="down"
          onClick={() => void send({ op: 'moveTask', id, offset: 1 }).catch(() => {})}
        />
        {confirming ? (
          <ConfirmAction
            open
            onOpenChange={(o) => {
              if (!o) onAskDelete(null);
            }}
            title="이 작업을 삭제할까요?"
            okText="삭제"
            cancelText="유지"
            onConfirm={() => send({ op: 'deleteTask', id })}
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

// Redrawn only when what the row shows changes, so a list of 2,000 tasks
// costs one cheap comparison per row when a snapshot arrives. The delete
// confirmation exists only for the row that asked for it.
const TaskRow = memo(
  TaskRowImpl,
  (a, b) =>
    a.active === b.active &&
    a.disabled === b.disabled &&
    a.confirming === b.confirming &&
    a.onSelect === b.onSelect &&
    a.onAskDelete === b.onAskDelete &&
    a.send === b.send &&
    sameTaskRow(a.task, b.task),
);

const TaskList = memo(function TaskList({
  tasks,
  shownId,
  dirty,
  onSelect,
  send,
}: {
  tasks: Task[];
  shownId: number;
  dirty: boolean;
  onSelect: (id: number) => void;
  send: Send;
}) {
  const [confirmId, setConfirmId] = useState<number | null>(null);
  const shown = useReveal(tasks.length);
  return (
    <ul className="item-list" aria-label="준비된 작업 목록">
      {tasks.slice(0, shown).map((t) => (
        <TaskRow
          key={t.id}
          task={t}
          active={t.id === shownId}
          disabled={dirty && t.id !== shownId}
          confirming={t.id === confirmId}
          onSelect={onSelect}
          onAskDelete={setConfirmId}
          send={send}
        />
      ))}
    </ul>
  );
});

const Heading = memo(function Heading({ idle, onRecord }: { idle: boolean; onRecord: () => void }) {
  return (
    <div className="section-heading">
      <div>
        <h1>다음 작업</h1>
        <Typography.Text type="secondary">기다리는 동안 다음 지시를 준비하세요.</Typography.Text>
      </div>
      <Button data-keytip="R" icon={<AudioOutlined />} disabled={!idle} onClick={onRecord}>
        다음 작업 녹음
      </Button>
    </div>
  );
});

// The next-task tab: a filtered list of the kept instructions beside the
// editor of the shown one.
export const TasksScreen = memo(function TasksScreen({ slot, active = true }: { slot: number; active?: boolean }) {
  const { send } = useStore();
  const state = useSnapshotSelector(selectTasks, sameSlice, !active)!;
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [filter, setFilter] = useState<TaskFilter>('all');
  const [dirty, setDirty] = useState(false);

  const filtered = useMemo(() => filterTasks(state.tasks, filter), [state.tasks, filter]);
  const shown = shownTask(filtered, selectedId);
  const recording = state.activity.includes('녹음 중');

  const record = useCallback(() => void send({ op: 'record', prepared: true }).catch(() => {}), [send]);
  const select = useCallback((id: number) => setSelectedId(id), []);
  // A task whose editor holds unsaved text is pinned as the selection the
  // moment it becomes dirty: moving it, a new task ahead of it or any other
  // change of the list then leaves it shown until it is saved.
  const editorDirty = useCallback((id: number, d: boolean) => {
    setDirty(d);
    if (d) setSelectedId(id);
  }, []);

  return (
    <section className="editor">
      <Heading idle={state.activity === '대기'} onRecord={record} />
      {recording && (
        <div className="record-bar">
          <span className="recording-status">
            <span className="numeric">{state.activity}</span>
            <RecordingDeviceLabel device={state.device} />
          </span>
          <Button onClick={() => send({ op: 'stop' }).catch(() => {})}>중지 · 보관</Button>
          <Button onClick={() => send({ op: 'cancel' }).catch(() => {})}>취소</Button>
        </div>
      )}
      <div className="task-filter">
        <label htmlFor="task-filter">작업 필터</label>
        <select
          id="task-filter"
          value={filter}
          disabled={dirty}
          onChange={(e) => setFilter(e.target.value as TaskFilter)}
        >
          {TASK_FILTERS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
      </div>
      {shown ? (
        <div className="collection">
          <TaskList tasks={filtered} shownId={shown.id} dirty={dirty} onSelect={select} send={send} />
          <TaskEditor
            key={shown.id}
            task={shown}
            send={send}
            inputSlot={slot}
            blocked={recording}
            pendingSlot={state.deliverySlot}
            onDirty={editorDirty}
          />
        </div>
      ) : (
        <Empty description="다음 지시를 녹음하거나 현재 결과를 보관하세요." />
      )}
    </section>
  );
});
