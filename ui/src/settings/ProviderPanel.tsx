import { useState } from 'react';
import { Button, Checkbox, Input, Modal, Progress, Radio, Typography } from 'antd';
import { DeleteOutlined, DownloadOutlined } from '../common/icons';
import type { ModelEntry, Settings } from '../protocol';
import { providerLabel } from '../state/labels';
import { notify } from '../state/notices';
import type { Send } from '../state/store';
import { HealthBadge } from '../slots/HealthBadge';
import { cloudOf } from './settingsModel';
import type { SettingsState } from './settingsState';
import {
  chooseModel,
  chooseProvider,
  CLOUD_NOTE,
  CLOUD_TEXT,
  connectionHealth,
  downloadPercent,
  isSet,
  keyPresent,
  providerBusy,
  setConsent,
  setRegion,
  shownProvider,
  sizeMiB,
  type ShownProvider,
} from './providerModel';

// The API key row. The typed key lives only here: it never enters the
// pending settings, the document or a notice, and it is cleared by a
// successful save or delete.
export function CredentialRow({
  provider,
  present,
  disabled,
  send,
}: {
  provider: 'groq' | 'azure';
  present: boolean;
  disabled: boolean;
  send: Send;
}) {
  const [typed, setTyped] = useState('');
  const [inFlight, setInFlight] = useState(false);

  const run = async (remove: boolean) => {
    setInFlight(true);
    try {
      await send(remove ? { op: 'deleteCredential', provider } : { op: 'saveCredential', provider, key: typed });
      setTyped('');
      notify(remove ? 'API 키를 삭제했습니다.' : 'API 키를 안전하게 저장했습니다.', 'info');
    } catch {
      // The store has shown the program's text; the typed key stays.
    } finally {
      setInFlight(false);
    }
  };

  return (
    <div className="credential-row">
      <label className="credential-field">
        {`API 키 · ${present ? '저장됨' : '미등록'}`}
        <Input.Password
          aria-label={`${provider} API 키`}
          autoComplete="new-password"
          visibilityToggle={false}
          placeholder={present ? '변경할 때만 입력' : '공급자 API 키 입력'}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </label>
      <Button loading={inFlight} disabled={disabled || typed.trim() === ''} onClick={() => void run(false)}>
        키 저장
      </Button>
      <Button danger disabled={disabled || !present || inFlight} onClick={() => void run(true)}>
        키 삭제
      </Button>
    </div>
  );
}

function ModelRow({
  entry,
  state,
  busy,
  send,
}: {
  entry: ModelEntry;
  state: SettingsState;
  busy: boolean;
  send: Send;
}) {
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const downloading = isSet(state.downloadModel);
  const operating = isSet(state.modelOperation);

  const remove = async () => {
    setDeleting(true);
    try {
      await send({ op: 'deleteModel', model: entry.id });
      setConfirming(false);
    } catch {
      // Shown by the store; the dialog stays open.
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className="model-row">
      <Radio value={entry.id}>
        <strong>{`Whisper ${entry.id}`}</strong>
      </Radio>
      <div>
        <Typography.Text type="secondary">OpenAI · MIT · 로컬 CPU</Typography.Text>
        <p className="numeric">{`${sizeMiB(entry.bytes)} MiB · ${entry.installed ? '설치됨' : '다운로드 필요'}`}</p>
      </div>
      <div className="model-actions">
        <Button
          icon={<DownloadOutlined />}
          disabled={downloading || operating}
          onClick={() => send({ op: 'download', model: entry.id }).catch(() => {})}
        >
          {entry.installed ? '다시 다운로드' : '다운로드'}
        </Button>
        <Button
          danger
          icon={<DeleteOutlined />}
          loading={state.modelOperation === entry.id}
          disabled={!entry.installed || busy || downloading}
          onClick={() => setConfirming(true)}
        >
          삭제
        </Button>
      </div>
      <Modal
        open={confirming}
        title={`Whisper ${entry.id} 삭제`}
        onCancel={() => {
          if (!deleting) setConfirming(false);
        }}
        footer={[
          <Button key="cancel" disabled={deleting} onClick={() => setConfirming(false)}>
            취소
          </Button>,
          <Button key="ok" danger type="primary" loading={deleting} onClick={() => void remove()}>
            모델 삭제
          </Button>,
        ]}
      >
        <p>
          모델 메모리와 파일만 제거합니다. 전사·메모·슬롯은 유지됩니다. 선택 중인 모델을 삭제하면 재다운로드하거나 다른 공급자를
          선택해야 합니다.
        </p>
      </Modal>
    </div>
  );
}

// The provider tab: local models, or a cloud service with its consent,
// region and key. Settings fields change only the pending copy; downloads,
// deletions and keys are sent at once.
export function ProviderPanel({
  state,
  settings,
  onChange,
  send,
}: {
  state: SettingsState;
  settings: Settings;
  onChange: (next: Settings) => void;
  send: Send;
}) {
  const shown = shownProvider(settings.model);
  const cloud = cloudOf(settings);
  const busy = providerBusy(state);
  const applied = state.applied.model;

  return (
    <div className="settings-panel provider-settings">
      <Radio.Group
        aria-label="전사 공급자"
        value={shown}
        onChange={(e) => onChange(chooseProvider(settings, e.target.value as ShownProvider))}
        options={[
          { value: 'local', label: '로컬 Whisper' },
          { value: 'groq', label: 'Groq' },
          { value: 'azure', label: 'Azure Speech' },
        ]}
      />
      <p className="hint">
        {`선택 후 ‘설정 적용’을 누르세요. 적용된 공급자: ${providerLabel(applied)}. 다른 공급자로 자동 전환하지 않습니다.`}
      </p>
      {shown === 'local' ? (
        <>
          <Radio.Group
            className="model-options"
            value={settings.model}
            onChange={(e) => onChange(chooseModel(settings, e.target.value as string))}
          >
            {(state.models ?? []).map((m) => (
              <ModelRow key={m.id} entry={m} state={state} busy={busy} send={send} />
            ))}
          </Radio.Group>
          <p className="hint">
            다운로드는 Hugging Face의 고정 리비전·SHA-256을 확인합니다. 로컬 전사에는 음성 외부 전송이 없습니다.
          </p>
          {isSet(state.downloadModel) && (
            <div className="download-progress">
              <Progress percent={downloadPercent(state.models ?? [], state.downloadModel, state.downloadBytes)} />
              <Button onClick={() => send({ op: 'cancel' }).catch(() => {})}>다운로드 취소</Button>
            </div>
          )}
        </>
      ) : (
        <div className="cloud-settings">
          <h3>{CLOUD_TEXT[shown].heading}</h3>
          <Checkbox
            checked={shown === 'groq' ? cloud.groqEnabled : cloud.azureEnabled}
            onChange={(e) => onChange(setConsent(settings, shown, e.target.checked))}
          >
            {`${CLOUD_TEXT[shown].name}에 녹음 음성을 외부 전송하도록 활성화`}
          </Checkbox>
          <p className="hint">{CLOUD_TEXT[shown].limits}</p>
          <div className={shown === 'azure' ? 'cloud-fields' : undefined}>
            {shown === 'azure' && (
              <label className="credential-field">
                Azure 리전
                <Input
                  aria-label="Azure 리전"
                  placeholder="koreacentral"
                  value={cloud.azureRegion}
                  onChange={(e) => onChange(setRegion(settings, e.target.value))}
                />
              </label>
            )}
            <CredentialRow
              key={shown}
              provider={shown}
              present={keyPresent(state.credentialPresent, shown)}
              disabled={busy}
              send={send}
            />
          </div>
          <details>
            <summary>무료 한도·요금·키 보관 안내</summary>
            <p className="hint">{CLOUD_TEXT[shown].plan + CLOUD_NOTE}</p>
          </details>
          <HealthBadge health={connectionHealth(applied, shown, state.stt)} label="전사 연결" />
        </div>
      )}
    </div>
  );
}
