import { describe, expect, it } from 'vitest';
import { sameValue } from './useSnapshot';

describe('sameValue', () => {
  it.each([
    [1, 1, true],
    ['a', 'b', false],
    [null, null, true],
    [null, {}, false],
    [NaN, NaN, true],
    [[1, { a: 'x' }], [1, { a: 'x' }], true],
    [[1, 2], [1, 2, 3], false],
    [{ a: 1, b: [true] }, { a: 1, b: [true] }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1] }, { a: { 0: 1 } }, false],
    [{ color: 'green', reason: 'r' }, { color: 'yellow', reason: 'r' }, false],
  ])('%j vs %j -> %s', (a, b, same) => expect(sameValue(a, b)).toBe(same));
});
