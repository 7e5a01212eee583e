import { describe, expect, it } from 'vitest';
import type { Settings } from '../protocol';
import { health, settings } from '../testing/fixtures';
import {
  chooseProvider,
  connectionHealth,
  downloadPercent,
  INACTIVE_PROVIDER,
  keyPresent,
  providerBusy,
  setConsent,
  setRegion,
  shownProvider,
  sizeMiB,
} from './providerModel';

const models = [
  { id: 'small', bytes: 487601967, sha256: '', installed: true },
  { id: 'large-v3-turbo', bytes: 1624555275, sha256: '', installed: false },
];

describe('provider choice', () => {
  it.each([
    ['small', 'local'],
    ['large-v3-turbo', 'local'],
    ['groq', 'groq'],
    ['azure', 'azure'],
    ['something', 'local'],
  ])('model %s shows as %s', (model, shown) => expect(shownProvider(model)).toBe(shown));

  it('returns to the local choice at "small", whatever local model was chosen before', () => {
    const s = settings({ model: 'large-v3-turbo' });
    const groq = chooseProvider(s, 'groq');
    expect(groq.model).toBe('groq');
    expect(chooseProvider(groq, 'local').model).toBe('small');
    expect(s.model).toBe('large-v3-turbo');
  });

  it('leaves consent and region alone when the provider changes', () => {
    const s = settings({ cloud: { groqEnabled: true, azureEnabled: false, azureRegion: 'koreacentral' } });
    expect(chooseProvider(s, 'azure').cloud).toEqual(s.cloud);
  });

  it('creates the cloud record when the settings have none', () => {
    const s = { ...settings(), cloud: undefined } as unknown as Settings;
    expect(setConsent(s, 'groq', true).cloud).toEqual({ groqEnabled: true, azureEnabled: false, azureRegion: '' });
  });

  it.each([
    ['  koreacentral  ', 'koreacentral'],
    ['KoreaCentral ', 'KoreaCentral'],
    ['', ''],
  ])('region typed %j reaches the pending settings as %j', (typed, region) => {
    const s = settings();
    const next = setRegion(s, typed);
    expect(next.cloud.azureRegion).toBe(region);
    expect(s.cloud.azureRegion).toBe('');
  });
});

describe('provider figures', () => {
  it.each([
    [487601967, '465'],
    [1624555275, '1549'],
    [0, '0'],
  ])('%i bytes are %s MiB', (bytes, text) => expect(sizeMiB(bytes)).toBe(text));

  it.each([
    ['half less one byte', 'small', Math.floor(487601967 / 2) - 1, 49],
    ['all', 'small', 487601967, 100],
    ['nothing yet', 'large-v3-turbo', 0, 0],
    ['an unknown model (divides by 1)', 'tiny', 3, 300],
  ])('download of %s shows its whole percent', (_n, model, bytes, percent) => {
    expect(downloadPercent(models, model, bytes)).toBe(percent);
  });

  it.each([
    ['대기', null, false],
    ['대기', '', false],
    ['대기', 'small', true],
    ['녹음 중', null, true],
  ])('activity %s and model operation %j: busy %s', (activity, modelOperation, busy) => {
    expect(providerBusy({ activity, modelOperation })).toBe(busy);
  });

  it('reads the key flags as Groq then Azure', () => {
    expect(keyPresent([true, false], 'groq')).toBe(true);
    expect(keyPresent([true, false], 'azure')).toBe(false);
    expect(keyPresent(undefined, 'groq')).toBe(false);
  });

  it('shows the program status only for the applied provider', () => {
    const stt = health('yellow', 'API 키 저장됨. 실제 전사는 아직 확인하지 않았습니다.', 'Groq · 외부 전송');
    expect(connectionHealth('groq', 'groq', stt)).toBe(stt);
    expect(connectionHealth('groq', 'azure', stt)).toEqual(INACTIVE_PROVIDER);
    expect(connectionHealth('small', 'groq', stt)).toMatchObject({ color: 'gray', scope: '비활성', checkedAt: 0 });
  });
});
