import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Button, Select, Slider, Typography } from 'antd';
import { AudioOutlined, ReloadOutlined, SoundOutlined } from '../common/icons';
import type { Command, MicMeterPayload, MicrophoneList, MicrophoneSettings } from '../protocol';
import { errorText, invoke, subscribe } from '../shell';
import type { Send } from '../state/store';
import { HealthBadge } from '../slots/HealthBadge';
import {
  chooseDevice,
  deriveMic,
  deviceOptions,
  formatPeak,
  gainText,
  meterValue,
  micBadge,
  timeText,
  type LastMeter,
} from './micModel';
import type { SettingsState } from './settingsState';

function newTestId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// The microphone tab: device and gain (pending settings) and the program's
// five-second test on the chosen device. It exists only while the user looks
// at it; leaving discards the test it started.
export function MicrophoneTestPanel({
  microphone,
  onChange,
  state,
  send,
}: {
  microphone: MicrophoneSettings;
  onChange: (next: MicrophoneSettings) => void;
  state: SettingsState;
  send: Send;
}) {
  const [list, setList] = useState<MicrophoneList | null>(null);
  const [listError, setListError] = useState('');
  const [requesting, setRequesting] = useState(false);
  const [lastMeter, setLastMeter] = useState<LastMeter | null>(null);
  const [testId, setTestId] = useState<string | null>(null);
  const testIdRef = useRef<string | null>(null);
  const listCounter = useRef(0);

  const discard = useCallback(() => {
    const id = testIdRef.current;
    testIdRef.current = null;
    setTestId(null);
    if (id) send({ op: 'micClear', id }).catch(() => {});
  }, [send]);

  const requestList = useCallback(() => {
    listCounter.current += 1;
    const mine = listCounter.current;
    invoke('microphone_inputs').then(
      (answer) => {
        if (listCounter.current !== mine) return;
        setList(answer as MicrophoneList);
        setListError('');
      },
      (reason) => {
        if (listCounter.current === mine) setListError(errorText(reason));
      },
    );
  }, []);

  useEffect(() => {
    requestList();
    const stop = subscribe<MicMeterPayload>('mic-meter', (p) => {
      if (p && p.id !== null && p.id === testIdRef.current) setLastMeter({ ...p, at: Date.now() });
    });
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') discard();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      listCounter.current += 1;
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
      discard();
    };
  }, [requestList, discard]);

  // A test belongs to its device: any change of the device ends it.
  const deviceId = microphone.deviceId;
  const seenDevice = useRef(deviceId);
  useEffect(() => {
    if (seenDevice.current !== deviceId) {
      seenDevice.current = deviceId;
      discard();
    }
  }, [deviceId, discard]);

  const gain = microphone.gainDb;
  const d = deriveMic({ micTest: state.micTest, testId, lastMeter, activity: state.activity, mic: microphone, list });

  // A gain change during playback stops it; the user listens again at the
  // new gain.
  const seenGain = useRef(gain);
  const playback = useRef({ playing: d.playing, playId: d.own?.playId ?? 0, id: d.own?.id ?? null });
  playback.current = { playing: d.playing, playId: d.own?.playId ?? 0, id: d.own?.id ?? null };
  useEffect(() => {
    if (seenGain.current === gain) return;
    seenGain.current = gain;
    const p = playback.current;
    if (p.playing && p.playId !== 0 && p.id) send({ op: 'micStop', id: p.id, playId: p.playId }).catch(() => {});
  }, [gain, send]);

  const request = async (command: Command) => {
    setRequesting(true);
    try {
      await send(command);
    } catch {
      // Shown by the store.
    } finally {
      setRequesting(false);
    }
  };

  const startTest = () => {
    const id = newTestId();
    testIdRef.current = id;
    setTestId(id);
    setLastMeter(null);
    void request({ op: 'micStart', id, microphone });
  };

  const openSettings = (privacy: boolean) =>
    invoke('microphone_windows_settings', { privacy }).catch((reason) => setListError(errorText(reason)));

  const badge = micBadge(d, microphone, list, lastMeter, state.microphone?.checkedAt ?? 0);
  const own = d.own;
  const locked = requesting || d.busy;

  return (
    <div className="settings-panel microphone-panel">
      <h2>
        <label htmlFor="mic-device">입력 장치</label>
      </h2>
      <div className="mic-devices">
        <Select
          id="mic-device"
          value={microphone.deviceId ?? ''}
          options={deviceOptions(list, microphone)}
          disabled={locked}
          onChange={(value: string) => {
            discard();
            onChange(chooseDevice(list, microphone, value));
          }}
        />
        <Button icon={<ReloadOutlined />} onClick={requestList}>
          새로 고침
        </Button>
      </div>
      <HealthBadge health={badge} label="마이크" />
      {listError !== '' && <Alert type="error" showIcon title={listError} />}
      <h2>테스트 녹음</h2>
      <p className="hint">평소 목소리로 최대 5초간 말하세요. 같은 녹음을 다시 들으며 입력 게인을 비교할 수 있습니다.</p>
      <div className="mic-test-row">
        <Button
          icon={<AudioOutlined />}
          disabled={locked || (d.deviceProblem && !d.recording)}
          onClick={() => (d.recording && own?.id ? void request({ op: 'micEnd', id: own.id }) : startTest())}
        >
          {d.recording ? '녹음 끝내기' : '테스트 녹음'}
        </Button>
        <Button
          icon={<SoundOutlined />}
          disabled={!d.sampleReady || locked}
          onClick={() => {
            if (!own?.id) return;
            void request(d.playing ? { op: 'micStop', id: own.id, playId: own.playId } : { op: 'micPlay', id: own.id, gain });
          }}
        >
          {d.playing ? '재생 중지' : '다시 듣기'}
        </Button>
        <span className="numeric">{timeText(d)}</span>
      </div>
      {d.recording && (
        <div className="mic-meter">
          <label htmlFor="mic-level">현재 입력 음량</label>
          <meter id="mic-level" min={-60} max={0} value={meterValue(d.live?.rms, gain)} />
        </div>
      )}
      {own && (
        <p>
          {`녹음 장치 · ${own.input !== '' ? own.input : badge.scope} `}
          <Button type="text" size="small" disabled={requesting} onClick={discard}>
            {d.recording ? '테스트 취소' : '샘플 폐기'}
          </Button>
        </p>
      )}
      {own && own.output !== '' && <p>{`출력 장치 · ${own.output}`}</p>}
      {own && own.error !== '' && <Alert type="error" showIcon title={own.error} />}
      {d.busy && <p role="status">녹음·전사가 끝나면 테스트와 설정 적용을 사용할 수 있습니다.</p>}
      <h2 id="mic-gain">
        입력 게인 <span className="numeric">{gainText(gain)}</span>
      </h2>
      <div className="mic-gain">
        <Slider
          min={-12}
          max={12}
          step={1}
          value={gain}
          disabled={locked}
          ariaLabelledByForHandle="mic-gain"
          onChange={(v: number) => onChange({ ...microphone, gainDb: v })}
        />
        <Button size="small" disabled={locked || gain === 0} onClick={() => onChange({ ...microphone, gainDb: 0 })}>
          0 dB로 복원
        </Button>
      </div>
      <p className="numeric">
        {`${d.sampleReady ? '샘플 최대 피크' : '현재 피크'} `}
        <strong>{d.sampleReady || d.live ? formatPeak(d.shownPeak, gain) : '—'}</strong>
      </p>
      {d.tooLoud && <Typography.Text type="warning">입력이 너무 큽니다. 게인을 낮추세요.</Typography.Text>}
      {own?.sourceClipped && (
        <p>원래 입력이 상한에 닿았습니다. Windows에서 장치 입력 볼륨을 낮춘 뒤 다시 녹음하세요.</p>
      )}
      <div className="mic-links">
        <Button type="link" onClick={() => void openSettings(false)}>
          Windows 소리 설정 열기
        </Button>
        <Button type="link" onClick={() => void openSettings(true)}>
          마이크 개인정보 설정 열기
        </Button>
      </div>
    </div>
  );
}
