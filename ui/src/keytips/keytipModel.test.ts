import { describe, expect, it } from 'vitest';
import {
  assignLabels,
  helpLine,
  KeyTipMachine,
  keySymbol,
  tipPosition,
  visibleTips,
  type KeyLike,
  type Tip,
} from './keytipModel';

describe('assignLabels', () => {
  it.each([
    ['own labels stay', [{ own: 'W' }, { own: 'p' }], ['W', 'P']],
    ['a nested label counts as the control\'s', [{ nested: 'GD' }], ['GD']],
    ['a check box takes its wrapper\'s label', [{ wrapper: 'L1' }], ['L1']],
    ['unlabelled controls are numbered from K01', [{}, { own: 'S' }, {}], ['K01', 'S', 'K02']],
    ['a repeated label moves to the next number', [{ own: 'S' }, { own: 'S' }], ['S', 'K01']],
    ['numbers already taken are skipped', [{ own: 'K01' }, {}, {}], ['K01', 'K02', 'K03']],
    ['own beats nested', [{ own: 'E', nested: 'X' }], ['E']],
  ])('%s', (_name, sources, labels) => {
    expect(assignLabels(sources)).toEqual(labels);
  });
});

describe('tipPosition', () => {
  it.each([
    [{ left: 100, top: 100 }, { x: 104, y: 92 }],
    [{ left: 1030, top: 100 }, { x: 986, y: 92 }],
    [{ left: -20, top: 0 }, { x: 2, y: 2 }],
    [{ left: 10, top: 800 }, { x: 14, y: 736 }],
  ])('%j -> %j', (rect, pos) => expect(tipPosition(rect, { width: 1040, height: 760 })).toEqual(pos));
});

describe('keySymbol', () => {
  it.each([
    [{ key: 'ㅎ', code: 'KeyG' }, 'G'],
    [{ key: '!', code: 'Digit1' }, '1'],
    [{ key: 'Enter', code: 'Enter' }, 'ENTER'],
    [{ key: '3', code: 'Numpad3' }, '3'],
    [{ key: 'ArrowUp', code: 'ArrowUp' }, 'ARROWUP'],
  ])('%j -> %s', (e, sym) => expect(keySymbol(e)).toBe(sym));
});

function key(k: string, over: Partial<KeyLike> = {}): KeyLike {
  const code = /^[A-Z]$/.test(k) ? `Key${k}` : /^[0-9]$/.test(k) ? `Digit${k}` : k;
  return {
    key: k,
    code,
    ctrlKey: k === 'Control',
    altKey: false,
    shiftKey: false,
    metaKey: false,
    repeat: false,
    isComposing: false,
    ...over,
  };
}

function tip(k: string, disabled = false): Tip<string> {
  return { key: k, name: k, target: k, x: 0, y: 0, disabled };
}

function machine(tips: Tip<string>[], blocked = false) {
  return new KeyTipMachine<string>({ collect: () => tips, blocked: () => blocked });
}

function tapCtrl(m: KeyTipMachine<string>) {
  m.keyDown(key('Control'));
  m.keyUp(key('Control'));
}

describe('KeyTipMachine', () => {
  const tips = [tip('W'), tip('GD'), tip('GT'), tip('GS'), tip('K01'), tip('K02'), tip('S', true), tip('E'), tip('ENTER')];

  it('opens on a Ctrl tap and closes on a second one', () => {
    const m = machine(tips);
    tapCtrl(m);
    expect(m.open).toBe(true);
    expect(m.prefix).toBe('');
    tapCtrl(m);
    expect(m.open).toBe(false);
  });

  it.each([
    ['Ctrl+C', () => [key('Control'), key('C', { ctrlKey: true })]],
    ['Ctrl+Shift', () => [key('Control', { shiftKey: true })]],
  ])('does not open for %s', (_n, presses) => {
    const m = machine(tips);
    for (const p of presses()) m.keyDown(p);
    m.keyUp(key('Control'));
    expect(m.open).toBe(false);
  });

  it('does not open while composing or while shortcut recording blocks it', () => {
    const m = machine(tips);
    m.compositionStart();
    tapCtrl(m);
    expect(m.open).toBe(false);
    m.compositionEnd();
    const blocked = machine(tips, true);
    tapCtrl(blocked);
    expect(blocked.open).toBe(false);
  });

  it('keeps the armed flag through Ctrl auto-repeat', () => {
    const m = machine(tips);
    m.keyDown(key('Control'));
    m.keyDown(key('Control', { repeat: true }));
    m.keyUp(key('Control'));
    expect(m.open).toBe(true);
  });

  it.each([
    ['G narrows to the G labels', ['G'], { prefix: 'G', open: true, act: null }],
    ['G then D acts on GD', ['G', 'D'], { prefix: '', open: false, act: 'GD' }],
    ['K 0 1 acts on K01', ['K', '0', '1'], { prefix: '', open: false, act: 'K01' }],
    ['a miss clears the prefix and stays open', ['G', 'Z'], { prefix: '', open: true, act: null }],
    ['a disabled exact match clears and stays open', ['S'], { prefix: '', open: true, act: null }],
    ['an exact match wins over longer labels', ['E'], { prefix: '', open: false, act: 'E' }],
    ['Enter acts on ENTER', ['Enter'], { prefix: '', open: false, act: 'ENTER' }],
    ['Backspace shortens the prefix', ['G', 'Backspace'], { prefix: '', open: true, act: null }],
    ['Escape closes', ['G', 'Escape'], { prefix: '', open: false, act: null }],
  ])('%s', (_n, keys, expected) => {
    const m = machine(tips);
    tapCtrl(m);
    let acted: string | null = null;
    for (const k of keys) {
      const d = m.keyDown(key(k));
      expect(d.kind).not.toBe('pass');
      if (d.kind === 'act') acted = d.tip.target;
    }
    expect({ prefix: m.prefix, open: m.open, act: acted }).toEqual(expected);
  });

  it.each([
    ['Tab', key('Tab')],
    ['Alt+X', key('X', { altKey: true })],
    ['a composing key', key('Process', { keyCode: 229 })],
  ])('%s closes the layer and passes the key through', (_n, k) => {
    const m = machine(tips);
    tapCtrl(m);
    expect(m.keyDown(k).kind).toBe('pass');
    expect(m.open).toBe(false);
  });

  it('takes an auto-repeat without acting', () => {
    const m = machine(tips);
    tapCtrl(m);
    expect(m.keyDown(key('W', { repeat: true })).kind).toBe('taken');
    expect(m.open).toBe(true);
  });

  it('closes on a pointer press and on focus loss', () => {
    const m = machine(tips);
    tapCtrl(m);
    m.pointerDown();
    expect(m.open).toBe(false);
    tapCtrl(m);
    m.blur();
    expect(m.open).toBe(false);
  });

  it('shows only tips that begin with the prefix, and the help line follows the prefix', () => {
    expect(visibleTips(tips, 'G').map((t) => t.key)).toEqual(['GD', 'GT', 'GS']);
    expect(helpLine('')).toBe('표시된 키로 실행 · K01은 K → 0 → 1 · Esc / Ctrl: 닫기 · 회색: 사용 불가');
    expect(helpLine('G')).toBe('G 다음 키를 누르세요 · Esc / Ctrl: 닫기 · 회색: 사용 불가');
  });
});
