// The track plot: a sonde's flight seen from above on a canvas, north up, in
// a local projection around the track and the station. Range rings around
// the station, a scale bar, ascent and descent in two colours, the predicted
// path dashed to a cross where it lands. Zoom by wheel, pinch or buttons,
// pan by dragging; the point nearest the pointer (or the one picked with the
// arrow keys) is read out. Optional map tiles lie underneath (flight-tiles.js).
import { TRACK_COLORS, clearedContext, cssColors, drawSoon } from './canvas.js';
import {
  EARTH_RADIUS_KM,
  destination,
  distanceKm,
  formatClock,
  formatKm,
  formatMetres,
  formatSpan,
  makeProjection,
  roundDown125,
} from './flight-data.js';
import { TileLayer } from './flight-tiles.js';
import { nearestIndex, pickAfterKey } from './pick.js';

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

export class TrackPlot {
  // tiles: the element the tile images go into; attribution: where the
  // tiles' attribution is shown; readout: the read-out line; onPick(t): a
  // point was picked.
  constructor({ canvas, tiles, attribution, readout, onPick }) {
    Object.assign(this, { canvas, readout, onPick });
    this.data = null;
    this.serial = null;
    this.items = [];
    this.peak = -1;
    this.view = null;
    this.moved = false;
    this.sel = -1;
    this.live = false;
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
    this.updateReadout();
  }

  // A new answer for the flight. The projection and, once the reader has
  // zoomed or panned, the view stay as they are while the same sonde
  // refreshes; otherwise the view follows the track as it grows.
  setFlight(data, live) {
    const pickedT = this.sel >= 0 ? this.items[this.sel].p[0] : null;
    if (data.serial !== this.serial) {
      this.serial = data.serial;
      this.proj = null;
      this.moved = false;
      this.sel = -1;
    }
    this.data = data;
    this.live = live;
    if (!this.proj) {
      const lats = data.points.map((p) => p[1]);
      const lat0 = data.station ? data.station.lat : lats.length ? lats.reduce((a, b) => a + b) / lats.length : 0;
      this.proj = makeProjection(lat0);
    }
    const at = (p, predicted) => {
      const [x, y] = this.proj.forward(p[1], p[2]);
      return { p, x, y, predicted };
    };
    this.items = data.points.map((p) => at(p, false));
    this.peak = -1;
    data.points.forEach((p, i) => {
      if (this.peak < 0 || p[3] > data.points[this.peak][3]) this.peak = i;
    });
    this.pathItems = [];
    if (data.prediction) {
      const last = data.points.at(-1);
      const lastT = last ? last[0] : -Infinity;
      this.pathItems = data.prediction.path.filter((p) => p[0] > lastT).map((p) => at(p, true));
      const l = data.prediction.landing;
      const lp = this.pathItems.at(-1);
      if (!lp || lp.p[0] !== l.t) this.pathItems.push(at([l.t, l.lat, l.lon, l.alt], true));
      this.items.push(...this.pathItems);
    }
    this.stationXY = data.station ? this.proj.forward(data.station.lat, data.station.lon) : null;
    this.sel = pickedT === null ? -1 : this.indexNear(pickedT);
    if (!this.moved) this.view = this.fit();
    this.updateReadout();
    this.redraw();
  }

  clear() {
    this.data = null;
    this.serial = null;
    this.items = [];
    this.pathItems = [];
    this.view = null;
    this.sel = -1;
    this.updateReadout();
    this.redraw();
  }

  setTiles(template, attribution) {
    this.tiles.set(template, attribution);
    this.redraw();
  }

  size() {
    return { w: this.canvas.clientWidth, h: this.canvas.clientHeight };
  }

  // The view that shows the whole track, the station and the prediction.
  fit() {
    const { w, h } = this.size();
    const xs = this.items.map((i) => i.x);
    const ys = this.items.map((i) => i.y);
    if (this.stationXY) {
      xs.push(this.stationXY[0]);
      ys.push(this.stationXY[1]);
    }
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
    this.pickAt(p.x, p.y, PICK_RADIUS[e.pointerType] || PICK_RADIUS.mouse);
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
    // Nothing picked yet, an arrow picks the last point heard.
    const from = this.sel < 0 ? (n ? this.data.points.length - 1 : -1) : this.sel;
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

  indexNear(t) {
    return nearestIndex(
      this.items.map((i) => i.p),
      t,
    );
  }

  // Pick the point nearest in time (from the altitude chart).
  selectTime(t) {
    if (this.items.length) this.select(this.indexNear(t), false);
  }

  select(i, tell = true) {
    if (i === this.sel) return;
    this.sel = i;
    this.updateReadout();
    this.redraw();
    if (tell && this.onPick) this.onPick(i >= 0 ? this.items[i].p[0] : null);
  }

  updateReadout() {
    const it = this.items[this.sel];
    if (!it) {
      this.readout.textContent = this.items.length
        ? 'Point at or tap the track (or focus the plot and use the arrow keys) to read time, altitude and range.'
        : '';
      return;
    }
    const [t, lat, lon, alt] = it.p;
    const parts = [formatClock(t), formatMetres(alt)];
    const st = this.data.station;
    if (st) parts.push(`${formatKm(distanceKm(st.lat, st.lon, lat, lon))} from the station`);
    this.readout.textContent = `${it.predicted ? 'Predicted: ' : ''}${parts.join(' · ')}`;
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
    const col = cssColors(this.canvas, COLORS);
    ctx.font = '12px system-ui, sans-serif';
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    // Labels go on last, each where it hides no mark and no other label.
    this.taken = [[w - 64, 0, w, 150]]; // the zoom buttons
    this.markLabels = [];
    this.ringLabels = [];
    this.drawRings(ctx, col);
    this.drawTrack(ctx, col);
    this.drawMarkers(ctx, col);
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
    const st = this.data && this.data.station;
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

  drawTrack(ctx, col) {
    const track = this.items.slice(0, this.data.points.length);
    if (this.peak >= 0) {
      this.line(ctx, track.slice(0, this.peak + 1), col.ascent, 3, col.halo);
      this.line(ctx, track.slice(this.peak), col.descent, 3, col.halo);
    }
    if (this.pathItems.length && track.length) {
      this.line(ctx, [track.at(-1), ...this.pathItems], col.predicted, 2.5, col.halo, [7, 6]);
    }
    this.occupyLine(this.items);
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

  drawMarkers(ctx, col) {
    const d = this.data;
    const at = (lat, lon) => this.toScreen(...this.proj.forward(lat, lon));
    const dot = (x, y, r, fill, stroke, width = 2) => {
      ctx.beginPath();
      ctx.arc(x, y, r, 0, 2 * Math.PI);
      if (fill) {
        ctx.fillStyle = fill;
        ctx.fill();
      }
      ctx.lineWidth = width;
      ctx.strokeStyle = stroke;
      ctx.stroke();
    };
    // Closes the path drawn and fills it, outlined in the halo colour.
    const shape = (fill, width) => {
      ctx.closePath();
      ctx.fillStyle = fill;
      ctx.fill();
      ctx.lineWidth = width;
      ctx.strokeStyle = col.halo;
      ctx.stroke();
    };
    if (d.station) {
      const [x, y] = at(d.station.lat, d.station.lon);
      ctx.beginPath();
      ctx.moveTo(x, y - 8);
      ctx.lineTo(x + 7, y + 5);
      ctx.lineTo(x - 7, y + 5);
      shape(col.station, 2);
      this.occupy(x, y, 8);
      this.labelMark('station', x, y, 8, 4);
    }
    const pts = d.points;
    if (pts.length) {
      const [x, y] = at(pts[0][1], pts[0][2]);
      dot(x, y, 5, col.halo, col.ascent, 2.5);
      this.occupy(x, y, 6);
      this.labelMark('first', x, y, 6, 3);
    }
    if (d.burst) {
      const [x, y] = at(d.burst.lat, d.burst.lon);
      ctx.beginPath();
      for (let i = 0; i < 16; i++) {
        const r = i % 2 ? 3.5 : 9;
        const a = (i * Math.PI) / 8;
        ctx.lineTo(x + r * Math.sin(a), y - r * Math.cos(a));
      }
      shape(col.burst, 1.5);
      this.occupy(x, y, 9);
      this.labelMark('burst', x, y, 9, 2);
    }
    if (this.pathItems.length) {
      const l = d.prediction.landing;
      const [x, y] = at(l.lat, l.lon);
      for (const [width, color] of [
        [6, col.halo],
        [3, col.predicted],
      ]) {
        ctx.beginPath();
        ctx.moveTo(x - 7, y - 7);
        ctx.lineTo(x + 7, y + 7);
        ctx.moveTo(x + 7, y - 7);
        ctx.lineTo(x - 7, y + 7);
        ctx.lineWidth = width;
        ctx.strokeStyle = color;
        ctx.stroke();
      }
      this.occupy(x, y, 8);
      this.labelMark('landing', x, y, 8, 1);
    }
    if (pts.length) {
      const last = pts.at(-1);
      const [x, y] = at(last[1], last[2]);
      const color = this.peak >= 0 && pts.length - 1 > this.peak ? col.descent : col.ascent;
      if (this.live) dot(x, y, 11, null, color, 2);
      dot(x, y, 6, color, col.halo, 2);
      this.occupy(x, y, this.live ? 12 : 7);
      this.labelMark(this.live ? 'live' : 'last', x, y, this.live ? 12 : 7, 0);
    }
    const it = this.items[this.sel];
    if (it) {
      const [x, y] = this.toScreen(it.x, it.y);
      dot(x, y, 8, null, col.halo, 5);
      dot(x, y, 8, null, col.text, 2);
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
