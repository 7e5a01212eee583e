import { createContext, useContext, useRef, useSyncExternalStore } from 'react';
import type { StateSnapshot } from '../protocol';
import type { DesktopStateStore } from './store';

export const StoreContext = createContext<DesktopStateStore | null>(null);

export function useStore(): DesktopStateStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('StoreContext missing');
  return store;
}

// Structural equality for the small slices views select (texts, numbers,
// a few short lists); never used on the document's big lists.
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => sameValue(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// Reads one slice of the latest snapshot. A view redraws only when its slice
// changes, so a large document arriving in every "state" event costs only the
// selection, not a redraw of the whole page.
// A paused view (a hidden tab) keeps what it last showed and catches up when
// it is shown again.
export function useSnapshotSelector<T>(
  select: (s: StateSnapshot) => T,
  equal: (a: T, b: T) => boolean = sameValue,
  paused = false,
): T | null {
  const store = useStore();
  const memo = useRef<{ snap: StateSnapshot | null; value: T | null } | null>(null);
  const get = (): T | null => {
    const snap = store.getState();
    const held = memo.current;
    if (held && (held.snap === snap || (paused && held.value !== null))) return held.value;
    const value = snap ? select(snap) : null;
    if (held && held.value !== null && value !== null && equal(held.value, value)) {
      memo.current = { snap, value: held.value };
      return held.value;
    }
    memo.current = { snap, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, get);
}
