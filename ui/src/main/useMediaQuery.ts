import { useSyncExternalStore } from 'react';

export function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (changed) => {
      const m = window.matchMedia(query);
      m.addEventListener('change', changed);
      return () => m.removeEventListener('change', changed);
    },
    () => window.matchMedia(query).matches,
  );
}

// Calls `changed` on every crossing of the media condition.
export function watchMedia(query: string, changed: () => void): () => void {
  const m = window.matchMedia(query);
  m.addEventListener('change', changed);
  return () => m.removeEventListener('change', changed);
}
