'use strict';
// Profile backup and folder sync of bookmarks, the user's wallpaper and the
// user's order of the home page's cards and the navigation bar.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   appearance: accent.
//   profile: $, read, profiles, owner, prefix, store, enabled, saveProfiles, linkLimit,
//     quickLinkAddress, identity.
//   lab: saveBlob.
//   workspace: invoke, laterRun, listenUI.
//   vault: Locker, SystemVault.
//   safe: safe, revision.
//   migrate: Transfer.
//   the main script: marks, toast, ask, bookmarks, renderBar, draw.

// Everything a profile copy carries, besides the notes' own keys. The vault,
// the window-lock and erase switches, the time statistics and the per-machine
// state stay out.
const backupKeys = [
  'marks', 'memo', 'links', 'later', 'engine', 'theme', 'tasks', 'folders', 'apps', 'accent', 'paper', 'delay',
  'work', 'pause', 'opacity', 'blurSize', 'hue', 'city', 'offline', 'session', 'visits', 'timetable', 'university',
  'clockStyle', 'avatar', 'keyMap', 'domains', 'fromTime', 'toTime', 'shine', 'wallpaper', 'layoutOrder',
  'dialFolders',
  ...Object.values(controls).flat().map(([key]) => key).filter((key) => key !== 'startupLock' && key !== 'erase'),
];

const backupLimit = 41943040;
const photoLimit = 15000000;
const phraseLength = 14;

// The packet code lives with the vault; without it nothing can be sealed.
function lockerReady() {
  return Locker;
}

// Reads a passphrase field and empties it at once.
function takePhrase(id) {
  const element = document.getElementById(id);
  if (!element) return '';
  const phrase = element.value;
  element.value = '';
  return phrase;
}

function noteKeys() {
  const folders = read(store.folders, []);
  if (!Array.isArray(folders)) return [];
  return folders.filter((name) => typeof name === 'string').map((name) => 'note.' + name);
}

// The copy is named by the UTC date, so two machines in different zones
// agree on the name of a copy made at the same moment.
function backupName(now = new Date()) {
  return 'Zavo-' + now.toISOString().slice(0, 10) + '.zavo';
}

async function makeBackup(secrets = false) {
  const phrase = takePhrase(secrets ? 'portablePass' : 'backupPass');
  if (phrase.length < phraseLength) throw new Error('Użyj minimum 14 znaków.');
  const seen = revision;
  if (secrets && !safe) throw new Error('Odblokuj sejf');
  const fields = {};
  for (const key of [...backupKeys, ...noteKeys()]) {
    const value = store[key];
    if (value !== null) fields[key] = value;
  }
  const payload = { version: 3, profile: owner.name, fields };
  if (secrets) payload.secrets = safe.rows;
  const interrupted = () => secrets && (!safe || revision !== seen);
  const locker = lockerReady();
  const { key, salt } = await locker.open(phrase);
  if (interrupted()) return;
  const packet = await locker.seal(key, salt, payload);
  if (interrupted()) return;
  saveBlob(new Blob([packet], { type: 'application/octet-stream' }), backupName());
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Seals restored vault rows under a fresh key of the new profile.
async function sealRestored(id, rows) {
  const answer = await invoke('hello_key', { profile: id, wrapped: '' });
  if (!Array.isArray(answer) || typeof answer[0] !== 'string' || typeof answer[1] !== 'string') {
    throw new Error('Nieprawidłowa odpowiedź klucza sejfu');
  }
  const [wrapped, encoded] = answer;
  const bytes = base64Bytes(encoded);
  let key;
  try {
    key = await crypto.subtle.importKey('raw', bytes, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
  } finally {
    bytes.fill(0);
  }
  return SystemVault.seal(key, wrapped, rows);
}

// Whether the settings could have stored `value` under `key`: one of a
// select's options, a switch's two states, no more than a field takes, a
// time, a slider's range, a web address. Keys no control edits pass.
function typedLike(key, value) {
  const box = document.getElementById('opt-' + key);
  if (box instanceof HTMLInputElement && box.type === 'checkbox') return value === '1' || value === '0';
  const element = document.getElementById(key);
  if (element instanceof HTMLSelectElement) return [...element.options].some((option) => option.value === value);
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) return true;
  if (element.maxLength >= 0 && value.length > element.maxLength) return false;
  if (element.type === 'time') return /^(?:[01]\d|2[0-3]):[0-5]\d$/.test(value);
  if (element.type === 'url') return value === '' || Transfer.clean(value) !== null;
  if (element.type === 'range') {
    const number = Number(value);
    return value.trim() !== '' && Number.isInteger(number) && number >= Number(element.min) && number <= Number(element.max);
  }
  return true;
}

// Quick links of a copy as the editor would have taken them: at most ten,
// each with a name of up to 18 characters and an address that passes the
// quick-link test.
function restoredLinks(text) {
  const list = read(text, null);
  if (!Array.isArray(list)) return null;
  const kept = [];
  for (const entry of list) {
    if (kept.length === linkLimit) break;
    if (!plainObject(entry) || typeof entry.name !== 'string') continue;
    const url = quickLinkAddress(entry.url);
    if (!url) continue;
    const link = { name: [...entry.name].slice(0, linkNameLength).join(''), url };
    if (typeof entry.folder === 'string') link.folder = entry.folder;
    kept.push(link);
  }
  return JSON.stringify(kept);
}

// Bookmarks and read-later entries of a copy pass the address test that
// synced bookmarks pass.
function restoredPages(text) {
  const list = read(text, null);
  if (!Array.isArray(list)) return null;
  const kept = [];
  for (const entry of list) {
    const url = plainObject(entry) ? Transfer.clean(entry.url) : null;
    if (url) kept.push({ ...entry, url });
  }
  return JSON.stringify(kept);
}

// A copy's value as it is written to the new profile, or null when the
// settings could not have stored it: the key is then left out and the new
// profile starts with its default.
function restoredValue(key, value) {
  if (key === 'links') return restoredLinks(value);
  if (key === 'marks' || key === 'later') return restoredPages(value);
  return typedLike(key, value) ? value : null;
}

async function loadBackup() {
  const input = $('#backupFile');
  const file = input.files[0];
  const phrase = takePhrase('backupPass');
  if (!file || file.size > backupLimit) throw new Error('Wybierz kopię .zavo do 40 MB.');
  const damaged = () => new Error('Niepoprawna fraza lub uszkodzona kopia.');
  const locker = lockerReady();
  let payload;
  try {
    const text = await file.text();
    // An empty text would make the packet code prepare a new packet.
    if (!text.trim()) throw damaged();
    payload = (await locker.open(phrase, text)).rows;
  } catch {
    throw damaged();
  }
  if (!plainObject(payload) || payload.version !== 3 || !plainObject(payload.fields)) throw damaged();
  if (!(await ask('Utworzyć nowy profil z kopii?'))) return;

  const id = Math.max(...profiles.map((profile) => profile.id)) + 1;
  const keyPrefix = `zavo.${id}.`;
  const kept = Object.entries(payload.fields)
    .filter(([key, value]) => (backupKeys.includes(key) || key.startsWith('note.')) && typeof value === 'string')
    .map(([key, value]) => [key, key.startsWith('note.') ? value : restoredValue(key, value)])
    .filter(([, value]) => value !== null);

  if (Object.hasOwn(payload, 'secrets')) {
    if (!Array.isArray(payload.secrets)) throw new Error('Niepoprawny sejf');
    kept.push(['safe', await sealRestored(id, payload.secrets)]);
  }

  const written = [];
  let record = null;
  try {
    for (const [key, value] of kept) {
      const name = keyPrefix + key;
      if (localStorage.getItem(name) !== null) throw new Error('Profil istnieje');
      localStorage.setItem(name, value);
      written.push(name);
    }
    const named = typeof payload.profile === 'string' && payload.profile.trim() ? payload.profile.trim() : 'Zavo';
    record = { id, name: [...named].slice(0, 16).join('') + ' · kopia ' + id };
    profiles.push(record);
    saveProfiles();
  } catch (error) {
    for (const name of written) localStorage.removeItem(name);
    if (record && profiles.includes(record)) profiles.splice(profiles.indexOf(record), 1);
    throw error;
  }
  input.value = '';
  identity();
  toast('Odtworzono profil. Wybierz go w menu konta.');
}

// Local bookmarks first, then the remote ones; the first entry of an address
// and group wins. Entries that are no web address or carry no text title and
// group are dropped.
function mergeMarks(local, remote) {
  const merged = [];
  const keys = new Set();
  for (const entry of [...local, ...remote]) {
    if (!entry || typeof entry !== 'object') continue;
    const url = Transfer.clean(entry.url);
    if (!url || typeof entry.title !== 'string' || typeof entry.group !== 'string') continue;
    const key = JSON.stringify([url, entry.group]);
    if (keys.has(key)) continue;
    keys.add(key);
    merged.push({ url, title: entry.title, group: entry.group, folder: typeof entry.folder === 'string' ? entry.folder : '' });
  }
  return merged;
}

async function syncShare() {
  const phrase = takePhrase('backupPass');
  if (phrase.length < phraseLength) throw new Error('Podaj frazę synchronizacji, minimum 14 znaków.');
  const locker = lockerReady();
  const opened = await invoke('sync_open');
  if (opened === null || opened === undefined) return;
  const [token, content] = opened;
  let remote = [];
  if (content) {
    try {
      remote = (await locker.open(phrase, content)).rows;
    } catch {
      throw new Error('Niepoprawna fraza lub uszkodzony plik.');
    }
    if (!Array.isArray(remote)) throw new Error('Niepoprawna lista zakładek');
  }
  const local = marks;
  const merged = mergeMarks(Array.isArray(local) ? local : [], remote);
  if (!(await ask(`Zapisać ${merged.length} zakładek w profilu i w zaszyfrowanym pliku Zavo-Bookmarks.sync?`))) return;
  const { key, salt } = await locker.open(phrase);
  const packet = await locker.seal(key, salt, merged);
  // The profile takes the merge first: a full storage then leaves both
  // copies as they were. A file that refuses the write afterwards gets the
  // profile's old list back, unless something changed it meanwhile.
  const before = store.marks;
  const text = JSON.stringify(merged);
  try {
    store.marks = text;
  } catch {
    throw new Error('Brak miejsca na zakładki w profilu. Nie zmieniono ani profilu, ani pliku synchronizacji.');
  }
  try {
    await invoke('sync_write', { token, content: packet });
  } catch (error) {
    if (store.marks === text) {
      if (before === null) localStorage.removeItem(prefix + 'marks');
      else store.marks = before;
    }
    throw error;
  }
  marks = merged;
  bookmarks();
  renderBar();
  draw();
  toast('Scalono zakładki');
}

// ---------------------------------------------------------------------------
// Wallpaper.

const photoPattern = /^data:image\/(?:webp|png|jpeg);base64,[a-z0-9+/=]+$/i;

// Only a Base64 picture address of the three types becomes style, so a
// restored copy can never bring its own style text along.
function wallpaper() {
  const text = store.wallpaper || '';
  const body = document.body;
  if (photoPattern.test(text)) {
    body.style.setProperty('--photo', `url("${text}")`);
    body.classList.add('photo');
  } else {
    body.style.setProperty('--photo', 'none');
    body.classList.remove('photo');
  }
}

function hexByte(value) {
  return Math.round(value).toString(16).padStart(2, '0');
}

async function choosePhoto() {
  const input = $('#photo');
  const file = input.files[0];
  input.value = '';
  if (!file || file.size > photoLimit) throw new Error('Wybierz zdjęcie do 15 MB');
  let picture;
  try {
    picture = await createImageBitmap(file);
  } catch {
    throw new Error('Nie można odczytać zdjęcia');
  }
  const scale = Math.min(1, 1920 / picture.width, 1200 / picture.height);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(picture.width * scale));
  canvas.height = Math.max(1, Math.round(picture.height * scale));
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(picture, 0, 0, canvas.width, canvas.height);
  picture.close();
  // An engine without a WebP encoder answers PNG, several times larger than
  // the same picture as JPEG; storage is small, so JPEG it is then.
  let data = canvas.toDataURL('image/webp', 0.8);
  if (!data.startsWith('data:image/webp')) data = canvas.toDataURL('image/jpeg', 0.8);
  try {
    store.wallpaper = data;
  } catch {
    throw new Error('Brak miejsca na zapis tapety');
  }
  if (enabled('adaptive')) {
    // The mean of every pixel: a scaled draw into one pixel samples only a
    // few of them in some engines.
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let red = 0;
    let green = 0;
    let blue = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      red += pixels[i];
      green += pixels[i + 1];
      blue += pixels[i + 2];
    }
    const count = pixels.length / 4;
    accent('#' + hexByte(red / count) + hexByte(green / count) + hexByte(blue / count));
  }
  wallpaper();
}

// ---------------------------------------------------------------------------
// Layout order of the home page's cards and the navigation bar.

const layoutContainers = [['#widgets', '#widgets'], ['nav', 'nav']];

function storedOrder() {
  const order = read(store.layoutOrder, {});
  return plainObject(order) ? order : {};
}

function arrange(container, name) {
  const children = [...container.children];
  children.forEach((child, position) => { child.dataset.place = String(position); });
  const wanted = storedOrder()[name];
  const moved = new Set();
  for (const position of Array.isArray(wanted) ? wanted : []) {
    if (typeof position !== 'string' || !/^\d+$/.test(position) || moved.has(position)) continue;
    const child = children[Number(position)];
    if (!child) continue;
    moved.add(position);
    container.append(child);
  }

  let dragged = null;
  const childOf = (node) => {
    while (node && node.parentElement !== container) node = node.parentElement;
    return node;
  };
  for (const child of children) {
    if (child.matches('input, select')) continue;
    child.draggable = true;
    child.addEventListener('dragstart', (event) => {
      dragged = child;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', '');
    });
    child.addEventListener('dragend', () => { dragged = null; });
  }
  container.addEventListener('dragover', (event) => {
    const target = childOf(event.target);
    if (dragged && target && target !== dragged) event.preventDefault();
  });
  container.addEventListener('drop', (event) => {
    const target = childOf(event.target);
    if (!dragged || !target || target === dragged) return;
    event.preventDefault();
    const box = target.getBoundingClientRect();
    if (event.clientX > box.left + box.width / 2) target.after(dragged);
    else target.before(dragged);
    dragged = null;
    const order = storedOrder();
    const next = {};
    for (const [, other] of layoutContainers) if (Array.isArray(order[other])) next[other] = order[other];
    next[name] = [...container.children].map((element) => element.dataset.place);
    store.layoutOrder = JSON.stringify(next);
  });
}

function bindPortable() {
  listenUI('backupSave', () => makeBackup(false));
  listenUI('backupLoad', loadBackup);
  listenUI('syncShare', syncShare);
  // The copy with passwords is started from the vault's own block.
  listenUI('portableSave', () => makeBackup(true));
  $('#photo').addEventListener('change', laterRun(choosePhoto));
  $('#wallpaperClear').addEventListener('click', () => {
    store.wallpaper = '';
    wallpaper();
  });
  wallpaper();
  for (const [selector, name] of layoutContainers) {
    const container = $(selector);
    if (container) arrange(container, name);
  }
}
