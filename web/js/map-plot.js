// A map on a canvas seen from above, north up, in a local projection around
// the station: range rings around it, a scale bar, a north arrow and labels
// that hide no mark. Zoom by wheel, pinch or buttons, pan by dragging; the
// point nearest the pointer (or the one picked with the arrow keys) is read
// out. Optional map tiles lie underneath (flight-tiles.js). The flight's
// track (flight-plot.js) and the station's overview (overview-plot.js) draw
// on it.
import { TRACK_COLORS, clearedContext, cssColors, drawSoon } from './canvas.js';
import { EARTH_RADIUS_KM, destination, distanceKm, formatSpan, makeProjection, roundDown125 } from './flight-data.js';
import { TileLayer } from './flight-tiles.js';
import { pickAfterKey } from './pick.js';

const PICK_RADIUS = { mouse: 40, pen: 40, touch: 56 };
const MIN_EXTENT_M = 2000;
const MAX_SCALE = 4; // screen pixels per metre: closer than any tile shows
const MIN_SCALE = 1e-5; // a whole hemisphere
const ZOOM_STEP = 1.6;
const RING_POINTS = 96;
const COLORS = {
  ...TRACK_COLORS,
  station: ['--fv-station', '#1c1f24'],
  ring: ['--fv-ring', 'rgba(80,90,100,0.45)'],
  text: ['--fv-text', '#1c1f24'],
  halo: ['--fv-halo', 'rgba(255,255,255,0.85)'],
};

export class MapPlot {
  // tiles: the element the tile images go into; attribution: where the
  // tiles' attribution is shown; readout: the read-out line. A subclass
  // sets items (the points that can be picked, {p: [t, lat, lon, alt], x,
  // y}), station and proj, and draws in drawContent(); colors may add to
  // the table of colours.
  constructor({ canvas, tiles, attribution, readout, colors }) {
    Object.assign(this, { canvas, readout });
    this.colors = { ...COLORS, ...colors };
    this.items = [];
    this.station = null;
    this.proj = null;
    this.view = null;
    this.moved = false;
    this.sel = -1;
    this.tiles = new TileLayer(tiles, attribution);
    this.pointers = new Map();
    this.frame = 0;
    new ResizeObserver(() => this.resized()).observe(canvas);
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => this.redraw());
    canvas.addEventListener('pointerdown', (e) => this.down(e));
    canvas.addEventListener('pointermove', (e) => this.move(e));
    canvas.addEventListener('pointerup', (e) => this.up(e));
    canvas.addEventListener('pointercancel', (e) => this.pointers.delete(e.pointerId));
    canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    canvas.addEventListener('keydown', (e) => this.key(e));
  }

  // The places the whole view shows: every item and the station.
  fitPoints() {
    const points = this.items.map((i) => [i.x, i.y]);
    if (this.stationXY) points.push(this.stationXY);
    return points;
  }

  // The point an arrow key picks first.
  defaultPick() {
    return this.items.length - 1;
  }

  // A tap or a click without moving: picks the nearest point.
  tapped(x, y, radius) {
    this.pickAt(x, y, radius);
  }

  // The place the view is centred on in a new projection: the station, else
  // the mean latitude of the points.
  static projectionFor(station, points) {
    const lats = points.map((p) => p[1]);
    const lat0 = station ? station.lat : lats.length ? lats.reduce((a, b) => a + b) / lats.length : 0;
    return makeProjection(lat0);
  }

  setTiles(template, attribution) {
    this.tiles.set(template, attribution);
    this.redraw();
  }

  size() {
    return { w: this.canvas.clientWidth, h: this.canvas.clientHeight };
  }

  // The view that shows everything fitPoints() gives.
  fit() {
    const { w, h } = this.size();
    const points = this.fitPoints();
    const xs = points.map((p) => p[0]);
    const ys = points.map((p) => p[1]);
    if (!xs.length || w <= 0 || h <= 0) return null;
    const x0 = Math.min(...xs);
    const x1 = Math.max(...xs);
    const y0 = Math.min(...ys);
    const y1 = Math.max(...ys);
    const dx = Math.max(x1 - x0, MIN_EXTENT_M);
    const dy = Math.max(y1 - y0, MIN_EXTENT_M);
    // Room at the sides for the markers' labels and the zoom buttons, less
    // on a phone.
    const s = Math.min((w - Math.min(130, w * 0.2)) / dx, (h - Math.min(70, h * 0.15)) / dy, MAX_SCALE);
    return { cx: (x0 + x1) / 2, cy: (y0 + y1) / 2, s: Math.max(MIN_SCALE, s) };
  }

  reset() {
    this.moved = false;
    this.view = this.fit();
    this.redraw();
  }

  resized() {
    if (!this.moved) this.view = this.fit();
    this.redraw();
  }

  toScreen(x, y) {
    const { w, h } = this.size();
    const v = this.view;
    return [w / 2 + (x - v.cx) * v.s, h / 2 - (y - v.cy) * v.s];
  }

  fromScreen(sx, sy) {
    const { w, h } = this.size();
    const v = this.view;
    return [v.cx + (sx - w / 2) / v.s, v.cy - (sy - h / 2) / v.s];
  }

  // Zoom by `f` keeping the point under (sx, sy) in place (the centre when
  // not given).
  zoomBy(f, sx, sy) {
    if (!this.view) return;
    const { w, h } = this.size();
    const px = sx ?? w / 2;
    const py = sy ?? h / 2;
    const [wx, wy] = this.fromScreen(px, py);
    const s = Math.max(MIN_SCALE, Math.min(MAX_SCALE, this.view.s * f));
    this.view = { cx: wx - (px - w / 2) / s, cy: wy + (py - h / 2) / s, s };
    this.moved = true;
    this.redraw();
  }

  panBy(dx, dy) {
    if (!this.view || (!dx && !dy)) return;
    const v = this.view;
    this.view = { cx: v.cx - dx / v.s, cy: v.cy + dy / v.s, s: v.s };
    this.moved = true;
    this.redraw();
  }

  local(e) {
    const r = this.canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  down(e) {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    this.canvas.setPointerCapture(e.pointerId);
    const [x, y] = this.local(e);
    this.pointers.set(e.pointerId, { x, y, x0: x, y0: y });
    this.dragged = this.pointers.size > 1;
  }

  move(e) {
    const [x, y] = this.local(e);
    const p = this.pointers.get(e.pointerId);
    if (!p) {
      if (e.pointerType === 'mouse') this.pickAt(x, y, PICK_RADIUS.mouse);
      return;
    }
    if (this.pointers.size === 2) {
      // Pinch: the distance between the fingers zooms, their midpoint pans.
      const [a, b] = [...this.pointers.values()];
      const before = { d: Math.hypot(a.x - b.x, a.y - b.y), mx: (a.x + b.x) / 2, my: (a.y + b.y) / 2 };
      p.x = x;
      p.y = y;
      const after = { d: Math.hypot(a.x - b.x, a.y - b.y), mx: (a.x + b.x) / 2, my: (a.y + b.y) / 2 };
      if (before.d > 0 && after.d > 0) this.zoomBy(after.d / before.d, after.mx, after.my);
      this.panBy(after.mx - before.mx, after.my - before.my);
      this.dragged = true;
      return;
    }
    const dx = x - p.x;
    const dy = y - p.y;
    p.x = x;
    p.y = y;
    if (!this.dragged && Math.hypot(x - p.x0, y - p.y0) < 5) return;
    if (!this.dragged) {
      this.dragged = true;
      this.panBy(x - p.x0, y - p.y0);
      return;
    }
    this.panBy(dx, dy);
  }

  up(e) {
    const p = this.pointers.get(e.pointerId);
    this.pointers.delete(e.pointerId);
    if (!p || this.dragged || this.pointers.size) return;
    // A tap (or a click without moving) picks the nearest point.
    this.tapped(p.x, p.y, PICK_RADIUS[e.pointerType] || PICK_RADIUS.mouse);
  }

  wheel(e) {
    if (!this.view) return;
    e.preventDefault();
    const [x, y] = this.local(e);
    const dy = e.deltaMode === 1 ? e.deltaY * 40 : e.deltaY;
    this.zoomBy(Math.exp(-dy * 0.002), x, y);
  }

  key(e) {
    const n = this.items.length;
    const pan = 60;
    if (e.shiftKey && e.key.startsWith('Arrow')) {
      const d = { ArrowLeft: [pan, 0], ArrowRight: [-pan, 0], ArrowUp: [0, pan], ArrowDown: [0, -pan] }[e.key];
      this.panBy(...d);
      e.preventDefault();
      return;
    }
    switch (e.key) {
      case '+':
      case '=':
        return this.zoomBy(ZOOM_STEP);
      case '-':
      case '_':
        return this.zoomBy(1 / ZOOM_STEP);
      case '0':
        return this.reset();
    }
    if (e.key === 'Enter' && this.sel >= 0 && this.entered) {
      e.preventDefault();
      this.entered(this.sel);
      return;
    }
    // Nothing picked yet, an arrow picks the point defaultPick() names.
    const from = this.sel < 0 ? (n ? this.defaultPick() : -1) : this.sel;
    const big = Math.max(1, Math.round(n / 40));
    const i = pickAfterKey(e.key, from, n, this.sel >= 0 ? 1 : 0, big);
    if (i === null) return;
    e.preventDefault();
    if (n) this.select(i);
  }

  pickAt(sx, sy, radius) {
    if (!this.view || !this.items.length) return;
    let best = -1;
    let bestD = radius * radius;
    this.items.forEach((it, i) => {
      const [x, y] = this.toScreen(it.x, it.y);
      const d = (x - sx) ** 2 + (y - sy) ** 2;
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    });
    if (best >= 0) this.select(best);
  }

  select(i, tell = true) {
    if (i === this.sel) return;
    this.sel = i;
    this.updateReadout();
    this.redraw();
    if (tell && this.onPick) this.onPick(i >= 0 ? this.items[i].p[0] : null);
  }

  redraw() {
    drawSoon(this);
  }

  draw() {
    const { w, h } = this.size();
    const ctx = clearedContext(this.canvas, w, h);
    if (!ctx) return;
    this.tiles.show(this.proj, this.view, w, h);
    if (!this.view) return;
    const col = cssColors(this.canvas, this.colors);
    ctx.font = '12px system-ui, sans-serif';
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    // Labels go on last, each where it hides no mark and no other label.
    this.taken = [[w - 64, 0, w, 150]]; // the zoom buttons
    this.markLabels = [];
    this.ringLabels = [];
    this.drawRings(ctx, col);
    this.drawContent(ctx, col);
    this.drawNorth(ctx, col);
    this.drawScale(ctx, col);
    for (const l of this.markLabels) this.place(ctx, col, l);
    for (const l of this.ringLabels) this.place(ctx, col, l);
  }

  // Keeps labels off the rectangle around a mark.
  occupy(x, y, r) {
    this.taken.push([x - r, y - r, x + r, y + r]);
  }

  // A label for the mark at x, y of radius r: beside it, else above or below.
  labelMark(text, x, y, r, priority) {
    const d = r + 4;
    const spots = [
      [x + d, y - d + 2, 'left'],
      [x + d, y + d - 2, 'left'],
      [x - d, y - d + 2, 'right'],
      [x - d, y + d - 2, 'right'],
      [x, y - d - 6, 'center'],
      [x, y + d + 6, 'center'],
    ];
    this.markLabels.push({ text, spots, priority, mark: [x, y] });
    this.markLabels.sort((a, b) => a.priority - b.priority);
  }

  // Draws the label at its first free spot; none free, it is left out. A
  // mark's label goes nowhere nearer another mark than its own: where marks
  // lie close together, as the last position and the predicted landing on a
  // phone, it would name the wrong one.
  place(ctx, col, { text, spots, mark }) {
    const { w, h } = this.size();
    const tw = ctx.measureText(text).width;
    const gap = ([mx, my], r) => Math.hypot(Math.max(r[0] - mx, 0, mx - r[2]), Math.max(r[1] - my, 0, my - r[3]));
    for (const [x, y, align] of spots) {
      const left = align === 'left' ? x : align === 'right' ? x - tw : x - tw / 2;
      const r = [left - 2, y - 8, left + tw + 2, y + 8];
      if (r[0] < 2 || r[2] > w - 2 || r[1] < 2 || r[3] > h - 2) continue;
      if (this.taken.some((q) => r[0] < q[2] && q[0] < r[2] && r[1] < q[3] && q[1] < r[3])) continue;
      if (mark && this.markLabels.some((l) => gap(l.mark, r) < gap(mark, r))) continue;
      this.taken.push(r);
      this.label(ctx, col, text, x, y, align);
      return;
    }
  }

  // Text with a halo.
  label(ctx, col, text, x, y, align = 'left') {
    ctx.textAlign = align;
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3;
    ctx.strokeStyle = col.halo;
    ctx.strokeText(text, x, y);
    ctx.fillStyle = col.text;
    ctx.fillText(text, x, y);
  }

  // Rings at round distances from the station, as many as the view holds.
  drawRings(ctx, col) {
    const st = this.station;
    if (!st) return;
    const { w, h } = this.size();
    let far = 0;
    for (const [sx, sy] of [
      [0, 0],
      [w, 0],
      [0, h],
      [w, h],
    ]) {
      const [lat, lon] = this.proj.inverse(...this.fromScreen(sx, sy));
      far = Math.max(far, distanceKm(st.lat, st.lon, lat, lon));
    }
    const step = roundDown125(far / 4);
    if (!step) return;
    for (let r = step; r <= far && r <= step * 12; r += step) {
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (let i = 0; i <= RING_POINTS; i++) {
        const [lat, lon] = destination(st.lat, st.lon, (360 * i) / RING_POINTS, r);
        const [x, y] = this.toScreen(...this.proj.forward(lat, lon));
        if (i) ctx.lineTo(x, y);
        else ctx.moveTo(x, y);
      }
      ctx.strokeStyle = col.ring;
      ctx.stroke();
      // Labelled where the ring is in view and free: north, south, east or
      // west first, then anywhere round the compass.
      const round = Array.from({ length: 36 }, (_, i) => i * 10).filter((b) => b % 90);
      const spots = [0, 180, 90, 270, ...round].map((b) => {
        const [x, y] = this.toScreen(...this.proj.forward(...destination(st.lat, st.lon, b, r)));
        return [x, b > 90 && b < 270 ? y + 10 : y - 10, 'center'];
      });
      this.ringLabels.push({ text: formatSpan(r), spots });
    }
  }

  line(ctx, items, color, width, halo, dash) {
    if (items.length < 2) return;
    ctx.beginPath();
    items.forEach((it, i) => {
      const [x, y] = this.toScreen(it.x, it.y);
      if (i) ctx.lineTo(x, y);
      else ctx.moveTo(x, y);
    });
    ctx.setLineDash([]);
    ctx.lineWidth = width + 3;
    ctx.strokeStyle = halo;
    ctx.stroke();
    ctx.setLineDash(dash || []);
    ctx.lineWidth = width;
    ctx.strokeStyle = color;
    ctx.stroke();
    ctx.setLineDash([]);
  }

  // Keeps labels off the drawn lines: a small square every few pixels along
  // them (inside the view only).
  occupyLine(items) {
    const { w, h } = this.size();
    let prev = null;
    for (const it of items) {
      const p = this.toScreen(it.x, it.y);
      const steps = prev ? Math.min(200, Math.floor(Math.hypot(p[0] - prev[0], p[1] - prev[1]) / 6)) : 0;
      for (let k = 1; k <= steps + 1; k++) {
        const f = steps ? k / (steps + 1) : 1;
        const x = prev ? prev[0] + (p[0] - prev[0]) * f : p[0];
        const y = prev ? prev[1] + (p[1] - prev[1]) * f : p[1];
        if (x < 0 || x > w || y < 0 || y > h) continue;
        const last = this.taken.at(-1);
        if (last && last.line && Math.abs(last[0] + 3 - x) < 5 && Math.abs(last[1] + 3 - y) < 5) continue;
        const r = [x - 3, y - 3, x + 3, y + 3];
        r.line = true;
        this.taken.push(r);
      }
      prev = p;
    }
  }

  // The station's mark, when there is a station.
  drawStation(ctx, col) {
    if (!this.station) return;
    const [x, y] = this.toScreen(...this.proj.forward(this.station.lat, this.station.lon));
    ctx.beginPath();
    ctx.moveTo(x, y - 8);
    ctx.lineTo(x + 7, y + 5);
    ctx.lineTo(x - 7, y + 5);
    this.shape(ctx, col, col.station, 2);
    this.occupy(x, y, 8);
    this.labelMark('station', x, y, 8, 4);
  }

  dot(ctx, x, y, r, fill, stroke, width = 2) {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    if (fill) {
      ctx.fillStyle = fill;
      ctx.fill();
    }
    ctx.lineWidth = width;
    ctx.strokeStyle = stroke;
    ctx.stroke();
  }

  // Closes the path drawn and fills it, outlined in the halo colour.
  shape(ctx, col, fill, width) {
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.lineWidth = width;
    ctx.strokeStyle = col.halo;
    ctx.stroke();
  }

  // A predicted landing: a cross.
  cross(ctx, col, x, y, r = 7) {
    for (const [width, color] of [
      [6, col.halo],
      [3, col.predicted],
    ]) {
      ctx.beginPath();
      ctx.moveTo(x - r, y - r);
      ctx.lineTo(x + r, y + r);
      ctx.moveTo(x + r, y - r);
      ctx.lineTo(x - r, y + r);
      ctx.lineWidth = width;
      ctx.strokeStyle = color;
      ctx.stroke();
    }
  }

  drawNorth(ctx, col) {
    const x = 20;
    const y = 18;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + 6, y + 14);
    ctx.lineTo(x, y + 10);
    ctx.lineTo(x - 6, y + 14);
    ctx.closePath();
    ctx.fillStyle = col.text;
    ctx.lineWidth = 3;
    ctx.strokeStyle = col.halo;
    ctx.stroke();
    ctx.fill();
    this.label(ctx, col, 'N', x, y + 24, 'center');
    this.taken.push([x - 10, y - 4, x + 10, y + 32]);
  }

  // A bar of a round length, about 100 px, measured at the view's centre.
  drawScale(ctx, col) {
    const { w, h } = this.size();
    // A projected metre is cos(lat) / cos(lat0) metres on the ground.
    const [lat] = this.proj.inverse(this.view.cx, this.view.cy);
    const metresPerPx = (Math.cos((lat * Math.PI) / 180) * EARTH_RADIUS_KM * 1000) / (this.proj.k * this.view.s);
    const km = roundDown125((Math.min(120, w / 3) * metresPerPx) / 1000);
    if (!km) return;
    const px = (km * 1000) / metresPerPx;
    const x = 12;
    const y = h - 14;
    ctx.beginPath();
    ctx.moveTo(x, y - 5);
    ctx.lineTo(x, y);
    ctx.lineTo(x + px, y);
    ctx.lineTo(x + px, y - 5);
    ctx.lineWidth = 5;
    ctx.strokeStyle = col.halo;
    ctx.stroke();
    ctx.lineWidth = 2;
    ctx.strokeStyle = col.text;
    ctx.stroke();
    this.label(ctx, col, formatSpan(km), x + px / 2, y - 11, 'center');
    this.taken.push([x - 4, y - 20, x + px + 4, y + 4]);
  }
}
