// Flights for the flight view's tests: a station with its place in
// config.ini, one sonde falling after its burst and one still climbing, both
// heard a moment ago. The winds turn and grow with altitude and the fall
// slows as the air thickens, so the logs look like a real flight's.
import fs from 'node:fs';
import path from 'node:path';

export const STATION = { lat: 48.1372, lon: 11.5756, alt: 520 };
export const FLIGHT_CONFIG = `[station]
callsign = N0CALL-10
latitude = ${STATION.lat}
longitude = ${STATION.lon}
altitude_m = ${STATION.alt}
`;

// Wind (east, north) in m/s at altitude h metres.
function wind(h) {
  return [4 + (h / 1000) * 1.2, 3 * Math.sin(h / 5000)];
}

// Air density of the International Standard Atmosphere (kg/m³) up to 32 km.
function density(h) {
  let t;
  let p;
  if (h < 11000) {
    t = 288.15 - 0.0065 * h;
    p = 101325 * (t / 288.15) ** 5.2559;
  } else if (h < 20000) {
    t = 216.65;
    p = 22632.1 * Math.exp(-(h - 11000) / 6341.62);
  } else {
    t = 216.65 + 0.001 * (h - 20000);
    p = 5474.89 * (t / 216.65) ** -34.1632;
  }
  return p / (287.053 * t);
}

const iso = (t) => new Date(t * 1000).toISOString().replace('.000Z', 'Z');

// Record lines of a flight launched at the station, one every `step` s:
// 5 m/s up to `burst` metres (or for ever), then falling, until `until`
// metres on the way down or `records` lines, whichever comes first. The
// last record is `endsAgo` seconds before now.
export function flightLines({ serial, type, burst = Infinity, until = 0, records = 100000, step = 10, endsAgo = 5 }) {
  const out = [];
  let lat = STATION.lat;
  let lon = STATION.lon;
  let alt = STATION.alt + 80;
  let up = true;
  for (let i = 0; i < records; i++) {
    const [we, wn] = wind(alt);
    const vz = up ? 5 : -5.5 * Math.sqrt(1.225 / density(alt));
    out.push({ lat, lon, alt, vz, we, wn });
    alt += vz * step;
    lat += (wn * step) / 111195;
    lon += (we * step) / (111195 * Math.cos((lat * Math.PI) / 180));
    if (up && alt >= burst) up = false;
    if (!up && alt <= until) break;
  }
  const t0 = Math.floor(Date.now() / 1000) - endsAgo - (out.length - 1) * step;
  return out.map((r, i) => {
    const heading = ((Math.atan2(r.we, r.wn) * 180) / Math.PI + 360) % 360;
    return JSON.stringify({
      serial,
      type,
      frame: 1000 + i * step,
      datetime: iso(t0 + i * step),
      lat: Number(r.lat.toFixed(6)),
      lon: Number(r.lon.toFixed(6)),
      alt: Number(r.alt.toFixed(1)),
      vel_v: Number(r.vz.toFixed(1)),
      vel_h: Number(Math.hypot(r.we, r.wn).toFixed(1)),
      heading: Number(heading.toFixed(1)),
    });
  });
}

export const FALLING = 'T1FALL01';
export const CLIMBING = 'T2CLIMB2';

// Adds both flights and the station's place to a test station.
export function addFlights(dir) {
  fs.writeFileSync(path.join(dir, 'config.ini'), FLIGHT_CONFIG);
  const write = (serial, lines) => fs.writeFileSync(path.join(dir, 'logs/sondes', `${serial}.json`), `${lines.join('\n')}\n`);
  write(FALLING, flightLines({ serial: FALLING, type: 'RS41-SGP', burst: 24000, until: 7000 }));
  write(CLIMBING, flightLines({ serial: CLIMBING, type: 'DFM17', records: 240 }));
}
