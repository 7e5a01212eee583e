import type { Shortcut } from '../protocol';

export function shortcutActionLabel(action: string): string {
  switch (action) {
    case 'record':
      return '녹음 시작·중지 (메인·위젯 공통)';
    case 'prepare':
      return '다음 작업 녹음';
    case 'cancel':
      return '녹음·전사 취소 (메인·위젯 공통)';
    case 'show':
      return '작업 창 열기';
    default:
      return action.replace('capture:', '입력칸 등록 · 슬롯 ').replace('deliver:', '현재 결과 입력 · 슬롯 ');
  }
}

// The stored key as the user reads it; the stored text never changes.
export function keyTextForUser(key: string): string {
  return key.replaceAll('Control', 'Ctrl').replaceAll('Super', 'Win').replaceAll('Digit', '').replaceAll('Key', '');
}

export type ShortcutCategory = 'general' | 'capture' | 'deliver';

export const SHORTCUT_CATEGORIES: { value: ShortcutCategory; label: string }[] = [
  { value: 'general', label: '기본 동작' },
  { value: 'capture', label: '슬롯 등록' },
  { value: 'deliver', label: '슬롯 입력' },
];

export function inCategory(action: string, category: ShortcutCategory): boolean {
  return category === 'general' ? !action.includes(':') : action.startsWith(`${category}:`);
}

export function withKey(shortcuts: Shortcut[], action: string, key: string): Shortcut[] {
  return shortcuts.map((s) => (s.action === action ? { ...s, key } : s));
}

// The key-event fields the capture reads (the web view's standard ones).
export interface CaptureKeyEvent {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
  keyCode?: number;
}

const NAMED_KEYS = new Set([
  'Space',
  'Enter',
  'Tab',
  'Backspace',
  'Delete',
  'Insert',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Minus',
  'Equal',
  'BracketLeft',
  'BracketRight',
  'Backslash',
  'Semicolon',
  'Quote',
  'Comma',
  'Period',
  'Slash',
  'Backquote',
]);

export function capturableCode(code: string): boolean {
  return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F([1-9]|1[0-9]|2[0-4])$/.test(code) || NAMED_KEYS.has(code);
}

// Turns a pressed combination into the stored shortcut text, or null when it
// cannot be one: during a composition, for keys outside the list, and
// without Ctrl, Alt or the Windows key.
export function shortcutFromKeyEvent(e: CaptureKeyEvent): string | null {
  if (e.isComposing || e.keyCode === 229) return null;
  if (!capturableCode(e.code)) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(e.code);
  return parts.join('+');
}

export const STATUS_WAITING = '기존 전역 단축키를 잠시 해제하고 있습니다.';
export const STATUS_READY = 'Ctrl, Alt 또는 Windows 키를 포함한 조합을 누르세요.';
export const STATUS_CAPTURED = '이 키 사용을 누른 뒤 설정 적용으로 저장하세요.';
export const STATUS_REJECTED = 'Ctrl, Alt 또는 Windows 키와 문자·숫자·기능 키를 함께 누르세요.';
export const RESTORE_FAILED = '전역 단축키 복구에 실패했습니다. 취소를 다시 눌러 복구하세요.';

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph']);

export type CaptureStep =
  | { kind: 'cancel' }
  | { kind: 'pass' }
  | { kind: 'ignore' }
  | { kind: 'captured'; key: string }
  | { kind: 'rejected'; quiet: boolean };

// What one key press in the capture input does. Every step but "pass" stops
// the key's default action and its propagation.
export function captureStep(e: CaptureKeyEvent): CaptureStep {
  if (e.key === 'Escape' || e.code === 'Escape') return { kind: 'cancel' };
  if (e.code === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return { kind: 'pass' };
  if (e.repeat) return { kind: 'ignore' };
  const key = shortcutFromKeyEvent(e);
  if (key !== null) return { kind: 'captured', key };
  // A lone modifier is the start of a combination, not a wrong one.
  return { kind: 'rejected', quiet: MODIFIER_KEYS.has(e.key) };
}
