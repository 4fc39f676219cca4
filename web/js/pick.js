// Picking one of a chart's points, which come in order of their first member
// (frequency, time): the one nearest a value, and where the reading keys move
// the pick. Nothing here touches the page, so it also runs under node.

// Index of the point whose first member is nearest to v; -1 for no points.
export function nearestIndex(points, v) {
  if (!points.length) return -1;
  let lo = 0;
  let hi = points.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (points[mid][0] < v) lo = mid;
    else hi = mid;
  }
  return Math.abs(points[lo][0] - v) <= Math.abs(points[hi][0] - v) ? lo : hi;
}

// Where a key moves the pick from index i among n points: the arrows by
// `step`, Page Up and Page Down by `page`, Home and End to the ends, never
// past them; null for any other key.
export function pickAfterKey(key, i, n, step, page) {
  let to;
  switch (key) {
    case 'ArrowLeft':
      to = i - step;
      break;
    case 'ArrowRight':
      to = i + step;
      break;
    case 'PageDown':
      to = i - page;
      break;
    case 'PageUp':
      to = i + page;
      break;
    case 'Home':
      to = 0;
      break;
    case 'End':
      to = n - 1;
      break;
    default:
      return null;
  }
  return Math.max(0, Math.min(n - 1, to));
}
