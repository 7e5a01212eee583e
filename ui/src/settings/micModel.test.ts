import { describe, expect, it } from 'vitest';
import type { MicrophoneList, MicrophoneSettings, MicTestSnapshot } from '../protocol';
import {
  chooseDevice,
  deriveMic,
  deviceOptions,
  FOLLOW_DEFAULT,
  formatPeak,
  gainText,
  meterValue,
  micBadge,
  timeText,
  type LastMeter,
} from './micModel';

describe('formatPeak', () => {
  it.each([
    [1.0, 0, '0.00 dBFS'],
    [0.5, 0, '-6.0 dBFS'],
    [0.1, 6, '-14.0 dBFS'],
    [0, 5, '무음'],
    [-1, 0, '무음'],
    [0.5, 6, '-0.02 dBFS'],
    [0.5, 7, '1.0 dBFS'],
    // v = 0.0434: inside (-0.05, 0.05), two decimals.
    [Math.pow(10, 0.0434 / 20), 0, '0.04 dBFS'],
  ])('peak %f at %i dB reads %s', (peak, gain, text) => expect(formatPeak(peak, gain)).toBe(text));

  it.each([
    [3, '+3 dB'],
    [0, '0 dB'],
    [-5, '-5 dB'],
  ])('gain %i reads %s', (gain, text) => expect(gainText(gain)).toBe(text));

  it.each([
    [null, 0, -60],
    [0, 0, -60],
    [1, 0, 0],
    [0.1, 6, -14],
    [0.0001, 0, -60],
  ])('meter of rms %s at %i dB is %f', (rms, gain, value) => expect(meterValue(rms, gain)).toBeCloseTo(value, 6));
});

const mic = (over: Partial<MicrophoneSettings> = {}): MicrophoneSettings => ({ deviceId: null, deviceName: '', gainDb: 0, ...over });
const list = (over: Partial<MicrophoneList> = {}): MicrophoneList => ({
  default: '내장 마이크',
  devices: [
    ['wasapi:alsa_input.pci-0000_00_1f.3.analog-stereo', '내장 마이크'],
    ['wasapi:alsa_input.usb-0d8c_C-Media_USB_Audio-00.mono', 'USB 마이크'],
  ],
  ...over,
});

describe('device select', () => {
  it('lists the default with its name, then the devices', () => {
    expect(deviceOptions(list(), mic()).map((o) => o.label)).toEqual([`${FOLLOW_DEFAULT} · 내장 마이크`, '내장 마이크', 'USB 마이크']);
    expect(deviceOptions(list({ default: null }), mic())[0]).toEqual({ value: '', label: FOLLOW_DEFAULT });
  });

  it('tells two devices of one name apart by the twelve characters before the id’s last', () => {
    const twin = list({
      devices: [
        ['wasapi:usb-Yeti-0001-00.analog-a', 'USB 마이크'],
        ['wasapi:usb-Yeti-0002-00.analog-b', 'USB 마이크'],
      ],
    });
    expect(deviceOptions(twin, mic()).slice(1).map((o) => o.label)).toEqual(['USB 마이크 · 1-00.analog-', 'USB 마이크 · 2-00.analog-']);
  });

  it('offers a stored device missing from the list, marked once the list has arrived', () => {
    const gone = mic({ deviceId: 'wasapi:gone', deviceName: '헤드셋' });
    expect(deviceOptions(null, gone).map((o) => o.label)).toEqual([FOLLOW_DEFAULT, '헤드셋']);
    expect(deviceOptions(list(), gone).at(-1)).toEqual({ value: 'wasapi:gone', label: '헤드셋 · 연결 끊김' });
  });

  it('takes the listed name of a chosen device and keeps the gain', () => {
    const current = mic({ deviceId: 'wasapi:gone', deviceName: '헤드셋', gainDb: 4 });
    expect(chooseDevice(list(), current, '')).toEqual({ deviceId: null, deviceName: '', gainDb: 4 });
    expect(chooseDevice(list(), current, 'wasapi:alsa_input.usb-0d8c_C-Media_USB_Audio-00.mono')).toEqual({
      deviceId: 'wasapi:alsa_input.usb-0d8c_C-Media_USB_Audio-00.mono',
      deviceName: 'USB 마이크',
      gainDb: 4,
    });
    expect(chooseDevice(list(), current, 'wasapi:gone')).toEqual({ deviceId: 'wasapi:gone', deviceName: '', gainDb: 4 });
  });
});

function test(over: Partial<MicTestSnapshot> = {}): MicTestSnapshot {
  return { id: 't1', checkedAt: 1000, playId: 0, phase: 'recording', input: '내장 마이크', output: '', peak: 0, sourceClipped: false, seconds: 0, error: '', ...over };
}

function derive(over: Partial<Parameters<typeof deriveMic>[0]> = {}) {
  return deriveMic({ micTest: test(), testId: 't1', lastMeter: null, activity: '대기', mic: mic(), list: list(), ...over });
}

describe('microphone test as the panel sees it', () => {
  it('shows only its own test', () => {
    expect(derive({ testId: 'other' }).own).toBeNull();
    expect(derive({ micTest: test({ id: null }), testId: null }).own).toBeNull();
    expect(derive().recording).toBe(true);
  });

  it('takes meter payloads of its own test only, and only while recording', () => {
    const meter: LastMeter = { id: 't1', rms: 0.2, peak: 0.4, seconds: 1.5, at: 5000 };
    expect(derive({ lastMeter: meter }).live).toBe(meter);
    expect(derive({ lastMeter: { ...meter, id: 'old' } }).live).toBeNull();
    expect(derive({ lastMeter: meter, micTest: test({ phase: 'ready', peak: 0.5 }) }).live).toBeNull();
  });

  it.each([
    [0.5, 6, false],
    [0.5, 7, true],
    [1.0, 0, true],
    [0, 12, false],
  ])('a sample peak of %f at %i dB warns %s', (peak, gainDb, warn) => {
    expect(derive({ micTest: test({ phase: 'ready', peak }), mic: mic({ gainDb }) }).tooLoud).toBe(warn);
  });

  it.each([
    ['following a default that exists', mic(), list(), false, false],
    ['following when there is no default', mic(), list({ default: null }), false, true],
    ['a listed device', mic({ deviceId: 'wasapi:alsa_input.pci-0000_00_1f.3.analog-stereo' }), list(), false, false],
    ['a device gone from the list', mic({ deviceId: 'wasapi:gone', deviceName: '헤드셋' }), list(), true, true],
    ['any device before the list arrived', mic({ deviceId: 'wasapi:gone' }), null, false, false],
  ])('%s', (_n, m, l, disconnected, problem) => {
    const d = derive({ mic: m, list: l, micTest: test({ id: null, phase: '' }), testId: null });
    expect(d.disconnected).toBe(disconnected);
    expect(d.deviceProblem).toBe(problem);
  });

  it('shows the time of the live meter, then of the sample, with one decimal', () => {
    expect(timeText(derive())).toBe('0.0 / 5.0초');
    expect(timeText(derive({ lastMeter: { id: 't1', rms: 0, peak: 0, seconds: 2.26, at: 1 } }))).toBe('2.3 / 5.0초');
    expect(timeText(derive({ micTest: test({ phase: 'ready', seconds: 5 }) }))).toBe('5.0 / 5.0초');
  });
});

describe('microphone badge', () => {
  const badge = (over: Partial<Parameters<typeof deriveMic>[0]> = {}, statusAt = 42) => {
    const args = { micTest: test(), testId: 't1', lastMeter: null, activity: '대기', mic: mic(), list: list(), ...over };
    return micBadge(deriveMic(args), args.mic, args.list, args.lastMeter, statusAt);
  };

  it.each([
    ['failed', { micTest: test({ phase: 'failed', error: '입력된 소리가 없습니다. 마이크를 확인하고 다시 녹음하세요.' }) }, 'red', '입력된 소리가 없습니다. 마이크를 확인하고 다시 녹음하세요.'],
    ['no default and no device', { list: list({ default: null }), micTest: test({ id: null, phase: '' }), testId: null }, 'red', '장치를 연결한 뒤 새로 고침하세요.'],
    ['sample ready', { micTest: test({ phase: 'ready', peak: 0.3 }) }, 'green', '테스트에서 실제 입력 프레임을 수신했습니다.'],
    ['recording with frames', { lastMeter: { id: 't1', rms: 0.1, peak: 0.2, seconds: 0.5, at: 7 } }, 'green', '테스트에서 실제 입력 프레임을 수신했습니다.'],
    ['recording, nothing yet', {}, 'yellow', '테스트 녹음으로 실제 입력을 확인하세요.'],
    ['no test', { micTest: test({ id: null, phase: '' }), testId: null }, 'gray', '테스트 녹음으로 실제 입력을 확인하세요.'],
  ])('%s', (_n, over, color, reason) => {
    expect(badge(over)).toMatchObject({ color, reason });
  });

  it('names the device by the test, the setting, the default, or in general', () => {
    expect(badge().scope).toBe('내장 마이크');
    expect(badge({ micTest: test({ input: '' }), mic: mic({ deviceName: '헤드셋' }) }).scope).toBe('헤드셋');
    expect(badge({ micTest: test({ input: '' }), list: list({ default: '기본' }) }).scope).toBe('기본');
    expect(badge({ micTest: test({ input: '' }), list: list({ default: null }) }).scope).toBe('선택한 마이크');
  });

  it('dates the badge by the meter, the test or the program status', () => {
    expect(badge({ lastMeter: { id: 't1', rms: 0, peak: 0, seconds: 0, at: 7 } }).checkedAt).toBe(7);
    expect(badge().checkedAt).toBe(1000);
    expect(badge({ testId: null }).checkedAt).toBe(42);
  });
});
