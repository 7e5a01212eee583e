// Small texts the page builds from the program's values. The program's own
// texts are shown unchanged; these are only the page's framing around them.
import type { Health, Slot } from '../protocol';

export function slotWord(slot: number): string {
  return slot === 0 ? '현재 입력칸' : `슬롯 ${slot}`;
}

export function providerLabel(model: string | undefined | null): string {
  if (model === 'groq') return 'Groq · 외부 전송';
  if (model === 'azure') return 'Azure Speech · 외부 전송';
  return '로컬 Whisper';
}

export function isCloudModel(model: string | undefined | null): boolean {
  return model === 'groq' || model === 'azure';
}

export function pendingDeliveryWarning(slot: number | null | undefined): string {
  if (slot === null || slot === undefined) return '';
  return `${slotWord(slot)} 입력 · 대상에서 반영 여부를 확인한 뒤 이전 입력 확인 버튼을 누르세요.`;
}

export function oneDecimal(value: number): string {
  return value.toFixed(1);
}

export function recoveryText(partialSeconds: number): string {
  return `마이크 연결 중단 · ${oneDecimal(partialSeconds)}초 복구 가능 `;
}

export function elapsedText(elapsedMs: number | null | undefined): string {
  if (elapsedMs === null || elapsedMs === undefined) return '';
  return `최근 전사 ${oneDecimal(elapsedMs / 1000)}초`;
}

export function isRegistered(slot: Slot | undefined | null): boolean {
  return !!slot && slot.locator !== null && slot.locator !== undefined;
}

export const HEALTH_WORDS: Record<Health['color'], string> = {
  green: '확인됨',
  yellow: '확인 필요',
  red: '사용 불가',
  gray: '확인 전',
};

export function healthWord(h: Pick<Health, 'color' | 'scope'>): string {
  if (h.color === 'yellow' && h.scope === '입력 직전 재확인') return '입력 시 재확인';
  return HEALTH_WORDS[h.color] ?? HEALTH_WORDS.gray;
}

export function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString('ko-KR');
}

export function isDarkTheme(setting: string | undefined | null, systemDark: boolean): boolean {
  const s = setting ?? 'system';
  return s === 'dark' || (s === 'system' && systemDark);
}

// Keys are stored as "Control+Alt+Space"; the widget shows Ctrl and Esc.
export function shortcutKeyText(shortcuts: { action: string; key: string }[] | undefined, action: string): string {
  const entry = (shortcuts ?? []).find((s) => s.action === action);
  if (!entry || entry.key === '') return '미지정';
  return entry.key.replaceAll('Control', 'Ctrl').replaceAll('Escape', 'Esc');
}
