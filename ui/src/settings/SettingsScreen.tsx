import { memo, useCallback, useRef, useState } from 'react';
import { Button, Checkbox, Input, Radio, Tabs, Typography } from 'antd';
import { SettingOutlined } from '../common/icons';
import type { Settings, Shortcut } from '../protocol';
import { notify } from '../state/notices';
import type { Send } from '../state/store';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { MicrophoneTestPanel } from './MicrophoneTestPanel';
import { ProviderPanel } from './ProviderPanel';
import { ShortcutCaptureDialog } from './ShortcutCaptureDialog';
import { ShortcutPanel } from './ShortcutPanel';
import {
  failureText,
  parseRuleText,
  ruleText,
  settingsToApply,
  themeChange,
  THEMES,
  type SettingsTab,
} from './settingsModel';
import { selectSettingsState } from './settingsState';
import { shortcutActionLabel, withKey, type ShortcutCategory } from './shortcutModel';

const CorrectionPanel = memo(function CorrectionPanel({
  correction,
  text,
  onCorrection,
  onText,
}: {
  correction: boolean;
  text: string;
  onCorrection: (on: boolean) => void;
  onText: (text: string) => void;
}) {
  return (
    <div className="settings-panel">
      <h2>빠른 사전 보정</h2>
      <Checkbox checked={correction} onChange={(e) => onCorrection(e.target.checked)}>
        새 전사에 사전 보정 적용
      </Checkbox>
      <p className="hint">
        원문은 보존합니다. 아래에 한 줄씩 ‘리액트 =&gt; React’처럼 적으세요. 코드·URL·경로는 보호하며 번역·요약하지 않습니다.
      </p>
      <Input.TextArea
        rows={5}
        aria-label="빠른 보정 사전"
        placeholder="리액트 => React"
        value={text}
        onChange={(e) => onText(e.target.value)}
      />
    </div>
  );
});

const AppearancePanel = memo(function AppearancePanel({
  theme,
  applying,
  storagePath,
  onTheme,
  send,
}: {
  theme: string;
  applying: boolean;
  storagePath: string;
  onTheme: (theme: string) => void;
  send: Send;
}) {
  return (
    <div className="settings-panel">
      <h2>화면 테마</h2>
      <p className="hint">선택하면 바로 적용하고 저장합니다.</p>
      <Radio.Group
        aria-label="화면 테마"
        optionType="button"
        buttonStyle="solid"
        disabled={applying}
        value={theme}
        options={THEMES}
        onChange={(e) => onTheme(e.target.value as string)}
      />
      <h2>저장 · 복구</h2>
      <div className="settings-actions">
        <Button onClick={() => send({ op: 'retrySave' }).catch(() => {})}>다시 저장</Button>
        <Button onClick={() => send({ op: 'export' }).catch(() => {})}>작업·메모 내보내기</Button>
      </div>
      <p className="literal">{`저장 위치: ${storagePath}`}</p>
      <Typography.Text type="secondary">
        버전 있는 JSON과 마지막 정상본으로 복구합니다. 원음은 디스크에 저장하지 않습니다. 녹음 한도는 3분이며 마이크 탭에서 입력
        장치와 게인을 선택할 수 있습니다.
      </Typography.Text>
    </div>
  );
});

// The settings view. Changes gather in one pending copy of the settings and
// reach the program whole on "설정 적용"; the theme and the shortcut default
// restore apply at once. The screen stays mounted while other views show,
// so pending changes, the tab and a half-typed rule text survive leaving.
export const SettingsScreen = memo(function SettingsScreen({ active }: { active: boolean }) {
  const { send } = useStore();
  const state = useSnapshotSelector(selectSettingsState, undefined, !active)!;
  const applied = state.applied;
  const [pending, setPending] = useState<Settings | null>(null);
  const [pendingRules, setPendingRules] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const [editing, setEditing] = useState<Shortcut | null>(null);
  const [tab, setTab] = useState<SettingsTab>('model');
  const [category, setCategory] = useState<ShortcutCategory>('general');

  const shown = pending ?? applied;
  const hasChanges = pending !== null || pendingRules !== null;
  const rulesShown = pendingRules ?? ruleText(shown.rules);
  // Asynchronous steps build on the settings shown when they finish.
  const latest = useRef({ shown, applied });
  latest.current = { shown, applied };

  const apply = async () => {
    setApplying(true);
    try {
      const parsed = parseRuleText(rulesShown);
      if (!parsed.ok) throw new Error(parsed.error);
      await send({ op: 'settings', settings: settingsToApply(shown, applied.theme, parsed.rules) });
      setPending(null);
      setPendingRules(null);
    } catch (reason) {
      notify(failureText(reason), 'error');
    } finally {
      setApplying(false);
    }
  };

  const changeTheme = useCallback(
    async (theme: string) => {
      setApplying(true);
      try {
        await send({ op: 'settings', settings: themeChange(latest.current.applied, theme) });
      } catch (reason) {
        notify(failureText(reason), 'error');
      } finally {
        setApplying(false);
      }
    },
    [send],
  );

  const resetShortcuts = useCallback(async () => {
    try {
      const reply = await send({ op: 'resetShortcuts' });
      setPending({ ...latest.current.shown, shortcuts: reply.document.settings.shortcuts });
    } catch {
      // Shown by the store.
    }
  }, [send]);

  const unset = useCallback(
    (action: string) => {
      const s = latest.current.shown;
      setPending({ ...s, shortcuts: withKey(s.shortcuts, action, '') });
    },
    [],
  );

  const discard = () => {
    setPending(null);
    setPendingRules(null);
  };

  return (
    <section className="editor settings">
      <div className="section-heading">
        <div>
          <h1>설정</h1>
          <Typography.Text type="secondary">전사 환경과 작업 방식을 조정하세요.</Typography.Text>
        </div>
        <Button
          type="primary"
          icon={<SettingOutlined />}
          loading={applying}
          disabled={!hasChanges || state.activity !== '대기'}
          onClick={() => void apply()}
        >
          설정 적용
        </Button>
      </div>
      <Tabs
        className="settings-tabs"
        animated={false}
        activeKey={tab}
        onChange={(k) => setTab(k as SettingsTab)}
        items={[
          {
            key: 'model',
            label: '전사 모델',
            children: <ProviderPanel state={state} settings={shown} onChange={setPending} send={send} />,
          },
          {
            key: 'microphone',
            label: '마이크',
            children:
              active && tab === 'microphone' ? (
                <MicrophoneTestPanel
                  microphone={shown.microphone}
                  onChange={(microphone) => setPending({ ...latest.current.shown, microphone })}
                  state={state}
                  send={send}
                />
              ) : null,
          },
          {
            key: 'correction',
            label: '사전 보정',
            children: (
              <CorrectionPanel
                correction={shown.correction}
                text={rulesShown}
                onCorrection={(correction) => setPending({ ...latest.current.shown, correction })}
                onText={setPendingRules}
              />
            ),
          },
          {
            key: 'shortcuts',
            label: '단축키',
            children: (
              <ShortcutPanel
                shortcuts={shown.shortcuts ?? []}
                category={category}
                applying={applying}
                onCategory={setCategory}
                onEdit={setEditing}
                onUnset={unset}
                onReset={() => void resetShortcuts()}
              />
            ),
          },
          {
            key: 'appearance',
            label: '화면 · 저장',
            children: (
              <AppearancePanel
                theme={applied.theme}
                applying={applying}
                storagePath={state.storagePath}
                onTheme={(t) => void changeTheme(t)}
                send={send}
              />
            ),
          },
        ]}
      />
      <div className="settings-footer">
        <span role="status">{hasChanges ? '적용하지 않은 변경이 있습니다.' : state.saveStatus}</span>
        <Button size="small" disabled={!hasChanges || applying} onClick={discard}>
          변경 취소
        </Button>
      </div>
      {editing && (
        <ShortcutCaptureDialog
          key={editing.action}
          label={shortcutActionLabel(editing.action)}
          current={editing.key}
          send={send}
          onCancel={() => setEditing(null)}
          onDone={(key) => {
            const s = latest.current.shown;
            setPending({ ...s, shortcuts: withKey(s.shortcuts, editing.action, key) });
            setEditing(null);
          }}
        />
      )}
    </section>
  );
});
