// The spectrum chart: level in dB against frequency in MHz on a canvas, with
// grid, labelled axes, numbered peak marks and a cursor that follows the
// pointer (or the arrow keys when the chart has focus).
import { CHART_COLORS, clearedContext, cssColors, drawSoon } from './canvas.js';
import { formatDb, formatMhz, niceTicks } from './data.js';
import { nearestIndex, pickAfterKey } from './pick.js';

const PAD = { left: 52, right: 14, top: 16, bottom: 40 };
const COLORS = {
  ...CHART_COLORS,
  line: ['--chart-line', '#0a6'],
  fill: ['--chart-fill', 'rgba(0,160,100,0.15)'],
  peak: ['--chart-peak', '#d33'],
};

export class SpectrumChart {
  constructor(canvas, readout) {
    this.canvas = canvas;
    this.readout = readout;
    this.points = [];
    this.peaks = [];
    this.cursor = -1;
    this.frame = 0;
    new ResizeObserver(() => this.redraw()).observe(canvas);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => this.redraw());
    canvas.addEventListener('pointermove', (e) => this.pointAt(e));
    canvas.addEventListener('pointerdown', (e) => this.pointAt(e));
    canvas.addEventListener('pointerleave', (e) => {
      if (e.pointerType === 'mouse') this.setCursor(-1);
    });
    canvas.addEventListener('keydown', (e) => this.key(e));
    canvas.addEventListener('blur', () => this.setCursor(-1));
  }

  setData(points, peaks) {
    const keepFreq = this.cursor >= 0 && this.points[this.cursor] ? this.points[this.cursor][0] : null;
    this.points = points;
    this.peaks = peaks;
    this.cursor = keepFreq !== null && points.length ? nearestIndex(points, keepFreq) : -1;
    this.updateReadout();
    this.redraw();
  }

  redraw() {
    drawSoon(this);
  }

  // The frequency and level ranges shown.
  ranges() {
    const all = this.points.length ? this.points : this.peaks;
    let f0 = Infinity;
    let f1 = -Infinity;
    let d0 = Infinity;
    let d1 = -Infinity;
    for (const [f, d] of all) {
      if (f < f0) f0 = f;
      if (f > f1) f1 = f;
      if (d < d0) d0 = d;
      if (d > d1) d1 = d;
    }
    for (const [f, d] of this.peaks) {
      if (f >= f0 && f <= f1 && d > d1) d1 = d;
    }
    if (f0 === f1) {
      f0 -= 0.05;
      f1 += 0.05;
    }
    const yt = niceTicks(d0 - 2, d1 + 6, 5);
    return { f0, f1, d0: Math.min(d0 - 2, yt[0]), d1: Math.max(d1 + 6, yt[yt.length - 1]) };
  }

  geometry() {
    const w = this.canvas.clientWidth;
    const h = this.canvas.clientHeight;
    return { w, h, x0: PAD.left, x1: w - PAD.right, y0: PAD.top, y1: h - PAD.bottom };
  }

  draw() {
    const g = this.geometry();
    const ctx = clearedContext(this.canvas, g.w, g.h);
    if (!ctx) return;
    const col = cssColors(this.canvas, COLORS);
    ctx.font = '11px system-ui, sans-serif';
    ctx.lineWidth = 1;

    // Axes titles are drawn even without data, so the empty chart reads right.
    ctx.fillStyle = col.text;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    ctx.fillText('Frequency (MHz)', (g.x0 + g.x1) / 2, g.h - 2);
    ctx.save();
    ctx.translate(12, (g.y0 + g.y1) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textBaseline = 'middle';
    ctx.fillText('Level (dB)', 0, 0);
    ctx.restore();
    ctx.strokeStyle = col.grid;
    ctx.strokeRect(g.x0 + 0.5, g.y0 + 0.5, g.x1 - g.x0, g.y1 - g.y0);
    if (!this.points.length && !this.peaks.length) return;

    const r = this.ranges();
    this.view = r;
    const X = (f) => g.x0 + ((f - r.f0) / (r.f1 - r.f0)) * (g.x1 - g.x0);
    const Y = (d) => g.y1 - ((d - r.d0) / (r.d1 - r.d0)) * (g.y1 - g.y0);

    // Grid and tick labels.
    ctx.beginPath();
    ctx.fillStyle = col.text;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (const t of niceTicks(r.d0, r.d1, Math.max(2, Math.floor((g.y1 - g.y0) / 40)))) {
      if (t < r.d0 || t > r.d1) continue;
      const y = Math.round(Y(t)) + 0.5;
      ctx.moveTo(g.x0, y);
      ctx.lineTo(g.x1, y);
      ctx.fillText(String(t), g.x0 - 5, y);
    }
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    const xt = niceTicks(r.f0, r.f1, Math.max(2, Math.floor((g.x1 - g.x0) / 90)));
    const step = xt.length > 1 ? xt[1] - xt[0] : 1;
    const digits = Math.max(0, Math.min(4, -Math.floor(Math.log10(step) + 1e-9)));
    for (const t of xt) {
      if (t < r.f0 || t > r.f1) continue;
      const x = Math.round(X(t)) + 0.5;
      ctx.moveTo(x, g.y0);
      ctx.lineTo(x, g.y1);
      ctx.fillText(t.toFixed(digits), x, g.y1 + 5);
    }
    ctx.strokeStyle = col.grid;
    ctx.stroke();

    // The trace: the strongest level within each pixel column, so that a
    // spectrum of many thousand points keeps its narrow peaks.
    const cols = [];
    for (const [f, d] of this.points) {
      const x = Math.round(X(f));
      const last = cols[cols.length - 1];
      if (last && last[0] === x) {
        if (d > last[1]) last[1] = d;
      } else cols.push([x, d]);
    }
    if (cols.length) {
      ctx.save();
      ctx.beginPath();
      ctx.rect(g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0);
      ctx.clip();
      ctx.beginPath();
      cols.forEach(([x, d], i) => (i ? ctx.lineTo(x, Y(d)) : ctx.moveTo(x, Y(d))));
      if (cols.length === 1) ctx.lineTo(cols[0][0] + 1, Y(cols[0][1]));
      ctx.strokeStyle = col.line;
      ctx.lineWidth = 1.5;
      ctx.stroke();
      ctx.lineTo(cols[cols.length - 1][0], g.y1);
      ctx.lineTo(cols[0][0], g.y1);
      ctx.closePath();
      ctx.fillStyle = col.fill;
      ctx.fill();
      ctx.restore();
    }

    // Peaks: a numbered triangle above each, matching the list below, and
    // above the trace under it too: the live trace may stand higher than
    // the level the peak list gives.
    ctx.fillStyle = col.peak;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    this.peaks.forEach(([f, d], i) => {
      if (f < r.f0 || f > r.f1) return;
      const x = X(f);
      const top = cols.reduce((m, [cx, cd]) => (Math.abs(cx - x) <= 4 ? Math.max(m, cd) : m), d);
      const y = Math.max(g.y0 + 14, Y(top) - 3);
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x - 4, y - 7);
      ctx.lineTo(x + 4, y - 7);
      ctx.closePath();
      ctx.fill();
      ctx.fillText(String(i + 1), x, y - 8);
    });

    // Cursor.
    if (this.cursor >= 0 && this.points[this.cursor]) {
      const [f, d] = this.points[this.cursor];
      const x = Math.round(X(f)) + 0.5;
      ctx.strokeStyle = col.cursor;
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(x, g.y0);
      ctx.lineTo(x, g.y1);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = col.cursor;
      ctx.beginPath();
      ctx.arc(x, Y(d), 3, 0, 2 * Math.PI);
      ctx.fill();
    }
  }

  pointAt(e) {
    if (!this.points.length || !this.view) return;
    const g = this.geometry();
    const rect = this.canvas.getBoundingClientRect();
    const x = e.clientX - rect.left;
    if (x < g.x0 || x > g.x1) {
      if (e.pointerType === 'mouse') this.setCursor(-1);
      return;
    }
    const f = this.view.f0 + ((x - g.x0) / (g.x1 - g.x0)) * (this.view.f1 - this.view.f0);
    this.setCursor(nearestIndex(this.points, f));
  }

  key(e) {
    const n = this.points.length;
    if (!n) return;
    const big = Math.max(1, Math.round(n / 50));
    const from = this.cursor < 0 ? this.strongest() : this.cursor;
    const i = pickAfterKey(e.key, from, n, e.shiftKey ? big : 1, big);
    if (i === null) return;
    e.preventDefault();
    this.setCursor(i);
  }

  strongest() {
    let best = 0;
    this.points.forEach((p, i) => {
      if (p[1] > this.points[best][1]) best = i;
    });
    return best;
  }

  setCursor(i) {
    if (i === this.cursor) return;
    this.cursor = i;
    this.updateReadout();
    this.redraw();
  }

  updateReadout() {
    const p = this.points[this.cursor];
    if (this.cursor >= 0 && p) {
      this.readout.textContent = `${formatMhz(p[0])} · ${formatDb(p[1])}`;
    } else {
      this.readout.textContent = this.points.length
        ? 'Point at the chart (or focus it and use the arrow keys) to read frequency and level.'
        : '';
    }
  }
}
