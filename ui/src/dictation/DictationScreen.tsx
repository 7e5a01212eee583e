import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Button, Collapse, Input, Typography } from 'antd';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import { AudioOutlined, CopyOutlined, LoadingOutlined, SaveOutlined, SendOutlined, StopIcon, UndoOutlined } from '../common/icons';
import { MAX_CHARS, type Slot, type StateSnapshot } from '../protocol';
import { isRegistered } from '../state/labels';
import { copyToClipboard } from '../state/clipboard';
import type { Send } from '../state/store';
import { sameValue, useSnapshotSelector, useStore } from '../state/useSnapshot';
import { AcknowledgeButton } from '../slots/AcknowledgeButton';
import { SlotSelect } from '../slots/SlotSelect';
import { RecordingDeviceLabel, recordingDevice, WaveformStrip } from '../widget/WaveformStrip';
import { useAutoHeight } from './autoHeight';
import { DictationModel, type DeliveryGuards } from './dictationModel';

const countFormat = new Intl.NumberFormat('ko-KR');

// What the screen shows of the snapshot; the task, note and history lists
// are not part of it, so their changes never redraw this screen.
function selectDictation(s: StateSnapshot) {
  return {
    current: s.document.current,
    activity: s.activity,
    saved: s.saveStatus === '저장됨',
    downloadRunning: s.downloadModel !== null && s.downloadModel !== undefined,
    slots: s.document.slots ?? [],
    deliverySlot: s.document.delivery ? s.document.delivery.slot : null,
    device: recordingDevice(s),
  };
}

const Heading = memo(() => (
  <div className="section-heading">
    <div>
      <h1>말한 내용을, 원하는 곳에.</h1>
      <Typography.Text type="secondary">한국어와 개발 용어를 그대로 전사합니다. 전송 전 내용을 확인하세요.</Typography.Text>
    </div>
  </div>
));

const RecordBar = memo(function RecordBar({
  activity,
  device,
  downloadRunning,
  onRecord,
  onCancel,
}: {
  activity: string;
  device: string | null;
  downloadRunning: boolean;
  onRecord: (wasRecording: boolean) => void;
  onCancel: () => void;
}) {
  const recording = activity.includes('녹음 중');
  const busy = activity !== '대기';
  return (
    <>
      <div className="record-bar">
        <Button
          type="primary"
          danger={recording}
          data-keytip="R"
          icon={recording ? <StopIcon /> : busy ? <LoadingOutlined spin /> : <AudioOutlined />}
          aria-busy={busy && !recording}
          onClick={() => {
            if (busy && !recording) return;
            onRecord(recording);
          }}
        >
          {recording ? '녹음 중지 · 전사' : '녹음 시작'}
        </Button>
        <Button data-keytip="X" disabled={activity === '대기' && !downloadRunning} onClick={onCancel}>
          취소
        </Button>
        <span className="recording-status">
          <span className="numeric">{activity}</span>
          <RecordingDeviceLabel device={device} />
        </span>
      </div>
      {recording && <WaveformStrip />}
    </>
  );
});

const Tools = memo(function Tools({
  model,
  send,
  dirty,
  saving,
  empty,
  rawEmpty,
}: {
  model: DictationModel;
  send: Send;
  dirty: boolean;
  saving: boolean;
  empty: boolean;
  rawEmpty: boolean;
}) {
  return (
    <div className="editor-tool-buttons">
      <Button data-keytip="S" icon={<SaveOutlined />} loading={saving} disabled={!dirty} onClick={() => void model.saveButton()}>
        편집 저장
      </Button>
      <Button
        data-keytip="C"
        icon={<CopyOutlined />}
        disabled={empty}
        onClick={() => void copyToClipboard(model.view.buffer).catch(() => {})}
      >
        복사
      </Button>
      <Button
        data-keytip="O"
        icon={<UndoOutlined />}
        disabled={rawEmpty || dirty}
        onClick={() => send({ op: 'restore' }).catch(() => {})}
      >
        원문 복원
      </Button>
      <Button data-keytip="Q" disabled={rawEmpty || dirty} onClick={() => send({ op: 'correct' }).catch(() => {})}>
        사전 보정
      </Button>
    </div>
  );
});

// The length counter is the only part of the tool row that changes with
// every keystroke.
function Counter({ length }: { length: number }) {
  return <span className="numeric char-count">{`${countFormat.format(length)}자`}</span>;
}

const Versions = memo(function Versions({ raw, correction }: { raw: string; correction: string | null }) {
  if (raw === '' && (correction ?? '') === '') return null;
  return (
    <Collapse
      size="small"
      items={[
        {
          key: 'versions',
          label: '원문 · 보정안 비교',
          children: (
            <div className="versions">
              <div>
                <h3>원본 전사</h3>
                <p>{raw === '' ? '직접 입력한 내용입니다.' : raw}</p>
              </div>
              <div>
                <h3>보정안</h3>
                <p>{correction ? correction : '적용한 보정이 없습니다.'}</p>
              </div>
            </div>
          ),
        },
      ]}
    />
  );
});

const TargetChoice = memo(
  function TargetChoice({ slot, slots, onChange }: { slot: number; slots: Slot[]; onChange: (n: number | null) => void }) {
    return (
      <div>
        <div className="deliver-target">
          <strong>입력 대상</strong>
          <SlotSelect value={slot} slots={slots} onChange={onChange} />
        </div>
        <p className="hint">Enter 없이 입력합니다. 대상에서 실제 반영 여부를 확인하세요.</p>
        <p className="hint" id="dictation-shortcuts">
          슬롯 선택: 1~5 (편집칸 밖) · 저장 후 입력: Ctrl+Enter (현재 결과 입력칸)
        </p>
      </div>
    );
  },
  (a, b) => a.slot === b.slot && a.onChange === b.onChange && sameValue(a.slots, b.slots),
);

const FooterActions = memo(function FooterActions({
  model,
  send,
  keepDisabled,
  deliverySlot,
  deliverDisabled,
  delivering,
  dirty,
  onDeliver,
}: {
  model: DictationModel;
  send: Send;
  keepDisabled: boolean;
  deliverySlot: number | null;
  deliverDisabled: boolean;
  delivering: boolean;
  dirty: boolean;
  onDeliver: () => void;
}) {
  return (
    <div className="editor-footer-actions">
      <Button data-keytip="B" disabled={keepDisabled} onClick={() => void model.keepAsTask()}>
        다음 작업에 보관
      </Button>
      {deliverySlot !== null ? (
        <AcknowledgeButton slot={deliverySlot} send={send} />
      ) : (
        <Button
          type="primary"
          data-keytip="ENTER"
          icon={<SendOutlined />}
          loading={delivering}
          disabled={deliverDisabled}
          onClick={onDeliver}
        >
          {dirty ? '저장 후 현재 결과 입력' : '현재 결과 입력'}
        </Button>
      )}
    </div>
  );
});

// The editor of the current result. A keystroke redraws only the text area
// and the few controls whose state depends on the text; the rest is memoised.
export function DictationScreen({
  slot,
  onSlotChange,
  active = true,
}: {
  slot: number;
  onSlotChange: (n: number) => void;
  active?: boolean;
}) {
  const store = useStore();
  const send = store.send;
  const [model] = useState(() => new DictationModel(store.send, store.getState));
  const view = useSyncExternalStore(model.subscribe, model.getView);
  const state = useSnapshotSelector(selectDictation, undefined, !active)!;
  const current = state.current;

  useEffect(() => {
    model.mount();
  }, [model]);

  // Follow the stored text whenever it (or its revision) changes.
  useEffect(() => {
    model.follow();
  }, [model, current.edited, current.revision]);

  const busy = state.activity !== '대기';
  const registered = isRegistered(state.slots.find((s) => s.number === slot));
  const guards: DeliveryGuards = { slot, busy, pending: state.deliverySlot !== null, registered };
  // Handlers read the latest guards, so they can stay the same function.
  const guardsRef = useRef(guards);
  guardsRef.current = guards;

  const deliver = useCallback(() => void model.deliver(guardsRef.current), [model]);
  const record = useCallback((wasRecording: boolean) => void model.recordOrStop(wasRecording), [model]);
  const cancel = useCallback(() => void send({ op: 'cancel' }).catch(() => {}), [send]);
  const chooseSlot = useCallback(
    (n: number | null) => {
      if (n !== null && !model.deliveryInFlight) onSlotChange(n);
    },
    [model, onSlotChange],
  );

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || !e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    e.preventDefault();
    if (e.nativeEvent.isComposing || e.keyCode === 229 || e.repeat) return;
    deliver();
  };

  const field = useRef<TextAreaRef>(null);
  const textArea = useCallback(() => field.current?.resizableTextArea?.textArea ?? null, []);
  useAutoHeight(textArea, view.buffer, 10, 20);

  const statusWord = view.dirty ? '편집 중 · 저장 전' : state.saved ? '저장됨' : '저장 상태 확인';

  return (
    <section className="editor">
      <Heading />
      <RecordBar
        activity={state.activity}
        device={state.device}
        downloadRunning={state.downloadRunning}
        onRecord={record}
        onCancel={cancel}
      />
      <label className="field-label" htmlFor="transcript">
        현재 결과 <span>{statusWord}</span>
      </label>
      <Input.TextArea
        id="transcript"
        data-keytip="E"
        aria-describedby="dictation-shortcuts"
        ref={field}
        rows={10}
        maxLength={MAX_CHARS}
        readOnly={view.delivering}
        placeholder="녹음을 시작하거나 여기에 직접 입력하세요. 모델이 없어도 텍스트 입력과 보관은 사용할 수 있습니다."
        value={view.buffer}
        onChange={(e) => model.change(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="editor-tools">
        <Tools
          model={model}
          send={send}
          dirty={view.dirty}
          saving={view.saving}
          empty={view.buffer === ''}
          rawEmpty={current.raw === ''}
        />
        <Counter length={view.buffer.length} />
      </div>
      <Versions raw={current.raw} correction={current.correction} />
      <div className="editor-footer">
        <TargetChoice slot={slot} slots={state.slots} onChange={chooseSlot} />
        <FooterActions
          model={model}
          send={send}
          keepDisabled={view.buffer === '' || view.saving}
          deliverySlot={state.deliverySlot}
          deliverDisabled={view.buffer.trim() === '' || busy || view.saving || !registered}
          delivering={view.delivering}
          dirty={view.dirty}
          onDeliver={deliver}
        />
      </div>
    </section>
  );
}
