import { describe, expect, it } from 'vitest';
import { settings } from '../testing/fixtures';
import { failureText, parseRuleText, RULE_FORMAT_ERROR, ruleText, settingsToApply, themeChange } from './settingsModel';

describe('rule text', () => {
  it.each([
    ['리액트 => React', [{ from: '리액트', to: 'React' }]],
    ['리액트=>React\n\n   \n타입스크립트 => TypeScript', [{ from: '리액트', to: 'React' }, { from: '타입스크립트', to: 'TypeScript' }]],
    ['비움 =>', [{ from: '비움', to: '' }]],
    ['a => b => c', [{ from: 'a', to: 'b => c' }]],
    // Only spaces before the arrow pass the page; the program refuses them.
    ['   => x', [{ from: '', to: 'x' }]],
    // Pasted text with CR LF line ends.
    ['윈도 => Windows\r\n깃 => Git\r\n', [{ from: '윈도', to: 'Windows' }, { from: '깃', to: 'Git' }]],
    ['', []],
  ])('%j reads as %j', (text, rules) => {
    expect(parseRuleText(text)).toEqual({ ok: true, rules });
  });

  it.each([['리액트 React'], ['=> React'], ['a => b\n잘못된 줄']])('%j stops with the format message', (text) => {
    expect(parseRuleText(text)).toEqual({ ok: false, error: RULE_FORMAT_ERROR });
  });

  it('writes stored rules one per line with one space around the arrow', () => {
    expect(ruleText([{ from: '리액트', to: 'React' }, { from: 'a', to: '' }])).toBe('리액트 => React\na => ');
    expect(ruleText([])).toBe('');
    expect(parseRuleText(ruleText([{ from: 'x', to: 'y => z' }]))).toEqual({ ok: true, rules: [{ from: 'x', to: 'y => z' }] });
  });
});

describe('settings requests', () => {
  it('applies the shown settings with the applied theme and the rules read', () => {
    const pending = settings({ theme: 'light', model: 'groq', correction: true });
    const sent = settingsToApply(pending, 'dark', [{ from: 'a', to: 'b' }]);
    expect(sent).toEqual({ ...pending, theme: 'dark', rules: [{ from: 'a', to: 'b' }] });
    expect(pending.theme).toBe('light');
  });

  it('changes only the theme of the applied settings', () => {
    const applied = settings({ model: 'azure' });
    expect(themeChange(applied, 'dark')).toEqual({ ...applied, theme: 'dark' });
  });

  it.each([
    ['a program refusal unchanged', '설정 범위를 확인하세요.', '설정 범위를 확인하세요.'],
    ['a page failure with its Error prefix', new Error(RULE_FORMAT_ERROR), `Error: ${RULE_FORMAT_ERROR}`],
  ])('posts %s', (_n, reason, text) => expect(failureText(reason)).toBe(text));
});
