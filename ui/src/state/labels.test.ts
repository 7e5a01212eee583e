import { describe, expect, it } from 'vitest';
import {
  elapsedText,
  healthWord,
  isDarkTheme,
  pendingDeliveryWarning,
  providerLabel,
  recoveryText,
  shortcutKeyText,
} from './labels';

describe('labels', () => {
  it.each([
    ['groq', 'Groq · 외부 전송'],
    ['azure', 'Azure Speech · 외부 전송'],
    ['small', '로컬 Whisper'],
    ['large-v3-turbo', '로컬 Whisper'],
    ['something-else', '로컬 Whisper'],
  ])('providerLabel(%s)', (model, label) => expect(providerLabel(model)).toBe(label));

  it.each([
    [0, '현재 입력칸 입력 · 대상에서 반영 여부를 확인한 뒤 이전 입력 확인 버튼을 누르세요.'],
    [2, '슬롯 2 입력 · 대상에서 반영 여부를 확인한 뒤 이전 입력 확인 버튼을 누르세요.'],
    [null, ''],
  ])('pending warning for slot %s', (s, text) => expect(pendingDeliveryWarning(s)).toBe(text));

  it.each([
    [12.34, '마이크 연결 중단 · 12.3초 복구 가능 '],
    [0, '마이크 연결 중단 · 0.0초 복구 가능 '],
  ])('recovery text for %s s', (s, text) => expect(recoveryText(s)).toBe(text));

  it.each([
    [1234, '최근 전사 1.2초'],
    [null, ''],
  ])('elapsed text for %s ms', (ms, text) => expect(elapsedText(ms)).toBe(text));

  it.each([
    ['green', '', '확인됨'],
    ['yellow', '입력 직전 재확인', '입력 시 재확인'],
    ['yellow', '대상 등록', '확인 필요'],
    ['red', '', '사용 불가'],
    ['gray', '', '확인 전'],
  ] as const)('health %s/%s reads %s', (color, scope, word) => expect(healthWord({ color, scope })).toBe(word));

  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
    [undefined, true, true],
  ])('theme %s with system dark %s -> dark %s', (setting, sys, dark) =>
    expect(isDarkTheme(setting, sys)).toBe(dark),
  );

  it.each([
    [[{ action: 'record', key: 'Control+Alt+Space' }], 'record', 'Ctrl+Alt+Space'],
    [[{ action: 'cancel', key: 'Control+Escape' }], 'cancel', 'Ctrl+Esc'],
    [[{ action: 'record', key: '' }], 'record', '미지정'],
    [[], 'record', '미지정'],
    [
      [
        { action: 'record', key: 'Alt+R' },
        { action: 'record', key: 'Alt+Q' },
      ],
      'record',
      'Alt+R',
    ],
  ])('shortcut text %j %s', (list, action, text) => expect(shortcutKeyText(list, action)).toBe(text));
});
