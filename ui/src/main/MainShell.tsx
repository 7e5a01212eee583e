import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Button, Skeleton, Tabs, Typography } from 'antd';
import {
  AudioOutlined,
  FileTextOutlined,
  MenuOutlined,
  OrderedListOutlined,
  PushpinOutlined,
  SettingOutlined,
  SoundOutlined,
} from '../common/icons';
import type { StateSnapshot } from '../protocol';
import { elapsedText, isRegistered, pendingDeliveryWarning, providerLabel, recoveryText } from '../state/labels';
import type { Send } from '../state/store';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { DictationScreen } from '../dictation/DictationScreen';
import { HistoryScreen } from '../history/HistoryScreen';
import { NotesScreen } from '../notes/NotesScreen';
import { SettingsScreen } from '../settings/SettingsScreen';
import { TasksScreen } from '../tasks/TasksScreen';
import { KeyTipOverlay } from '../keytips/KeyTipOverlay';
import { AcknowledgeButton } from '../slots/AcknowledgeButton';
import { HealthBadge } from '../slots/HealthBadge';
import { SlotSidebar } from '../slots/SlotSidebar';
import { FloatingNotice } from './FloatingNotice';
import { slotForKey } from './slotKeys';
import { watchMedia } from './useMediaQuery';

export type View = 'dictation' | 'tasks' | 'notes' | 'history' | 'settings';

// A hidden pane keeps its last drawing: it is not redrawn for snapshots that
// arrive while it cannot be seen, and catches up when shown again.
const Pane = memo(
  ({ children }: { active: boolean; children: ReactNode }) => <>{children}</>,
  (prev, next) => !prev.active && !next.active,
);

function modalOpen(): boolean {
  return Array.from(document.querySelectorAll('.ant-modal-wrap')).some(
    (el) => getComputedStyle(el).display !== 'none',
  );
}

function selectHeader(s: StateSnapshot) {
  return { alwaysOnTop: s.document.alwaysOnTop ?? false, stt: s.stt, model: s.document.settings?.model ?? '' };
}

function Header({ drawerOpen, onToggleDrawer }: { drawerOpen: boolean; onToggleDrawer: () => void }) {
  const { send } = useStore();
  const state = useSnapshotSelector(selectHeader);
  const [aotBusy, setAotBusy] = useState(false);
  const onTop = state?.alwaysOnTop ?? false;
  const toggleOnTop = async () => {
    setAotBusy(true);
    try {
      await send({ op: 'alwaysOnTop', enabled: !onTop });
    } catch {
      // Shown by the store.
    } finally {
      setAotBusy(false);
    }
  };
  return (
    <header className="app-header">
      <div className="brand">
        <Button
          className="menu-toggle"
          type="text"
          icon={<MenuOutlined />}
          aria-label="좌측 메뉴 열기 또는 닫기"
          aria-expanded={drawerOpen}
          onClick={onToggleDrawer}
        />
        <SoundOutlined />
        <strong>Sayloom</strong>
        <span className="brand-subtitle">개발 음성 입력</span>
      </div>
      {state && (
        <div className="header-controls">
          <Button
            icon={<AudioOutlined />}
            data-keytip="W"
            onClick={() => send({ op: 'widget', enabled: true }).catch(() => {})}
          >
            위젯
          </Button>
          <Button
            icon={<PushpinOutlined />}
            data-keytip="P"
            type={onTop ? 'primary' : 'default'}
            aria-pressed={onTop}
            loading={aotBusy}
            onClick={() => void toggleOnTop()}
          >
            항상 위
          </Button>
          <HealthBadge health={state.stt} label={providerLabel(state.model)} />
        </div>
      )}
    </header>
  );
}

function selectStatus(s: StateSnapshot) {
  return {
    microphone: s.microphone,
    saveStatus: s.saveStatus,
    deliverySlot: s.document.delivery ? s.document.delivery.slot : null,
    elapsedMs: s.elapsedMs,
    model: s.document.settings?.model ?? '',
  };
}

function StatusBar() {
  const { send } = useStore();
  const state = useSnapshotSelector(selectStatus)!;
  return (
    <footer className="statusbar">
      <HealthBadge health={state.microphone} label="마이크" />
      <span role="status">{state.saveStatus}</span>
      {state.deliverySlot !== null && <AcknowledgeButton slot={state.deliverySlot} send={send} compact />}
      {state.elapsedMs !== null && state.elapsedMs !== undefined && (
        <span className="numeric">{elapsedText(state.elapsedMs)}</span>
      )}
      <Typography.Text type="secondary">{`${providerLabel(state.model)} · 원음 저장 꺼짐`}</Typography.Text>
    </footer>
  );
}

function RecoveryBar({ seconds, send }: { seconds: number; send: Send }) {
  return (
    <div className="recovery-bar" role="alert">
      {recoveryText(seconds)}
      <Button size="small" type="primary" onClick={() => send({ op: 'transcribePartial' }).catch(() => {})}>
        남은 구간 전사
      </Button>{' '}
      <Button size="small" onClick={() => send({ op: 'cancel' }).catch(() => {})}>
        폐기
      </Button>
    </div>
  );
}

function selectShell(s: StateSnapshot) {
  return {
    tasksCount: (s.document.tasks ?? []).length,
    deliverySlot: s.document.delivery ? s.document.delivery.slot : null,
    partialSeconds: s.partialSeconds ?? null,
    message: s.message,
    widget: s.widget,
  };
}

export function MainShell() {
  const store = useStore();
  const send = store.send;
  const state = useSnapshotSelector(selectShell);
  const [slot, setSlot] = useState(1);
  const [view, setView] = useState<View>('dictation');
  const [drawerOpen, setDrawerOpen] = useState(false);

  // The key handler reads the latest values without being re-installed.
  const live = useRef({ view });
  live.current = { view };

  useEffect(() => watchMedia('(max-width: 900px)', () => setDrawerOpen(false)), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const n = slotForKey(e, {
        view: live.current.view,
        registered: (k) => isRegistered(store.getState()?.document.slots?.find((s) => s.number === k)),
        modalOpen,
      });
      if (n === null) return;
      e.preventDefault();
      setSlot(n);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  const selectSlot = useCallback((n: number) => {
    setSlot(n);
    setDrawerOpen(false);
  }, []);

  const goWork = () => setView('dictation');
  const toggleDrawer = useCallback(() => setDrawerOpen((o) => !o), []);
  const warning = state && state.deliverySlot !== null ? pendingDeliveryWarning(state.deliverySlot) : '';

  if (!state) {
    return (
      <div className="app-shell">
        <Header drawerOpen={false} onToggleDrawer={() => {}} />
        <div className="loading">
          <Skeleton active />
          <p>데스크톱 상태를 읽고 있습니다.</p>
        </div>
        <FloatingNotice />
      </div>
    );
  }

  const activeTab = view === 'history' || view === 'settings' ? 'dictation' : view;
  const mainClass = view === 'settings' ? 'show-settings' : view === 'history' ? 'show-history' : 'show-work';
  const work = view !== 'history' && view !== 'settings';

  return (
    <div className="app-shell">
      <Header drawerOpen={drawerOpen} onToggleDrawer={toggleDrawer} />
      <div className={drawerOpen ? 'workspace menu-open' : 'workspace'}>
        {drawerOpen && (
          <button type="button" className="sidebar-dismiss" aria-label="메뉴 닫기" onClick={() => setDrawerOpen(false)} />
        )}
        <div className="sidebar">
          <SlotSidebar selected={slot} onSelect={selectSlot} />
          <div className="sidebar-bottom">
            <Button
              icon={<OrderedListOutlined />}
              data-keytip="GH"
              type={view === 'history' ? 'primary' : 'default'}
              aria-pressed={view === 'history'}
              onClick={() => {
                setView('history');
                setDrawerOpen(false);
              }}
            >
              받아쓰기 이력
            </Button>
            <Button
              icon={<SettingOutlined />}
              data-keytip="GS"
              type={view === 'settings' ? 'primary' : 'default'}
              aria-pressed={view === 'settings'}
              onClick={() => {
                setView((v) => (v === 'settings' ? 'dictation' : 'settings'));
                setDrawerOpen(false);
              }}
            >
              설정
            </Button>
          </div>
        </div>
        <main className={mainClass}>
          <Tabs
            className="work-tabs"
            animated={false}
            activeKey={activeTab}
            onChange={(k) => setView(k as View)}
            items={[
              {
                key: 'dictation',
                label: (
                  <span data-keytip="GD">
                    <AudioOutlined /> 받아쓰기
                  </span>
                ),
                children: (
                  <Pane active={work && activeTab === 'dictation'}>
                    <DictationScreen slot={slot} onSlotChange={setSlot} active={work && activeTab === 'dictation'} />
                  </Pane>
                ),
              },
              {
                key: 'tasks',
                label: (
                  <span data-keytip="GT">
                    <OrderedListOutlined /> {`다음 작업 ${state.tasksCount}`}
                  </span>
                ),
                children: (
                  <Pane active={work && activeTab === 'tasks'}>
                    <TasksScreen slot={slot} active={work && activeTab === 'tasks'} />
                  </Pane>
                ),
              },
              {
                key: 'notes',
                label: (
                  <span data-keytip="GN">
                    <FileTextOutlined /> 메모
                  </span>
                ),
                children: (
                  <Pane active={work && activeTab === 'notes'}>
                    <NotesScreen active={work && activeTab === 'notes'} />
                  </Pane>
                ),
              },
            ]}
          />
          {view === 'history' && (
            <>
              <Button type="text" className="back-to-work" onClick={goWork}>
                작업으로 돌아가기
              </Button>
              <HistoryScreen />
            </>
          )}
          <div className="settings-view">
            <Button type="text" className="back-to-work" onClick={goWork}>
              작업으로 돌아가기
            </Button>
            <Pane active={view === 'settings' && !state.widget}>
              <SettingsScreen active={view === 'settings' && !state.widget} />
            </Pane>
          </div>
        </main>
      </div>
      {state.partialSeconds !== null && <RecoveryBar seconds={state.partialSeconds} send={send} />}
      <StatusBar />
      <KeyTipOverlay />
      <FloatingNotice message={state.message} warning={warning} />
    </div>
  );
}
