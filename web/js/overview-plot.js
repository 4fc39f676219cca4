// The station's overview on the map (map-plot.js): the tracks of the period
// faint, the live sondes bold with their serial and altitude, predicted
// landings as crosses, and how far the station hears in each direction as a
// shaded outline. A click or tap on a sonde, or Enter on the point picked
// with the arrow keys, opens its flight.
import { destination, distanceKm, formatClock, formatKm, formatMetres } from './flight-data.js';
import { MapPlot } from './map-plot.js';

const COLORS = {
  faint: ['--ov-track', 'rgba(70,80,95,0.55)'],
  horizon: ['--ov-horizon', 'rgba(31,111,209,0.10)'],
  horizonEdge: ['--ov-horizon-edge', 'rgba(31,111,209,0.55)'],
};

export class OverviewPlot extends MapPlot {
  // As MapPlot's, with onOpen(serial): a sonde was chosen.
  constructor({ canvas, tiles, attribution, readout, onOpen }) {
    super({ canvas, tiles, attribution, readout, colors: COLORS });
    this.onOpen = onOpen;
    this.sondes = [];
    this.horizon = [];
    this.updateReadout();
  }

  // The answers of api/overview and api/coverage (either may be null).
  set(overview, coverage) {
    const picked = this.items[this.sel];
    const pickedKey = picked ? `${picked.sonde.serial} ${picked.p[0]} ${picked.landing}` : null;
    this.sondes = overview ? overview.sondes : [];
    this.station = (overview && overview.station) || (coverage && coverage.station) || null;
    const sectors = coverage && Array.isArray(coverage.sectors) ? coverage.sectors : [];
    if (!this.proj) {
      const points = this.sondes.flatMap((s) => s.points);
      if (!this.station && !points.length) {
        this.updateReadout();
        this.redraw();
        return;
      }
      this.proj = MapPlot.projectionFor(this.station, points);
    }
    const xy = (lat, lon) => this.proj.forward(lat, lon);
    this.items = [];
    for (const sonde of this.sondes) {
      sonde.first = this.items.length;
      for (const p of sonde.points) this.items.push({ p, sonde, landing: false, ...this.at(xy, p) });
      sonde.end = this.items.length;
      if (sonde.landing) {
        const l = sonde.landing;
        const p = [l.t, l.lat, l.lon, null];
        this.items.push({ p, sonde, landing: true, ...this.at(xy, p) });
      }
    }
    this.horizon = this.horizonOf(sectors, xy);
    this.stationXY = this.station ? xy(this.station.lat, this.station.lon) : null;
    this.sel = this.items.findIndex((it) => `${it.sonde.serial} ${it.p[0]} ${it.landing}` === pickedKey);
    if (!this.moved) this.view = this.fit();
    this.updateReadout();
    this.redraw();
  }

  // The outline of what the station heard: each sector's arc at its
  // farthest range, the station itself where a sector heard nothing.
  horizonOf(sectors, xy) {
    const st = this.station;
    if (!st || !sectors.some((s) => s.range_km)) return [];
    const out = [];
    for (const s of sectors) {
      if (!s.range_km) {
        out.push(xy(st.lat, st.lon));
        continue;
      }
      for (const b of [s.from, s.from + 5]) out.push(xy(...destination(st.lat, st.lon, b, s.range_km)));
    }
    return out;
  }

  at(xy, p) {
    const [x, y] = xy(p[1], p[2]);
    return { x, y };
  }

  // Without any track the view shows the horizon round the station.
  fitPoints() {
    const points = super.fitPoints();
    return this.items.length ? points : points.concat(this.horizon);
  }

  // An arrow picks the newest sonde's last position first.
  defaultPick() {
    const s = this.sondes.find((x) => x.end > x.first);
    return s ? s.end - 1 : 0;
  }

  tapped(x, y, radius) {
    this.pickAt(x, y, radius);
    const it = this.items[this.sel];
    if (it && this.onOpen) this.onOpen(it.sonde.serial);
  }

  entered(i) {
    if (this.onOpen) this.onOpen(this.items[i].sonde.serial);
  }

  updateReadout() {
    const it = this.items[this.sel];
    if (!it) {
      this.readout.textContent = this.items.length
        ? 'Point at a track (or focus the plot and use the arrow keys) to read it; click, tap or Enter opens the flight.'
        : '';
      return;
    }
    const [t, lat, lon, alt] = it.p;
    const parts = [it.sonde.serial, formatClock(t)];
    if (alt !== null) parts.push(formatMetres(alt));
    const st = this.station;
    if (st) parts.push(`${formatKm(distanceKm(st.lat, st.lon, lat, lon))} from the station`);
    this.readout.textContent = `${it.landing ? 'Predicted landing: ' : ''}${parts.join(' · ')}`;
  }

  drawContent(ctx, col) {
    this.drawHorizon(ctx, col);
    const track = (s) => this.items.slice(s.first, s.end);
    // The quiet ones first, the live ones over them.
    for (const s of this.sondes) if (!s.live) this.line(ctx, track(s), col.faint, 1.5, col.halo);
    for (const s of this.sondes) if (s.live) this.line(ctx, track(s), this.colorOf(s, col), 3, col.halo);
    this.occupyLine(this.items.filter((it) => !it.landing));
    this.drawStation(ctx, col);
    for (const it of this.items) {
      if (!it.landing) continue;
      const [x, y] = this.toScreen(it.x, it.y);
      this.cross(ctx, col, x, y, it.sonde.live ? 7 : 5);
      this.occupy(x, y, 8);
    }
    for (const s of this.sondes) {
      if (s.end === s.first) continue;
      const last = this.items[s.end - 1];
      const [x, y] = this.toScreen(last.x, last.y);
      const color = s.live ? this.colorOf(s, col) : col.faint;
      this.dot(ctx, x, y, s.live ? 6 : 3.5, color, col.halo, 2);
      this.occupy(x, y, s.live ? 7 : 4);
      if (s.live) this.labelMark(`${s.serial} ${formatMetres(last.p[3])}`, x, y, 7, 0);
    }
    const it = this.items[this.sel];
    if (it) {
      const [x, y] = this.toScreen(it.x, it.y);
      this.dot(ctx, x, y, 8, null, col.halo, 5);
      this.dot(ctx, x, y, 8, null, col.text, 2);
    }
  }

  colorOf(sonde, col) {
    return sonde.phase === 'descent' || sonde.phase === 'landed' ? col.descent : col.ascent;
  }

  drawHorizon(ctx, col) {
    if (!this.horizon.length) return;
    ctx.beginPath();
    this.horizon.forEach(([hx, hy], i) => {
      const [x, y] = this.toScreen(hx, hy);
      if (i) ctx.lineTo(x, y);
      else ctx.moveTo(x, y);
    });
    ctx.closePath();
    ctx.fillStyle = col.horizon;
    ctx.fill();
    ctx.setLineDash([4, 4]);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = col.horizonEdge;
    ctx.stroke();
    ctx.setLineDash([]);
  }
}
