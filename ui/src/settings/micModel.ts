import type { Health, MicMeterPayload, MicrophoneList, MicrophoneSettings, MicTestSnapshot } from '../protocol';

export const FOLLOW_DEFAULT = 'Windows 기본 입력 장치 따르기';

export interface DeviceOption {
  value: string;
  label: string;
}

// The device select: following the default first, then the listed devices
// (two with one name told apart by the end of their ids), then the stored
// device when the list does not hold it.
export function deviceOptions(list: MicrophoneList | null, mic: MicrophoneSettings): DeviceOption[] {
  const options: DeviceOption[] = [
    { value: '', label: list?.default ? `${FOLLOW_DEFAULT} · ${list.default}` : FOLLOW_DEFAULT },
  ];
  const devices = list?.devices ?? [];
  const counts = new Map<string, number>();
  for (const [, name] of devices) counts.set(name, (counts.get(name) ?? 0) + 1);
  for (const [id, name] of devices) {
    const label = (counts.get(name) ?? 0) > 1 ? `${name} · ${id.slice(-13, -1)}` : name;
    options.push({ value: id, label });
  }
  const id = mic.deviceId ?? '';
  if (id !== '' && !devices.some(([d]) => d === id)) {
    options.push({ value: id, label: list ? `${mic.deviceName} · 연결 끊김` : mic.deviceName });
  }
  return options;
}

// Choosing an option keeps the gain; the name is the listed one (empty for
// the default and for an id the list does not hold).
export function chooseDevice(list: MicrophoneList | null, mic: MicrophoneSettings, value: string): MicrophoneSettings {
  const entry = (list?.devices ?? []).find(([d]) => d === value);
  return { ...mic, deviceId: value === '' ? null : value, deviceName: entry ? entry[1] : '' };
}

export function formatPeak(peak: number, gain: number): string {
  if (!(peak > 0)) return '무음';
  const v = 20 * Math.log10(peak) + gain;
  return `${Math.abs(v) < 0.05 ? v.toFixed(2) : v.toFixed(1)} dBFS`;
}

export function gainText(gain: number): string {
  return `${gain > 0 ? '+' : ''}${gain} dB`;
}

export function meterValue(rms: number | null | undefined, gain: number): number {
  if (!rms || !(rms > 0)) return -60;
  return Math.max(-60, 20 * Math.log10(rms) + gain);
}

export interface LastMeter extends MicMeterPayload {
  at: number;
}

export interface MicDerived {
  own: MicTestSnapshot | null;
  recording: boolean;
  playing: boolean;
  sampleReady: boolean;
  live: LastMeter | null;
  busy: boolean;
  shownPeak: number;
  tooLoud: boolean;
  disconnected: boolean;
  deviceProblem: boolean;
}

export function deriveMic(args: {
  micTest: MicTestSnapshot | null | undefined;
  testId: string | null;
  lastMeter: LastMeter | null;
  activity: string;
  mic: MicrophoneSettings;
  list: MicrophoneList | null;
}): MicDerived {
  const { micTest, testId, lastMeter, activity, mic, list } = args;
  const own = micTest && micTest.id && micTest.id === testId ? micTest : null;
  const recording = own?.phase === 'recording';
  const playing = own?.phase === 'playing';
  const sampleReady = playing || own?.phase === 'ready';
  const live = recording && lastMeter && own && lastMeter.id === own.id ? lastMeter : null;
  const shownPeak = sampleReady ? (own?.peak ?? 0) : live ? (live.peak ?? 0) : 0;
  const gain = mic.gainDb;
  const tooLoud = shownPeak > 0 && 20 * Math.log10(shownPeak) + gain >= 0;
  const id = mic.deviceId;
  const disconnected = list !== null && id !== null && !list.devices.some(([d]) => d === id);
  const deviceProblem = disconnected || (list !== null && (id === null || id === '') && list.default === null);
  return {
    own,
    recording,
    playing,
    sampleReady,
    live,
    busy: activity !== '대기',
    shownPeak,
    tooLoud,
    disconnected,
    deviceProblem,
  };
}

// The panel's microphone badge, computed from the test alone (the program's
// microphone status belongs to recordings, not to this test).
export function micBadge(
  d: MicDerived,
  mic: MicrophoneSettings,
  list: MicrophoneList | null,
  lastMeter: LastMeter | null,
  statusCheckedAt: number,
): Health {
  const failed = d.own?.phase === 'failed';
  const green = d.sampleReady || (d.live?.seconds ?? 0) > 0;
  const color: Health['color'] = failed || d.deviceProblem ? 'red' : green ? 'green' : d.recording ? 'yellow' : 'gray';
  const reason = failed
    ? (d.own?.error ?? '')
    : d.deviceProblem
      ? '장치를 연결한 뒤 새로 고침하세요.'
      : color === 'green'
        ? '테스트에서 실제 입력 프레임을 수신했습니다.'
        : '테스트 녹음으로 실제 입력을 확인하세요.';
  const scope = [d.own?.input, mic.deviceName, list?.default].find((t) => typeof t === 'string' && t !== '') ?? '선택한 마이크';
  const checkedAt =
    lastMeter && d.own && lastMeter.id === d.own.id ? lastMeter.at : d.own ? d.own.checkedAt : statusCheckedAt;
  return { color, reason, scope, checkedAt };
}

export function timeText(d: MicDerived): string {
  const seconds = d.live?.seconds ?? d.own?.seconds ?? 0;
  return `${(seconds ?? 0).toFixed(1)} / 5.0초`;
}
