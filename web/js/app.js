// The station dashboard: wires the panels to their endpoints and shows
// whether the station can be reached.
import { Connection } from './net.js';
import { setupStation } from './station.js';
import { setupSondes } from './sondes.js';
import { setupFlight } from './flight.js';
import { setupOverview } from './overview.js';
import { setupFileView, setupLog, setupSpectrum } from './panels.js';
import { setupUploads } from './uploads.js';

const $ = (id) => document.getElementById(id);
const conn = new Connection();

const flight = setupFlight(conn);
const sondes = setupSondes(conn);
const pollers = [
  setupOverview(conn, { open: flight.go, onMoved: (cameOrWent) => sondes.changed(cameOrWent) }),
  setupStation(conn),
  ...setupSpectrum(conn),
  sondes,
  flight,
  setupUploads(conn),
  setupLog(conn),
  setupFileView(conn, {
    url: 'api/config',
    el: 'config-text',
    emptyNote: 'config.ini is empty or does not exist yet.',
  }),
  setupFileView(conn, {
    url: 'api/offsets',
    el: 'offsets-text',
    missing: 'offset_cache.txt not found yet\n',
    emptyNote: 'The offset cache is empty.',
  }),
];

// Screen readers hear the changes between online and offline, not the
// countdown that runs every second.
let announced = '';
function announce(text) {
  if (text === announced) return;
  announced = text;
  $('conn-live').textContent = text;
}

function showConnection() {
  const box = $('conn');
  const retry = $('conn-retry');
  if (conn.online) {
    box.dataset.state = conn.lastOk ? 'online' : 'connecting';
    $('conn-text').textContent = conn.lastOk ? 'Online' : 'Connecting…';
    box.title = conn.lastOk ? `Last answer ${new Date(conn.lastOk).toLocaleTimeString()}` : '';
    retry.hidden = true;
  } else {
    box.dataset.state = 'offline';
    const s = Math.max(0, Math.ceil((conn.retryAt - Date.now()) / 1000));
    $('conn-text').textContent = conn.probing ? 'Offline: trying again…' : `Offline: retrying in ${s} s`;
    retry.hidden = conn.probing;
  }
  if (conn.lastOk || !conn.online) announce(conn.online ? 'Station reachable' : 'Station unreachable, retrying');
  document.body.classList.toggle('offline', !conn.online);
  if (!conn.online) document.title = 'Offline · orva station';
  else if (document.title.startsWith('Offline')) document.title = 'orva station';
}

conn.addEventListener('change', showConnection);
conn.addEventListener('show', showConnection);
setInterval(showConnection, 1000);
$('conn-retry').addEventListener('click', () => conn.probe());

// Back from the background or from a lost network: catch up at once.
document.addEventListener('visibilitychange', () => {
  if (document.hidden) return;
  if (conn.online) pollers.forEach((p) => p.refresh());
  else conn.probe();
});
window.addEventListener('online', () => conn.probe());

for (const p of pollers) p.refresh();
