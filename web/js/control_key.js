// The station's control key. A station with a key file answers 401 to a
// control request without the key; the page then asks for it once with a
// small form, keeps it in this browser for this station and sends it with
// every later control request. Without a key file nothing of this shows.
//
// The key is kept per station: stations behind one proxy share an origin and
// with it the local storage, so the name holds the page's own path.

const $ = (id) => document.getElementById(id);
const STORAGE_NAME = `orva.control-key:${new URL('.', document.baseURI).pathname}`;

// Storage may be switched off or full; the key then lasts as long as the page.
let memoryKey = '';

export function savedKey() {
  try {
    return localStorage.getItem(STORAGE_NAME) || '';
  } catch {
    return memoryKey;
  }
}

function saveKey(key) {
  memoryKey = key;
  try {
    localStorage.setItem(STORAGE_NAME, key);
  } catch {
    // kept in memory only
  }
  showForget();
}

export function forgetKey() {
  memoryKey = '';
  try {
    localStorage.removeItem(STORAGE_NAME);
  } catch {
    // nothing stored
  }
  showForget();
}

function showForget() {
  $('key-forget').hidden = !savedKey();
}

// The headers of a control request: the key when one is kept.
export function keyHeaders() {
  const key = savedKey();
  return key ? { Authorization: `Bearer ${key}` } : {};
}

// Resolves to the key typed in, or '' when the form was cancelled.
function askForKey(refused) {
  const dlg = $('key-dialog');
  const input = $('key-input');
  input.value = '';
  $('key-refused').hidden = !refused;
  dlg.returnValue = '';
  return new Promise((resolve) => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok' ? input.value.trim() : ''), {
      once: true,
    });
    dlg.showModal();
  });
}

// Sends a control request with the kept key; on a 401 asks for the key once
// and sends it again. A key the station refuses is not kept.
//   send(headers) resolves to the answer ({ status, ok, body })
export async function sendWithKey(send) {
  const hadKey = Boolean(savedKey());
  let res = await send(keyHeaders());
  if (res.status !== 401) return res;
  forgetKey();
  const key = await askForKey(hadKey);
  if (!key) return res;
  saveKey(key);
  res = await send(keyHeaders());
  if (res.status === 401) forgetKey();
  return res;
}

export function setupControlKey() {
  $('key-forget').addEventListener('click', () => forgetKey());
  // Enter in the form means "Use key": Cancel is no submit button.
  $('key-cancel').addEventListener('click', () => $('key-dialog').close('cancel'));
  showForget();
}
