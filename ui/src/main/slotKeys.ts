// Whether a key press picks a slot (keys 1 to 5 on the dictation view).
export interface SlotKeyContext {
  view: string;
  registered: (slot: number) => boolean;
  modalOpen: () => boolean;
}

export interface SlotKeyEvent {
  key: string;
  defaultPrevented: boolean;
  isComposing: boolean;
  repeat: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

const EDITING = 'input, textarea, select, [role="combobox"], [role="dialog"]';

export function fromEditingPlace(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as Element;
  if (el.closest(EDITING)) return true;
  const editable = el.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

export function slotForKey(e: SlotKeyEvent, ctx: SlotKeyContext): number | null {
  if (ctx.view !== 'dictation') return null;
  if (e.defaultPrevented || e.isComposing || e.repeat) return null;
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return null;
  if (!/^[1-5]$/.test(e.key)) return null;
  if (fromEditingPlace(e.target) || ctx.modalOpen()) return null;
  const n = Number(e.key);
  return ctx.registered(n) ? n : null;
}
