import { useEffect, useState, useSyncExternalStore } from 'react';
import { Button, Collapse, Input, Typography } from 'antd';
import { AudioOutlined, CopyOutlined, LoadingOutlined, SaveOutlined, SendOutlined, UndoOutlined } from '@ant-design/icons';
import type { StateSnapshot } from '../protocol';
import { isRegistered } from '../state/labels';
import { copyToClipboard } from '../state/clipboard';
import type { Send } from '../state/store';
import { AcknowledgeButton } from '../slots/AcknowledgeButton';
import { SlotSelect } from '../slots/SlotSelect';
import { RecordingDeviceLabel, WaveformStrip } from '../widget/WaveformStrip';
import { DictationModel } from './dictationModel';

const MAX_CHARS = 32000;
const countFormat = new Intl.NumberFormat('ko-KR');

function StopIcon() {
  return (
    <span className="anticon" aria-hidden="true">
      <svg viewBox="0 0 16 16" width="1em" height="1em" fill="currentColor">
        <rect x="3" y="3" width="10" height="10" rx="1.5" />
      </svg>
    </span>
  );
}

export function DictationScreen({
  state,
  send,
  latest,
  slot,
  onSlotChange,
}: {
  state: StateSnapshot;
  send: Send;
  latest: () => StateSnapshot | null;
  slot: number;
  onSlotChange: (n: number) => void;
}) {
  const [model] = useState(() => new DictationModel(send, latest));
  const view = useSyncExternalStore(model.subscribe, model.getView);
  const current = state.document.current;

  useEffect(() => {
    model.mount();
  }, [model]);

  // Follow the stored text whenever it (or its revision) changes.
  useEffect(() => {
    model.follow();
  }, [model, current.edited, current.revision]);

  const recording = state.activity.includes('녹음 중');
  const busy = state.activity !== '대기';
  const selectedSlot = state.document.slots?.find((s) => s.number === slot);
  const registered = isRegistered(selectedSlot);
  const delivery = state.document.delivery;
  const pending = delivery !== null && delivery !== undefined;
  const guards = { slot, busy, pending, registered };
  const rawEmpty = current.raw === '';

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || !e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    e.preventDefault();
    if (e.nativeEvent.isComposing || e.keyCode === 229 || e.repeat) return;
    void model.deliver(guards);
  };

  const statusWord = view.dirty ? '편집 중 · 저장 전' : state.saveStatus === '저장됨' ? '저장됨' : '저장 상태 확인';

  return (
    <section className="editor">
      <div className="section-heading">
        <div>
          <h1>말한 내용을, 원하는 곳에.</h1>
          <Typography.Text type="secondary">
            한국어와 개발 용어를 그대로 전사합니다. 전송 전 내용을 확인하세요.
          </Typography.Text>
        </div>
      </div>
      <div className="record-bar">
        <Button
          type="primary"
          danger={recording}
          data-keytip="R"
          icon={recording ? <StopIcon /> : busy ? <LoadingOutlined spin /> : <AudioOutlined />}
          aria-busy={busy && !recording}
          onClick={() => {
            if (busy && !recording) return;
            void model.recordOrStop(recording);
          }}
        >
          {recording ? '녹음 중지 · 전사' : '녹음 시작'}
        </Button>
        <Button
          data-keytip="X"
          disabled={state.activity === '대기' && state.downloadModel === null}
          onClick={() => send({ op: 'cancel' }).catch(() => {})}
        >
          취소
        </Button>
        <span className="recording-status">
          <span className="numeric">{state.activity}</span>
          <RecordingDeviceLabel state={state} />
        </span>
      </div>
      {recording && <WaveformStrip />}
      <label className="field-label" htmlFor="transcript">
        현재 결과<span>{statusWord}</span>
      </label>
      <Input.TextArea
        id="transcript"
        data-keytip="E"
        aria-describedby="dictation-shortcuts"
        autoSize={{ minRows: 10, maxRows: 20 }}
        maxLength={MAX_CHARS}
        readOnly={view.delivering}
        placeholder="녹음을 시작하거나 여기에 직접 입력하세요. 모델이 없어도 텍스트 입력과 보관은 사용할 수 있습니다."
        value={view.buffer}
        onChange={(e) => model.change(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="editor-tools">
        <div className="editor-tool-buttons">
          <Button
            data-keytip="S"
            icon={<SaveOutlined />}
            loading={view.saving}
            disabled={!view.dirty}
            onClick={() => void model.saveButton()}
          >
            편집 저장
          </Button>
          <Button
            data-keytip="C"
            icon={<CopyOutlined />}
            disabled={view.buffer === ''}
            onClick={() => void copyToClipboard(view.buffer).catch(() => {})}
          >
            복사
          </Button>
          <Button
            data-keytip="O"
            icon={<UndoOutlined />}
            disabled={rawEmpty || view.dirty}
            onClick={() => send({ op: 'restore' }).catch(() => {})}
          >
            원문 복원
          </Button>
          <Button data-keytip="Q" disabled={rawEmpty || view.dirty} onClick={() => send({ op: 'correct' }).catch(() => {})}>
            사전 보정
          </Button>
        </div>
        <Typography.Text type="secondary" className="numeric">
          {`${countFormat.format(view.buffer.length)}자`}
        </Typography.Text>
      </div>
      {(current.raw !== '' || (current.correction ?? '') !== '') && (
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
                    <p>{current.raw === '' ? '직접 입력한 내용입니다.' : current.raw}</p>
                  </div>
                  <div>
                    <h3>보정안</h3>
                    <p>{current.correction ? current.correction : '적용한 보정이 없습니다.'}</p>
                  </div>
                </div>
              ),
            },
          ]}
        />
      )}
      <div className="editor-footer">
        <div>
          <div className="deliver-target">
            <strong>입력 대상</strong>
            <SlotSelect
              value={slot}
              slots={state.document.slots}
              onChange={(n) => {
                if (n !== null && !model.deliveryInFlight) onSlotChange(n);
              }}
            />
          </div>
          <p className="hint">Enter 없이 입력합니다. 대상에서 실제 반영 여부를 확인하세요.</p>
          <p className="hint" id="dictation-shortcuts">
            슬롯 선택: 1~5 (편집칸 밖) · 저장 후 입력: Ctrl+Enter (현재 결과 입력칸)
          </p>
        </div>
        <div className="editor-footer-actions">
          <Button data-keytip="B" disabled={view.buffer === '' || view.saving} onClick={() => void model.keepAsTask()}>
            다음 작업에 보관
          </Button>
          {pending ? (
            <AcknowledgeButton slot={delivery.slot} send={send} />
          ) : (
            <Button
              type="primary"
              data-keytip="ENTER"
              icon={<SendOutlined />}
              loading={view.delivering}
              disabled={view.buffer.trim() === '' || busy || view.saving || !registered}
              onClick={() => void model.deliver(guards)}
            >
              {view.dirty ? '저장 후 현재 결과 입력' : '현재 결과 입력'}
            </Button>
          )}
        </div>
      </div>
    </section>
  );
}
