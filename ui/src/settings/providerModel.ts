import type { Health, ModelEntry, Settings, StateSnapshot } from '../protocol';
import { cloudOf } from './settingsModel';

export type ShownProvider = 'local' | 'groq' | 'azure';

// Both local models show as the one local choice.
export function shownProvider(model: string): ShownProvider {
  return model === 'groq' || model === 'azure' ? model : 'local';
}

// Choosing a provider: the local choice always starts at "small".
export function chooseProvider(settings: Settings, provider: ShownProvider): Settings {
  return { ...settings, model: provider === 'local' ? 'small' : provider };
}

export function chooseModel(settings: Settings, model: string): Settings {
  return { ...settings, model };
}

export function setConsent(settings: Settings, provider: 'groq' | 'azure', enabled: boolean): Settings {
  const cloud = { ...cloudOf(settings) };
  if (provider === 'groq') cloud.groqEnabled = enabled;
  else cloud.azureEnabled = enabled;
  return { ...settings, cloud };
}

// Spaces around the region vanish as typed; letter case is left for the
// program to judge when the settings are applied.
export function setRegion(settings: Settings, typed: string): Settings {
  return { ...settings, cloud: { ...cloudOf(settings), azureRegion: typed.trim() } };
}

export function keyPresent(credentialPresent: readonly boolean[] | null | undefined, provider: 'groq' | 'azure'): boolean {
  return !!credentialPresent?.[provider === 'groq' ? 0 : 1];
}

export function providerBusy(s: Pick<StateSnapshot, 'activity' | 'modelOperation'>): boolean {
  return s.activity !== '대기' || (typeof s.modelOperation === 'string' && s.modelOperation !== '');
}

export function isSet(text: string | null | undefined): boolean {
  return typeof text === 'string' && text !== '';
}

// Whole MiB without digit grouping: 487,601,967 bytes read 465.
export function sizeMiB(bytes: number): string {
  return String(Math.round(bytes / 1048576));
}

export function downloadPercent(models: ModelEntry[], downloadModel: string | null, downloadBytes: number): number {
  const entry = models.find((m) => m.id === downloadModel);
  return Math.floor(((downloadBytes ?? 0) / (entry ? entry.bytes : 1)) * 100);
}

export const INACTIVE_PROVIDER: Health = {
  color: 'gray',
  reason: '선택하지 않은 공급자입니다. 사용하려면 공급자를 선택하고 설정 적용 후 녹음하세요.',
  scope: '비활성',
  checkedAt: 0,
};

// The connection badge shows the program's transcription status only for the
// provider that is applied; a provider chosen but not applied is inactive.
export function connectionHealth(appliedModel: string, shown: ShownProvider, stt: Health): Health {
  return appliedModel === shown ? stt : INACTIVE_PROVIDER;
}

export const CLOUD_TEXT = {
  groq: {
    heading: 'Whisper large-v3-turbo',
    name: 'Groq',
    limits: '최대 3분 · 녹음 종료 후 업로드',
    plan: 'Free Plan 공개 한도: 분당 20회 / 하루 2,000회, 음성 2시간/시간 · 8시간/일. 실제 계정 한도가 우선입니다.',
  },
  azure: {
    heading: 'Azure Speech · 한국어',
    name: 'Azure',
    limits: '최대 60초 · 약 59초에서 자동 중지 · 짧은 음성 REST (최종 결과만 제공)',
    plan: 'F0 실시간 전사 월 5시간 / 동시 1개.',
  },
} as const;

export const CLOUD_NOTE =
  ' 유료 계정·S0 리소스를 연결하면 해당 계정 요금이 적용될 수 있습니다. 앱에서 요금제를 자동 변경하지 않습니다. 키는 Windows 자격 증명 저장소에 보관하며 설정 JSON·내보내기에 포함하지 않습니다. 키 저장은 연결 성공을 뜻하지 않습니다. 실제 전사 성공 후 확인됨으로 표시합니다. 실패해도 자동 재시도·다른 공급자 전환은 하지 않습니다.';
