// Picking a chart's point under node: the nearest to a value, and the moves
// of the reading keys, which the spectrum chart and the track plot share.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { nearestIndex, pickAfterKey } from '../../web/js/pick.js';

describe('picking a point', () => {
  test('the nearest point, the earlier one on a tie, none among none', () => {
    const pts = [[0], [10], [20], [35]];
    assert.deepEqual([-5, 4, 5, 6, 27, 28, 99].map((v) => nearestIndex(pts, v)), [0, 0, 0, 1, 2, 3, 3]);
    assert.equal(nearestIndex([[7]], 100), 0);
    assert.equal(nearestIndex([], 1), -1);
  });

  test('the reading keys move the pick and stop at the ends; other keys are not theirs', () => {
    // key, from, step, page -> to, among 10 points
    const cases = [
      ['ArrowLeft', 5, 1, 3, 4],
      ['ArrowRight', 5, 1, 3, 6],
      ['ArrowRight', 5, 0, 3, 5],
      ['PageDown', 5, 1, 3, 2],
      ['PageUp', 5, 1, 3, 8],
      ['PageDown', 1, 1, 3, 0],
      ['PageUp', 8, 1, 3, 9],
      ['ArrowRight', 9, 1, 3, 9],
      ['Home', 5, 1, 3, 0],
      ['End', 5, 1, 3, 9],
      ['Enter', 5, 1, 3, null],
      ['a', 5, 1, 3, null],
    ];
    for (const [key, from, step, page, to] of cases) {
      assert.equal(pickAfterKey(key, from, 10, step, page), to, `${key} from ${from}`);
    }
  });
});
