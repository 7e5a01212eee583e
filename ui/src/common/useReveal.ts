import { useEffect, useState } from 'react';

export const REVEAL_FIRST = 120;
export const REVEAL_STEP = 400;

// How many rows of a long list to draw: the first screenfuls at once, the
// rest in steps after the first paint, so a list of thousands appears at
// once and fills in within a few frames. Once a list has been drawn whole it
// stays whole (rows added later appear at once).
export function nextReveal(revealed: number, total: number): number {
  if (revealed >= total) return Number.POSITIVE_INFINITY;
  return revealed + REVEAL_STEP;
}

export function useReveal(total: number): number {
  const [revealed, setRevealed] = useState(REVEAL_FIRST);
  useEffect(() => {
    if (revealed === Number.POSITIVE_INFINITY) return;
    const timer = setTimeout(() => setRevealed((r) => nextReveal(r, total)), 0);
    return () => clearTimeout(timer);
  }, [revealed, total]);
  return Math.min(revealed, total);
}
