// The track plot: a sonde's flight on the map (map-plot.js), ascent and
// descent in two colours, the predicted path dashed to a cross where it
// lands, the first position, the burst and the last position marked.
import { distanceKm, formatClock, formatKm, formatMetres } from './flight-data.js';
import { MapPlot } from './map-plot.js';
import { nearestIndex } from './pick.js';

export class TrackPlot extends MapPlot {
  // As MapPlot's, with onPick(t): a point was picked.
  constructor({ canvas, tiles, attribution, readout, onPick }) {
    super({ canvas, tiles, attribution, readout });
    this.onPick = onPick;
    this.data = null;
    this.serial = null;
    this.peak = -1;
    this.live = false;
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
    this.station = data.station;
    if (!this.proj) this.proj = MapPlot.projectionFor(data.station, data.points);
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
    this.station = null;
    this.items = [];
    this.pathItems = [];
    this.view = null;
    this.sel = -1;
    this.updateReadout();
    this.redraw();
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

  drawContent(ctx, col) {
    this.drawTrack(ctx, col);
    this.drawMarkers(ctx, col);
  }

  // Nothing picked yet, an arrow picks the last point heard.
  defaultPick() {
    return this.data.points.length - 1;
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

  drawMarkers(ctx, col) {
    const d = this.data;
    const at = (lat, lon) => this.toScreen(...this.proj.forward(lat, lon));
    const dot = (...a) => this.dot(ctx, ...a);
    const shape = (fill, width) => this.shape(ctx, col, fill, width);
    this.drawStation(ctx, col);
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
      this.cross(ctx, col, x, y);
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
}
