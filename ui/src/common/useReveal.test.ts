import { describe, expect, it } from 'vitest';
import { nextReveal, REVEAL_FIRST, REVEAL_STEP } from './useReveal';

describe('long lists drawn in steps', () => {
  it('grows by steps until the whole list is drawn, then stays whole', () => {
    const total = 1000;
    const counts = [REVEAL_FIRST];
    while (counts[counts.length - 1] !== Number.POSITIVE_INFINITY) counts.push(nextReveal(counts[counts.length - 1], total));
    expect(counts.slice(0, 3)).toEqual([REVEAL_FIRST, REVEAL_FIRST + REVEAL_STEP, REVEAL_FIRST + 2 * REVEAL_STEP]);
    expect(counts.length).toBeLessThan(6);
    expect(nextReveal(Number.POSITIVE_INFINITY, total + 50)).toBe(Number.POSITIVE_INFINITY);
  });

  it('draws a short list whole at once', () => {
    expect(nextReveal(REVEAL_FIRST, 10)).toBe(Number.POSITIVE_INFINITY);
  });
});
