import { describe, expect, it } from 'vitest';
import { DEFAULT_SHORTCUTS } from '../testing/fixtures';
import {
  captureStep,
  inCategory,
  keyTextForUser,
  shortcutActionLabel,
  shortcutFromKeyEvent,
  withKey,
  type CaptureKeyEvent,
} from './shortcutModel';

function key(code: string, mods: string[] = [], over: Partial<CaptureKeyEvent> = {}): CaptureKeyEvent {
  const keyName = code.startsWith('Key') ? code.slice(3).toLowerCase() : code.startsWith('Digit') ? code.slice(5) : code;
  return {
    code,
    key: keyName,
    ctrlKey: mods.includes('ctrl'),
    altKey: mods.includes('alt'),
    shiftKey: mods.includes('shift'),
    metaKey: mods.includes('win'),
    repeat: false,
    isComposing: false,
    ...over,
  };
}

describe('shortcutFromKeyEvent', () => {
  it.each([
    ['Ctrl+Alt+K', key('KeyK', ['ctrl', 'alt']), 'Control+Alt+KeyK'],
    ['Alt+Shift+F5', key('F5', ['alt', 'shift']), 'Alt+Shift+F5'],
    ['Win+Ctrl+1 (Control always first)', key('Digit1', ['win', 'ctrl']), 'Control+Super+Digit1'],
    ['Shift+Win+A', key('KeyA', ['shift', 'win']), 'Shift+Super+KeyA'],
    ['Ctrl+Tab', key('Tab', ['ctrl']), 'Control+Tab'],
    ['Ctrl+Alt+Space', key('Space', ['ctrl', 'alt']), 'Control+Alt+Space'],
    ['Ctrl+F24', key('F24', ['ctrl']), 'Control+F24'],
    ['Alt+Backquote', key('Backquote', ['alt']), 'Alt+Backquote'],
    ['Ctrl+ArrowLeft', key('ArrowLeft', ['ctrl']), 'Control+ArrowLeft'],
    ['Shift+A (Shift alone is not enough)', key('KeyA', ['shift']), null],
    ['A alone', key('KeyA'), null],
    ['a lone Ctrl', key('ControlLeft', ['ctrl'], { key: 'Control' }), null],
    ['Ctrl+Numpad1', key('Numpad1', ['ctrl']), null],
    ['Ctrl+F25', key('F25', ['ctrl']), null],
    ['Ctrl+Escape', key('Escape', ['ctrl']), null],
    ['Ctrl+Alt+K during a composition', key('KeyK', ['ctrl', 'alt'], { isComposing: true }), null],
    ['Ctrl+Alt+K with the composition key code', key('KeyK', ['ctrl', 'alt'], { keyCode: 229 }), null],
  ])('%s gives %j', (_n, e, text) => expect(shortcutFromKeyEvent(e)).toBe(text));
});

describe('keys in the capture input', () => {
  it.each([
    ['Escape cancels', key('Escape', [], { key: 'Escape' }), { kind: 'cancel' }],
    ['Ctrl+Shift+Escape cancels too', key('Escape', ['ctrl', 'shift'], { key: 'Escape' }), { kind: 'cancel' }],
    ['Tab moves the focus', key('Tab'), { kind: 'pass' }],
    ['Shift+Tab moves the focus', key('Tab', ['shift']), { kind: 'pass' }],
    ['Ctrl+Tab is captured', key('Tab', ['ctrl']), { kind: 'captured', key: 'Control+Tab' }],
    ['an auto-repeat is ignored', key('KeyK', ['ctrl', 'alt'], { repeat: true }), { kind: 'ignore' }],
    ['Ctrl+Alt+K is captured', key('KeyK', ['ctrl', 'alt']), { kind: 'captured', key: 'Control+Alt+KeyK' }],
    ['Shift+A is rejected with the hint', key('KeyA', ['shift']), { kind: 'rejected', quiet: false }],
    ['Ctrl+Numpad1 is rejected with the hint', key('Numpad1', ['ctrl']), { kind: 'rejected', quiet: false }],
    ['a lone Ctrl is rejected quietly', key('ControlLeft', ['ctrl'], { key: 'Control' }), { kind: 'rejected', quiet: true }],
    ['a lone Windows key is rejected quietly', key('MetaLeft', ['win'], { key: 'Meta' }), { kind: 'rejected', quiet: true }],
    ['a key during a composition is rejected with the hint', key('KeyK', ['ctrl'], { isComposing: true }), { kind: 'rejected', quiet: false }],
  ])('%s', (_n, e, step) => expect(captureStep(e)).toEqual(step));
});

describe('shortcut texts', () => {
  it.each([
    ['Control+Alt+Shift+Digit1', 'Ctrl+Alt+Shift+1'],
    ['Super+KeyK', 'Win+K'],
    ['Control+Alt+Space', 'Ctrl+Alt+Space'],
    ['Alt+F5', 'Alt+F5'],
  ])('%s reads %s', (stored, shown) => expect(keyTextForUser(stored)).toBe(shown));

  it.each([
    ['record', '녹음 시작·중지 (메인·위젯 공통)'],
    ['prepare', '다음 작업 녹음'],
    ['cancel', '녹음·전사 취소 (메인·위젯 공통)'],
    ['show', '작업 창 열기'],
    ['capture:3', '입력칸 등록 · 슬롯 3'],
    ['deliver:5', '현재 결과 입력 · 슬롯 5'],
    ['strange', 'strange'],
  ])('action %s is labelled %s', (action, label) => expect(shortcutActionLabel(action)).toBe(label));

  it.each([
    ['general', ['record', 'prepare', 'cancel', 'show']],
    ['capture', ['capture:1', 'capture:2', 'capture:3', 'capture:4', 'capture:5']],
    ['deliver', ['deliver:1', 'deliver:2', 'deliver:3', 'deliver:4', 'deliver:5']],
  ] as const)('category %s shows %j in stored order', (category, actions) => {
    expect(DEFAULT_SHORTCUTS.filter((s) => inCategory(s.action, category)).map((s) => s.action)).toEqual(actions);
  });

  it('changes one action’s key in a copy', () => {
    const next = withKey(DEFAULT_SHORTCUTS, 'cancel', '');
    expect(next.find((s) => s.action === 'cancel')?.key).toBe('');
    expect(DEFAULT_SHORTCUTS.find((s) => s.action === 'cancel')?.key).toBe('Control+Alt+C');
    expect(next.filter((s, i) => s !== DEFAULT_SHORTCUTS[i]).map((s) => s.action)).toEqual(['cancel']);
  });
});
