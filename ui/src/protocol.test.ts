import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { COMMAND_OPS, WIDGET_OPS } from './protocol';

describe('Command operations', () => {
  it('lists the 45 operations in their fixed order, each once', () => {
    expect(COMMAND_OPS.length).toBe(45);
    expect(new Set(COMMAND_OPS).size).toBe(45);
    expect(COMMAND_OPS[0]).toBe('recordNote');
    expect(COMMAND_OPS.indexOf('snapshot')).toBe(12);
    expect(COMMAND_OPS.indexOf('deliver')).toBe(24);
    expect(COMMAND_OPS.indexOf('settings')).toBe(38);
    expect(COMMAND_OPS[44]).toBe('show');
  });

  it('gives the widget window exactly its eight operations', () => {
    expect([...WIDGET_OPS].sort()).toEqual(
      ['cancel', 'show', 'snapshot', 'stop', 'widget', 'widgetCollapse', 'widgetRecord', 'widgetTarget'].sort(),
    );
  });
});

// State texts are shown as text only; no code path may hand them to the
// browser as markup.
describe('page source', () => {
  function files(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) return files(full);
      return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
    });
  }

  it.each(['dangerouslySetInnerHTML', 'innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval('])(
    'never uses %s',
    (needle) => {
      const offenders = files(dirname(fileURLToPath(import.meta.url))).filter((f) => readFileSync(f, 'utf8').includes(needle));
      expect(offenders).toEqual([]);
    },
  );
});
