import { useState } from 'react';
import { Button } from 'antd';
import {
  AimOutlined,
  AudioOutlined,
  CheckCircleOutlined,
  CloseOutlined,
  ExclamationCircleOutlined,
  ExpandAltOutlined,
  LoadingOutlined,
  MinusOutlined,
  StopIcon,
} from '../common/icons';
import type { StateSnapshot, WidgetCommand } from '../protocol';
import { errorText, invoke } from '../shell';
import { isCloudModel, providerLabel } from '../state/labels';
import { notify } from '../state/notices';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { FloatingNotice } from '../main/FloatingNotice';
import { nextTarget, widgetView } from './widgetModel';
import { RecordingDeviceLabel, recordingDevice, WaveformStrip } from './WaveformStrip';

const spinner = <LoadingOutlined spin />;

// Everything the widget shows, selected from the snapshot so the widget only
// redraws when one of these changes (the whole document arrives every time).
function selectWidget(s: StateSnapshot) {
  return {
    ...widgetView(s),
    collapsed: s.widgetCollapsed,
    message: s.message,
    model: s.document.settings?.model ?? '',
    device: recordingDevice(s),
  };
}

export function QuickWidget() {
  const { send } = useStore();
  const v = useSnapshotSelector(selectWidget);
  const [outstanding, setOutstanding] = useState(false);

  if (!v) {
    return <div className="quick-widget">위젯 준비 중…</div>;
  }

  // The widget window may send only its own few operations.
  const request = async (command: WidgetCommand) => {
    setOutstanding(true);
    try {
      await send(command);
    } catch {
      // The store has shown the program's text.
    } finally {
      setOutstanding(false);
    }
  };

  const model = v.model;

  if (v.collapsed) {
    const icon = v.failedLook ? (
      <ExclamationCircleOutlined />
    ) : v.busy && !v.recording ? (
      spinner
    ) : v.recording ? (
      <AudioOutlined />
    ) : (
      <ExpandAltOutlined />
    );
    return (
      <button
        type="button"
        className="widget-bar"
        aria-label="위젯 복원"
        title="클릭하여 위젯 복원"
        disabled={outstanding}
        onClick={() => void request({ op: 'widgetCollapse', collapsed: false })}
      >
        {icon}
        <strong>빠른 입력</strong>
        <span className="widget-bar-status">
          {v.statusText}
          <RecordingDeviceLabel device={v.device} />
        </span>
        <span>{v.targetLabel}</span>
      </button>
    );
  }

  const startDrag = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    invoke('start_dragging').catch((reason) => notify(`위젯 이동 실패: ${errorText(reason)}`, 'error'));
  };

  const stateIcon = v.failedLook ? (
    <ExclamationCircleOutlined />
  ) : v.sentLook ? (
    <CheckCircleOutlined />
  ) : v.busy && !v.recording ? (
    spinner
  ) : v.recording ? (
    <AudioOutlined />
  ) : (
    <AimOutlined />
  );
  const stateClass = `widget-state${v.failedLook ? ' failed' : v.sentLook ? ' done' : ''}${v.device ? ' with-device' : ''}`;
  const help = v.busy
    ? '전사 후 확정한 대상으로 입력합니다'
    : v.sentLook
      ? '실제 반영은 대상에서 확인하세요'
      : `시작·중지 ${v.recordKey}`;

  return (
    <section className="quick-widget" aria-label="빠른 음성 입력 위젯">
      <header>
        <div className="widget-drag" title="드래그하여 위젯 이동" onMouseDown={startDrag}>
          <strong>빠른 입력</strong>
          <span className="widget-provider">{providerLabel(model) + (isCloudModel(model) ? '' : ' · 로컬')}</span>
        </div>
        <Button
          type="text"
          size="small"
          icon={<MinusOutlined />}
          title="한 줄 바로 축소"
          aria-label="위젯 최소화"
          disabled={outstanding}
          onClick={() => void request({ op: 'widgetCollapse', collapsed: true })}
        />
        <Button
          type="text"
          size="small"
          icon={<ExpandAltOutlined />}
          title="위젯 종료 후 메인 창 열기"
          aria-label="작업 창 열기"
          onClick={() => void request({ op: 'show' })}
        />
        <Button
          type="text"
          size="small"
          icon={<CloseOutlined />}
          title="위젯 종료"
          aria-label="위젯 종료"
          disabled={v.busy || outstanding}
          onClick={() => void request({ op: 'widget', enabled: false })}
        />
      </header>
      <div className="widget-controls">
        <Button
          className="widget-record"
          type="primary"
          shape="circle"
          danger={v.recording}
          title={`녹음 시작·중지: ${v.recordKey} (전역)`}
          aria-label={v.recording ? '녹음 완료 후 바로 입력' : '녹음 시작'}
          icon={v.recording ? <StopIcon /> : v.busy ? spinner : <AudioOutlined />}
          disabled={outstanding || (v.busy && !v.recording)}
          onClick={() => void request(v.recording ? { op: 'stop' } : { op: 'widgetRecord' })}
        />
        <div className="widget-body">
          <div className={stateClass} role="status">
            {stateIcon}
            <strong>{v.statusText}</strong>
            <RecordingDeviceLabel device={v.device} />
          </div>
          {v.recording ? <WaveformStrip key={v.statusText} /> : <div className="widget-help">{help}</div>}
        </div>
        <Button
          size="small"
          title={`녹음·전사 취소: ${v.cancelKey} (전역)`}
          disabled={!v.busy || outstanding}
          onClick={() => void request({ op: 'cancel' })}
        >
          취소
        </Button>
      </div>
      <footer>
        <Button
          size="small"
          title="클릭하여 현재 입력칸 / 등록 슬롯 전환"
          disabled={v.busy || outstanding}
          onClick={() => void request({ op: 'widgetTarget', slot: nextTarget(v.targetCycle, v.targetSlot) })}
        >
          {v.targetLabel}
        </Button>
        <span title={v.targetDetail}>{v.targetDetail}</span>
      </footer>
      <FloatingNotice message={v.failedLook ? v.message : ''} />
    </section>
  );
}
