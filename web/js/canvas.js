// What the page's charts and plots on a canvas do alike: take their colours
// from the style sheet (light or dark), size the canvas to its box at the
// screen's pixel density, and draw at most once an animation frame.

// The colours the drawings share: [custom property, colour without it].
export const CHART_COLORS = {
  text: ['--chart-text', '#555'],
  grid: ['--chart-grid', '#ddd'],
  cursor: ['--chart-cursor', '#333'],
};
// A flight's track, in the plot from above and in the altitude chart alike.
export const TRACK_COLORS = {
  ascent: ['--fv-ascent', '#1f6fd1'],
  descent: ['--fv-descent', '#d9480f'],
  predicted: ['--fv-predicted', '#7b3fb8'],
  burst: ['--fv-burst', '#c62828'],
};

// { name: colour } for a table of { name: [custom property, fallback] }, as
// the style sheet has them for `el` now.
export function cssColors(el, table) {
  const style = getComputedStyle(el);
  const out = {};
  for (const [name, [property, fallback]] of Object.entries(table)) {
    out[name] = style.getPropertyValue(property).trim() || fallback;
  }
  return out;
}

// The canvas's 2D context, cleared, drawing in CSS pixels on a backing store
// of w × h CSS pixels at the device's pixel ratio (sharp on a phone); null
// while the canvas has no size, as when it is hidden.
export function clearedContext(canvas, w, h) {
  if (w <= 0 || h <= 0) return null;
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

// Calls owner.draw() on the next animation frame, once however often it is
// asked for before then (a resize, new data and a pointer move together).
export function drawSoon(owner) {
  if (owner.frame) return;
  owner.frame = requestAnimationFrame(() => {
    owner.frame = 0;
    owner.draw();
  });
}
