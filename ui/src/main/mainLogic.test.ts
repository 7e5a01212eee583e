import { describe, expect, it } from 'vitest';
import { isWidgetAddress } from './AppRoot';
import { slotForKey, type SlotKeyEvent } from './slotKeys';
import { slotOptions } from '../slots/SlotSelect';
import { slot } from '../testing/fixtures';

describe('isWidgetAddress', () => {
  it.each([
    ['?overlay=1', true],
    ['?overlay', true],
    ['?overlay=', true],
    ['?a=1&overlay=0', true],
    ['', false],
    ['?over=1', false],
  ])('%s -> %s', (search, widget) => expect(isWidgetAddress(search)).toBe(widget));
});

function keyEvent(over: Partial<SlotKeyEvent> = {}): SlotKeyEvent {
  return {
    key: '3',
    defaultPrevented: false,
    isComposing: false,
    repeat: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    target: null,
    ...over,
  };
}

function fakeElement(matches: boolean, editable: string | null = null) {
  return {
    closest: (sel: string) => {
      if (sel === '[contenteditable]') return editable === null ? null : { getAttribute: () => editable };
      return matches ? {} : null;
    },
  } as unknown as EventTarget;
}

describe('slotForKey', () => {
  const ctx = { view: 'dictation', registered: (n: number) => n === 3, modalOpen: () => false };
  it.each([
    ['a registered slot', keyEvent(), ctx, 3],
    ['an unregistered slot', keyEvent({ key: '2' }), ctx, null],
    ['another view', keyEvent(), { ...ctx, view: 'tasks' }, null],
    ['Shift held', keyEvent({ shiftKey: true }), ctx, null],
    ['Ctrl held', keyEvent({ ctrlKey: true }), ctx, null],
    ['auto-repeat', keyEvent({ repeat: true }), ctx, null],
    ['composition', keyEvent({ isComposing: true }), ctx, null],
    ['default already cancelled', keyEvent({ defaultPrevented: true }), ctx, null],
    ['digit 6', keyEvent({ key: '6' }), { ...ctx, registered: () => true }, null],
    ['inside an editor', keyEvent({ target: fakeElement(true) }), ctx, null],
    ['inside an editable element', keyEvent({ target: fakeElement(false, 'true') }), ctx, null],
    ['inside an element marked not editable', keyEvent({ target: fakeElement(false, 'false') }), ctx, 3],
    ['with a dialog open', keyEvent(), { ...ctx, modalOpen: () => true }, null],
  ])('%s', (_n, e, c, expected) => expect(slotForKey(e, c)).toBe(expected));
});

describe('slotOptions', () => {
  it('lists unregistered slots disabled and names registered ones', () => {
    const slots = [1, 2, 3, 4, 5].map((n) => slot(n, n === 2));
    expect(slotOptions(slots, false)).toEqual([
      { value: 1, label: '슬롯 1 · 미등록', disabled: true },
      { value: 2, label: '슬롯 2 · 대상 필드 2', disabled: false },
      { value: 3, label: '슬롯 3 · 미등록', disabled: true },
      { value: 4, label: '슬롯 4 · 미등록', disabled: true },
      { value: 5, label: '슬롯 5 · 미등록', disabled: true },
    ]);
  });

  it('puts "미배정" first when optional and plain numbers without slots', () => {
    expect(slotOptions(undefined, true).map((o) => o.label)).toEqual(['미배정', '슬롯 1', '슬롯 2', '슬롯 3', '슬롯 4', '슬롯 5']);
  });
});
