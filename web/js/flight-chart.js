// The altitude of a flight over time on a canvas: ascent and descent in the
// track's colours, the burst marked, the prediction dashed down to the
// landing. Pointing at the chart picks the point of that time on the track.
import { CHART_COLORS, TRACK_COLORS, clearedContext, cssColors, drawSoon } from './canvas.js';
import { formatClock, formatMetres, timeTicks } from './flight-data.js';
import { niceTicks } from './data.js';
import { nearestIndex } from './pick.js';

const PAD = { left: 50, right: 16, top: 18, bottom: 28 };
const COLORS = { ...CHART_COLORS, ...TRACK_COLORS, halo: ['--card', '#fff'] };

// The highest the line through `list` (points in time order) comes from time
// t on: at t itself, between the points about it, or at a later point.
function highestFrom(list, t) {
  const i = list.findIndex((p) => p[0] >= t);
  if (i < 0) return list.at(-1)[3];
  let top = list[i][3];
  if (i > 0) {
    const [a, b] = [list[i - 1], list[i]];
    top = a[3] + ((b[3] - a[3]) * (t - a[0])) / (b[0] - a[0]);
  }
  for (const p of list.slice(i)) top = Math.max(top, p[3]);
  return top;
}

export class AltitudeChart {
  constructor(canvas, onPick) {
    this.canvas = canvas;
    this.onPick = onPick;
    this.data = null;
    this.markT = null;
    this.frame = 0;
    new ResizeObserver(() => this.redraw()).observe(canvas);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => this.redraw());
    const pick = (e) => {
      if (!this.scale || !this.onPick) return;
      const x = e.clientX - this.canvas.getBoundingClientRect().left;
      this.onPick(this.scale.t0 + ((x - PAD.left) / this.scale.pw) * (this.scale.t1 - this.scale.t0));
    };
    canvas.addEventListener('pointermove', (e) => e.pointerType === 'mouse' && pick(e));
    canvas.addEventListener('pointerdown', pick);
  }

  setFlight(data) {
    this.data = data;
    this.redraw();
  }

  mark(t) {
    this.markT = t;
    this.redraw();
  }

  redraw() {
    drawSoon(this);
  }

  draw() {
    const w = this.canvas.clientWidth;
    const h = this.canvas.clientHeight;
    const ctx = clearedContext(this.canvas, w, h);
    if (!ctx) return;
    this.scale = null;
    const d = this.data;
    if (!d || !d.points.length) return;
    const col = cssColors(this.canvas, COLORS);
    const pts = d.points;
    const path = d.prediction ? [pts.at(-1), ...d.prediction.path.filter((p) => p[0] > pts.at(-1)[0])] : [];
    if (d.prediction && path.at(-1)[0] !== d.prediction.landing.t) {
      const l = d.prediction.landing;
      path.push([l.t, l.lat, l.lon, l.alt]);
    }
    const t0 = pts[0][0];
    const t1 = Math.max(pts.at(-1)[0], path.length ? path.at(-1)[0] : -Infinity, t0 + 60);
    let top = 0;
    for (const p of pts) top = Math.max(top, p[3]);
    // The altitude axis ends on the first tick above the highest point.
    let yt = niceTicks(0, top / 1000, Math.max(2, Math.floor((h - PAD.top - PAD.bottom) / 36)));
    const ystep = yt.length > 1 ? yt[1] - yt[0] : 1;
    if (yt.at(-1) * 1000 < top) yt = [...yt, Number((yt.at(-1) + ystep).toPrecision(12))];
    const a1 = yt.at(-1) * 1000 || 1000;
    const pw = w - PAD.left - PAD.right;
    const ph = h - PAD.top - PAD.bottom;
    const X = (t) => PAD.left + ((t - t0) / (t1 - t0)) * pw;
    const Y = (a) => PAD.top + ph - (Math.max(0, a) / a1) * ph;
    this.scale = { t0, t1, pw };

    ctx.font = '11px system-ui, sans-serif';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.fillStyle = col.text;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (const km of yt) {
      const y = Math.round(Y(km * 1000)) + 0.5;
      ctx.moveTo(PAD.left, y);
      ctx.lineTo(w - PAD.right, y);
      ctx.fillText(`${km} km`, PAD.left - 6, y);
    }
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    for (const t of timeTicks(t0, t1, Math.max(2, Math.floor(pw / 80)))) {
      const x = Math.round(X(t)) + 0.5;
      ctx.moveTo(x, PAD.top);
      ctx.lineTo(x, PAD.top + ph);
      ctx.fillText(formatClock(t).slice(0, 5), x, PAD.top + ph + 6);
    }
    ctx.strokeStyle = col.grid;
    ctx.stroke();

    let peak = 0;
    pts.forEach((p, i) => {
      if (p[3] > pts[peak][3]) peak = i;
    });
    const line = (list, color, width, dash) => {
      if (list.length < 2) return;
      ctx.beginPath();
      list.forEach((p, i) => (i ? ctx.lineTo(X(p[0]), Y(p[3])) : ctx.moveTo(X(p[0]), Y(p[3]))));
      ctx.setLineDash(dash || []);
      ctx.lineWidth = width;
      ctx.strokeStyle = color;
      ctx.lineJoin = 'round';
      ctx.stroke();
      ctx.setLineDash([]);
    };
    line(pts.slice(0, peak + 1), col.ascent, 2.5);
    line(pts.slice(peak), col.descent, 2.5);
    line(path, col.predicted, 2, [6, 5]);

    // Labels keep a rim of the card's colour, clear of the grid lines.
    const label = (text, x, y, align) => {
      ctx.textAlign = align;
      ctx.lineWidth = 3;
      ctx.strokeStyle = col.halo;
      ctx.strokeText(text, x, y);
      ctx.fillStyle = col.text;
      ctx.fillText(text, x, y);
    };
    ctx.textBaseline = 'middle';
    if (d.burst) {
      const x = X(d.burst.t);
      const y = Y(d.burst.alt);
      ctx.beginPath();
      ctx.arc(x, y, 5, 0, 2 * Math.PI);
      ctx.fillStyle = col.burst;
      ctx.fill();
      const left = x > w - 150;
      label(`burst ${formatMetres(d.burst.alt)}`, x + (left ? -9 : 9), Math.max(PAD.top + 4, y - 2), left ? 'right' : 'left');
    }
    if (path.length) {
      const l = d.prediction.landing;
      const x = X(l.t);
      const y = Y(l.alt);
      ctx.beginPath();
      ctx.moveTo(x - 5, y - 5);
      ctx.lineTo(x + 5, y + 5);
      ctx.moveTo(x + 5, y - 5);
      ctx.lineTo(x - 5, y + 5);
      ctx.lineWidth = 2.5;
      ctx.strokeStyle = col.predicted;
      ctx.stroke();
      // Its label ends over the cross, raised above the line that comes down
      // to it, however steep the fall looks at this width.
      const from = x + 6 - ctx.measureText('landing').width;
      const above = Y(highestFrom([...pts, ...path.slice(1)], t0 + ((from - PAD.left) / pw) * (t1 - t0)));
      label('landing', x + 6, Math.max(PAD.top + 6, Math.min(y - 12, above - 9)), 'right');
    }
    if (this.markT !== null) {
      const all = [...pts, ...path.slice(1)];
      const p = all[nearestIndex(all, this.markT)];
      const x = Math.round(X(p[0])) + 0.5;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(x, PAD.top);
      ctx.lineTo(x, PAD.top + ph);
      ctx.lineWidth = 1;
      ctx.strokeStyle = col.cursor;
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.beginPath();
      ctx.arc(x, Y(p[3]), 4, 0, 2 * Math.PI);
      ctx.fillStyle = col.cursor;
      ctx.fill();
    }
  }
}
