import type { CloudSettings, Rule, Settings, StateSnapshot } from '../protocol';
import { errorText } from '../shell';

export const RULE_FORMAT_ERROR = '사전은 원문 => 보정문 형식으로 입력하세요.';

export type RuleParse = { ok: true; rules: Rule[] } | { ok: false; error: string };

// Reads the rule box: one rule per non-blank line, split at the first "=>"
// (a later one belongs to the replacement), both sides trimmed. A line
// without "=>", or with it at the very start, stops the whole reading; the
// program checks the lengths (an empty source side included).
export function parseRuleText(text: string): RuleParse {
  const rules: Rule[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const at = line.indexOf('=>');
    if (at <= 0) return { ok: false, error: RULE_FORMAT_ERROR };
    rules.push({ from: line.slice(0, at).trim(), to: line.slice(at + 2).trim() });
  }
  return { ok: true, rules };
}

export function ruleText(rules: Rule[] | undefined): string {
  return (rules ?? []).map((r) => `${r.from} => ${r.to}`).join('\n');
}

export const NO_CLOUD: CloudSettings = { groqEnabled: false, azureEnabled: false, azureRegion: '' };

export function cloudOf(settings: Settings): CloudSettings {
  return settings.cloud ?? NO_CLOUD;
}

// What the settings request carries on "설정 적용": the shown settings with
// the theme as applied (a theme chosen after the pending copy was made is
// never undone) and the rules read from the rule box.
export function settingsToApply(shown: Settings, appliedTheme: string, rules: Rule[]): Settings {
  return { ...shown, theme: appliedTheme, rules };
}

// The theme change: the applied settings with only the theme replaced.
export function themeChange(applied: Settings, theme: string): Settings {
  return { ...applied, theme };
}

export const THEMES = [
  { value: 'system', label: 'Windows 설정' },
  { value: 'light', label: '라이트' },
  { value: 'dark', label: '다크' },
];

export const SETTINGS_TABS = ['model', 'microphone', 'correction', 'shortcuts', 'appearance'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export const DEFAULT_SETTINGS: Settings = {
  microphone: { deviceId: null, deviceName: '', gainDb: 0 },
  model: 'small',
  cloud: NO_CLOUD,
  correction: false,
  rules: [],
  shortcuts: [],
  theme: 'system',
};

// The applied settings; a snapshot always carries them, the fallback only
// keeps the screen drawable should one not.
export function documentSettings(s: StateSnapshot): Settings {
  return s.document?.settings ?? DEFAULT_SETTINGS;
}

// A failure in the page's standard text form: the program's refusal text
// unchanged, a failure of the page itself as "Error: " and its message.
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return String(reason);
  return errorText(reason);
}
