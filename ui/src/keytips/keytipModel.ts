// The key-tip layer's decisions, kept apart from the DOM so they can be
// checked directly: which label each control gets, how a typed prefix
// narrows the labels, and what a key press or release does.

export interface TipSource {
  // `data-keytip` of the control itself, of the first element inside it that
  // has one, and (check boxes only) of its check-box wrapper.
  own?: string | null;
  nested?: string | null;
  wrapper?: string | null;
}

export interface Tip<T = unknown> {
  key: string;
  name: string;
  target: T;
  x: number;
  y: number;
  disabled: boolean;
}

function wanted(s: TipSource): string | null {
  const v = s.own || s.nested || s.wrapper || '';
  const label = v.trim().toUpperCase();
  return label === '' ? null : label;
}

// Chosen labels first come, first served in document order; a control without
// one, or whose label an earlier control took, gets the next free "K01",
// "K02", ... counting from 1 in every collection.
export function assignLabels(sources: TipSource[]): string[] {
  const taken = new Set<string>();
  let counter = 0;
  const nextNumbered = () => {
    let label: string;
    do {
      counter += 1;
      label = `K${String(counter).padStart(2, '0')}`;
    } while (taken.has(label));
    return label;
  };
  return sources.map((s) => {
    let label = wanted(s);
    if (label === null || taken.has(label)) label = nextNumbered();
    taken.add(label);
    return label;
  });
}

export function tipPosition(
  rect: { left: number; top: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));
  return {
    x: clamp(rect.left + 4, 2, viewport.width - 54),
    y: clamp(rect.top - 8, 2, viewport.height - 24),
  };
}

export function visibleTips<T>(tips: Tip<T>[], prefix: string): Tip<T>[] {
  return tips.filter((t) => t.key.startsWith(prefix));
}

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
  keyCode?: number;
}

// Letters and main-row digits come from the physical key so the tips work
// the same with the Korean layout switched on.
export function keySymbol(e: Pick<KeyLike, 'key' | 'code'>): string {
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(e.code);
  if (digit) return digit[1]!;
  if (e.key === 'Enter') return 'ENTER';
  return e.key.toUpperCase();
}

export function tipLabelText(key: string): string {
  return key === 'ENTER' ? 'Enter' : key;
}

export const HELP_TAIL = ' · Esc / Ctrl: 닫기 · 회색: 사용 불가';

export function helpLine(prefix: string): string {
  return (prefix === '' ? '표시된 키로 실행 · K01은 K → 0 → 1' : `${prefix} 다음 키를 누르세요`) + HELP_TAIL;
}

export type KeyDecision<T> =
  // Not the layer's business: let the key through.
  | { kind: 'pass' }
  // The layer took the key (its default and every other handler are stopped).
  | { kind: 'taken' }
  | { kind: 'act'; tip: Tip<T> };

export interface KeyTipEnv<T> {
  collect(): Tip<T>[];
  // True while something else needs the bare Ctrl key (shortcut recording).
  blocked(): boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

// State of the layer: open or closed, the typed prefix, the tips last
// collected, whether a bare Ctrl press is in progress and whether an input
// method is composing. Every change calls `changed` so the view redraws.
export class KeyTipMachine<T = unknown> {
  open = false;
  prefix = '';
  tips: Tip<T>[] = [];
  armed = false;
  composing = false;

  constructor(
    private readonly env: KeyTipEnv<T>,
    private readonly changed: () => void = () => {},
  ) {}

  close(): void {
    if (!this.open && this.prefix === '') return;
    this.open = false;
    this.prefix = '';
    this.tips = [];
    this.changed();
  }

  private openNow(): void {
    this.open = true;
    this.prefix = '';
    this.tips = this.env.collect();
    this.changed();
  }

  refresh(): void {
    if (!this.open) return;
    this.tips = this.env.collect();
    this.changed();
  }

  keyDown(e: KeyLike): KeyDecision<T> {
    if (e.key === 'Control') {
      if (!e.repeat) this.armed = !e.altKey && !e.shiftKey && !e.metaKey && !this.composing && !e.isComposing;
      return { kind: 'pass' };
    }
    this.armed = false;
    if (!this.open) return { kind: 'pass' };

    if (this.composing || e.isComposing || e.keyCode === 229) {
      this.close();
      return { kind: 'pass' };
    }
    if (e.ctrlKey || e.altKey || e.metaKey) {
      this.close();
      return { kind: 'pass' };
    }
    if (e.key === 'Tab') {
      this.close();
      return { kind: 'pass' };
    }
    if (e.repeat) return { kind: 'taken' };
    if (e.key === 'Escape') {
      this.close();
      return { kind: 'taken' };
    }
    if (e.key === 'Backspace') {
      this.prefix = this.prefix.slice(0, -1);
      this.changed();
      return { kind: 'taken' };
    }
    // A bare Shift or lock key spells nothing; it must not wipe the prefix.
    if (MODIFIER_KEYS.has(e.key)) return { kind: 'taken' };

    this.tips = this.env.collect();
    const candidate = this.prefix + keySymbol(e);
    const matching = visibleTips(this.tips, candidate);
    if (matching.length === 0) {
      this.prefix = '';
      this.changed();
      return { kind: 'taken' };
    }
    const exact = matching.find((t) => t.key === candidate);
    if (exact) {
      if (exact.disabled) {
        this.prefix = '';
        this.changed();
        return { kind: 'taken' };
      }
      this.close();
      return { kind: 'act', tip: exact };
    }
    this.prefix = candidate;
    this.changed();
    return { kind: 'taken' };
  }

  keyUp(e: Pick<KeyLike, 'key'>): void {
    if (e.key !== 'Control') return;
    const armed = this.armed;
    this.armed = false;
    if (!armed || this.composing || this.env.blocked()) return;
    if (this.open) this.close();
    else this.openNow();
  }

  pointerDown(): void {
    this.close();
  }

  blur(): void {
    this.armed = false;
    this.close();
  }

  compositionStart(): void {
    this.composing = true;
    this.armed = false;
    this.close();
  }

  compositionEnd(): void {
    this.composing = false;
  }
}
