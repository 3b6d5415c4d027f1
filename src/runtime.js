'use strict';
// Runtime glue: stored switches and fields, timers, native events, window actions and closing.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, pageText, read, owner, store, enabled, siteUrl, switchRow, renderLinks, setProperty,
//     renderHistory.
//   lab: library.
//   workspace: invoke, listen, native, laterRun, listenUI, field, ecoBattery, pair, lastMinute, watch,
//     defaults, lastRules, toggleSplit, renderApps, closeStage, updateIsland, refreshLayout,
//     updateHome, spot.
//   safe: lockVault.
//   the main script: group, panel, seq, current, tabs, toast, failureText, run, call, button, ask,
//     wizardOpen, pageFailed, newTab, sleep, toggleZen, draw, panelShows, side, shortcut, rememberLaunch.

// The launch address kept while the window is locked or the wizard is open.
let pendingUrl = '';

// ---------------------------------------------------------------------------
// Switches, timers, events and closing.

const distractions = 'youtube.com\nfacebook.com\ntiktok.com';

// The fields bound to stored keys of their own id, with the value written at
// the first start: [key, default].
const runtimeFields = [
  ['ram', '0'],
  ['fromTime', '08:00'],
  ['toTime', '16:00'],
  ['domains', distractions],
  ['city', 'Warszawa'],
  ['clockStyle', 'normal'],
  ['avatar', ''],
  ['shine', '12'],
  ['keyMap', 's:spot,n:notes,p:private'],
  ['university', 'https://usosweb.uw.edu.pl/'],
  ['timetable', 'https://planzajec.uw.edu.pl/'],
];

// Ctrl+Alt action words that open a side panel; `spot` and `private` go
// through the shortcut words instead.
const keyPanels = ['notes', 'tools', 'study', 'files', 'desk'];

// A press on the drag area becomes a window move once the pointer moves with
// the button held. Handing the pointer to the window manager at the press
// itself would let it swallow the second press of a double click, which
// maximises instead.
const dragSlop = 3;
let dragPress = null;

// Page views keep the data folder they were made in. While the add-on switch
// has not changed since the page loaded, every live ordinary tab sits in the
// folder that the switch names now.
let noAddonSettled = true;

// A switch of the settings and panels: the write waits for the queue, and a
// refused one (the lock's key, a full storage) leaves the box as stored.
function controlRow(key, label) {
  return switchRow(key, label, defaults.includes(key), laterRun(async (box) => {
    const wanted = box.checked;
    if (key === 'startupLock') {
      try {
        await invoke('hello_key', { profile: owner.id, wrapped: '' });
      } catch (error) {
        box.checked = enabled(key);
        throw error;
      }
    }
    try {
      store[key] = wanted ? '1' : '0';
    } catch (error) {
      box.checked = enabled(key);
      throw error;
    }
    if (key === 'noAddon') noAddonSettled = false;
    refreshLayout();
    await pushPrefs();
    // The next start's launch page follows the lock and the tab policy.
    await rememberLaunch();
    if (key === 'favicons') renderLinks();
  }));
}

// The user's Ctrl+Alt keys: the first pair whose key part is the pressed key.
function userKey(event) {
  if (lockedUI || wizardOpen()) return;
  if (!event.ctrlKey || !event.altKey || stageOpen) return;
  const pressed = String(event.key).toLowerCase();
  for (const entry of String(store.keyMap ?? '').split(',')) {
    const [name, action] = entry.trim().split(':');
    if (name !== pressed) continue;
    if (keyPanels.includes(action)) run(() => side(action));
    else if (action === 'spot' || action === 'private') run(() => shortcut(action));
    return;
  }
}

async function cleanLocal() {
  if (!(await ask('Usunąć lokalną historię, statystyki i artykuły offline?'))) return;
  store.visits = '[]';
  if (Array.isArray(visits)) visits.splice(0);
  store.activity = '{}';
  store.offline = '[]';
  $('#reader').textContent = '';
  renderHistory();
  toast('Wyczyszczono dane lokalne');
}

async function releaseMemory() {
  const before = await meter();
  await sleep(true);
  setTimeout(() => run(async () => {
    const after = await meter();
    toast('Zmiana RAM procesów: ' + (after.mb - before.mb) + ' MB');
  }), 2500);
}

async function addApp() {
  let address;
  try {
    address = siteUrl($('#appUrl').value);
  } catch {
    throw new Error('Adres');
  }
  const nameField = $('#appName');
  const name = nameField.value.trim();
  if (!name || !Array.isArray(apps)) return;
  const next = [...apps, [name, address.href]];
  store.apps = JSON.stringify(next);
  apps.push([name, address.href]);
  renderApps();
  nameField.value = '';
  $('#appUrl').value = '';
}

async function makeQr() {
  if (!current || !current.url) return;
  await library('qrcode.js');
  const code = qrcode(0, 'M');
  code.addData(current.url);
  code.make();
  const parsed = new DOMParser().parseFromString(code.createSvgTag(4, 4), 'image/svg+xml');
  const svg = parsed.documentElement;
  if (svg.localName !== 'svg') throw new Error('Kod QR');
  $('#codeQr').replaceChildren(document.importNode(svg, true));
}

function bindRuntime() {
  for (const [container, list] of Object.entries(controls)) {
    for (const [key, label] of list) $('#' + container).append(controlRow(key, label));
  }

  for (const [key, fallback] of runtimeFields) {
    if (store[key] === null) store[key] = fallback;
    field(key, fallback);
  }

  if (Array.isArray(actions)) {
    for (const [label, fn] of actions) $('#actions').append(button(label, fn));
  }

  $('#appLock').addEventListener('cancel', (event) => event.preventDefault());

  listenUI('cleanLocal', cleanLocal);
  listenUI('minimize', () => native('min'));
  listenUI('maximize', () => native('max'));
  listenUI('quit', killWindow);
  listenUI('hubHome', () => side('dashboard'));
  listenUI('hubEdit', async () => {
    if (!panelShows('dashboard')) await side('dashboard');
    const name = document.getElementById('appName');
    if (name) name.focus();
  });
  listenUI('stageClose', () => closeStage());
  listenUI('split', () => toggleSplit());
  listenUI('lockApp', () => lockWindow());
  listenUI('unlockApp', () => unlockWindow());
  listenUI('exitLocked', () => native('exit'));
  listenUI('filePanel', () => side('files'));
  listenUI('folder', () => native('downloads'));
  listenUI('defaultApps', () => native('defaults'));
  listenUI('checkUpdate', async () => {
    if (!(await ask('Sprawdzić i zainstalować dostępną podpisaną aktualizację?'))) return;
    toast(await native('update'));
  });
  listenUI('sample', () => meter());
  listenUI('release', releaseMemory);
  listenUI('island', () => side(transfers.size ? 'files' : 'player'));
  listenUI('clearFiles', clearFiles);
  listenUI('addApp', addApp);
  listenUI('clearData', async () => {
    if (!(await ask('Usunąć pliki cookie, cache i dane witryn bieżącego profilu? Zostaniesz wylogowany.'))) return;
    await clearProfile();
    toast('Usunięto dane witryn');
  });
  listenUI('translatePage', () => translate(current ? current.url : '', true));
  listenUI('makeQr', makeQr);
  listenUI('gpu', async () => { toast(await native('gpu')); });

  $('#fileGet').addEventListener('click', fileGet);

  const drag = $('#dragArea');
  drag.addEventListener('mousedown', (event) => {
    if (event.button === 0) dragPress = [event.screenX, event.screenY];
  });
  document.addEventListener('mousemove', (event) => {
    if (!dragPress) return;
    if (!(event.buttons & 1)) {
      dragPress = null;
      return;
    }
    if (Math.abs(event.screenX - dragPress[0]) < dragSlop && Math.abs(event.screenY - dragPress[1]) < dragSlop) return;
    dragPress = null;
    native('drag');
  });
  document.addEventListener('mouseup', () => { dragPress = null; });
  drag.addEventListener('dblclick', () => {
    dragPress = null;
    native('max');
  });

  const spotInput = $('#spotInput');
  spotInput.addEventListener('input', () => spot());
  spotInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    const first = $('#spotRows button');
    if (first) first.click();
  });

  document.addEventListener('keydown', userKey);

  renderApps();
  showTransfers();
  refreshLayout();
}

// Time per site, counted in steps of the loop for the host of the current tab.
function countSiteTime() {
  if (!enabled('trackTime') || !current || !current.live || current.private) return;
  if (stageOpen || document.visibilityState !== 'visible') return;
  let host;
  try {
    host = new URL(current.url).hostname;
  } catch {
    return;
  }
  if (!host) return;
  const today = new Date().toDateString();
  const stored = store.activityDay === today ? read(store.activity, {}) : {};
  const activity = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const seconds = typeof activity[host] === 'number' && Number.isFinite(activity[host]) ? activity[host] : 0;
  activity[host] = seconds + 15;
  store.activityDay = today;
  store.activity = JSON.stringify(activity);
}

async function runtimeTick() {
  if (lockedUI) return;
  const minute = new Date().getMinutes();
  if (minute !== lastMinute) {
    lastMinute = minute;
    updateHome();
    await pushPrefs();
  }
  countSiteTime();
  if (economyWatched()) await energy();
}

// Whether the loop runs the battery economy and the RAM budget.
function economyWatched() {
  return enabled('autoEco') || Number(store.ram) !== 0 || ecoBattery;
}

// A launch address from a later start of the program.
async function external(address) {
  if (typeof address !== 'string' || !address) return;
  if (lockedUI || wizardOpen()) {
    pendingUrl = address;
    return;
  }
  await newTab(address, current ? current.group : group.value, false);
}

async function startRuntime(listen) {
  await listen('signal', (event) => { run(() => signal(event.payload)); });
  await listen('file', (event) => {
    const [url, path, stage] = event.payload;
    transfer('web:' + url, path || url, stage);
  });
  await listen('transfer', (event) => {
    const [id, name, state, done, total] = event.payload;
    transfer(id, name, state, done, total);
  });
  await listen('external', (event) => { run(() => external(event.payload)); });
  await pushPrefs();
  setInterval(() => { run(runtimeTick); }, 15000);
  watchMeter();
}

// The meter's 4-second refresh runs only while the control centre shows: a
// timer left running behind a closed panel would wake the interface every
// 4 s for nothing.
function watchMeter() {
  const shows = panelShows('controlCenter');
  if (shows && watch === null) {
    watch = setInterval(() => {
      if (panelShows('controlCenter') && !lockedUI) run(() => meter());
    }, 4000);
  } else if (!shows && watch !== null) {
    clearInterval(watch);
    watch = null;
  }
}

// The caption's close button.
async function killWindow() {
  if (tabs.some((tab) => tab.dirty) && !(await ask('W kartach mogą być niezapisane formularze. Zamknąć?'))) return;
  if (enabled('erase')) await clearProfile();
  await native('exit');
}

// ---------------------------------------------------------------------------
// Downloads panel.

// Running downloads by id: a direct download's transfer id, or "web:" and the
// address of a download begun in a page.
const transfers = new Map();

function loadDownloads() {
  const list = read(store.downloads, []);
  return Array.isArray(list) ? list.filter((line) => typeof line === 'string').slice(0, 100) : [];
}

let downloads = loadDownloads();

function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

// The single entry point of both download events.
function transfer(id, name, state, done = 0, total = 0) {
  const key = String(id);
  const label = String(name ?? '');
  if (state === 'done' || state === 'error') {
    transfers.delete(key);
    const when = new Date().toLocaleString('pl-PL');
    const line = (state === 'done' ? 'Pobrano' : 'Nie ukończono') + ' · ' + label + ' · ' + when;
    const next = [line, ...downloads].slice(0, 100);
    try {
      store.downloads = JSON.stringify(next);
      downloads = next;
    } catch (error) {
      toast(failureText(error));
    }
  } else {
    transfers.set(key, { ...transfers.get(key), name: label, done: Number(done) || 0, total: Number(total) || 0 });
  }
  showTransfers();
}

function transferFigure(entry) {
  if (entry.total) return roundHalfUp((entry.done / entry.total) * 100) + '%';
  return roundHalfUp(entry.done / 1024) + ' KB';
}

function showTransfers() {
  const rows = $('#downloadRows');
  rows.replaceChildren();
  for (const [id, entry] of transfers) {
    const line = document.createElement('p');
    line.className = 'transfer';
    line.textContent = pageText(entry.name) + ' · ' + transferFigure(entry);
    rows.append(line);
    if (id.startsWith('web:')) continue;
    const buttons = document.createElement('div');
    buttons.className = 'row';
    buttons.append(
      button(entry.paused ? 'Wznów' : 'Wstrzymaj', async () => {
        const running = transfers.get(id);
        if (!running) return;
        running.paused = !running.paused;
        showTransfers();
        await invoke('transfer_state', { id, mode: running.paused ? 1 : 0 });
        showTransfers();
      }),
      button('Anuluj', () => invoke('transfer_state', { id, mode: 2 })),
    );
    rows.append(buttons);
  }
  for (const text of downloads) {
    const line = document.createElement('p');
    line.className = 'history';
    line.textContent = text;
    rows.append(line);
  }
  updateIsland();
}

// Not queued: the save dialog may stay open for long, and the download's
// progress arrives through its own events meanwhile.
function fileGet() {
  let address;
  try {
    address = siteUrl($('#fileUrl').value);
  } catch {
    toast('Sprawdź adres HTTPS');
    return;
  }
  invoke('direct_download', { url: address.href }).catch((error) => toast(failureText(error)));
}

function clearFiles() {
  store.downloads = '[]';
  downloads = [];
  showTransfers();
}

// ---------------------------------------------------------------------------
// Page signals, media panel and page tools.

// Shortcut words a page may send for its own tab.
const pageWords = ['spot', 'desk', 'later', 'reopen', 'new', 'close', 'address', 'reload', 'next', 'prev', 'private', 'files', 'bar', 'dev'];

// The permission kinds a site can be refused, with their labels.
const refusable = [
  ['Camera', 'Kamera'],
  ['Microphone', 'Mikrofon'],
  ['Geolocation', 'Lokalizacja'],
  ['Notifications', 'Powiadomienia'],
];

const translator = 'https://translate.google.com';

// The address a throw-away page view opens to reach a data folder; the
// reserved domain never resolves.
const clearingUrl = 'https://clear.zavo.invalid/';

// The last https address each tab was sent after an "upgrade": a site whose
// https address redirects back to http would otherwise loop for ever.
const upgrades = new Map();
const upgradeWindowMs = 10000;

function redrawStrip() {
  draw();
}

function loadOffline() {
  const list = read(store.offline, []);
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry === 'object' && typeof entry.url === 'string' && typeof entry.text === 'string');
}

function loadPermissions() {
  const stored = read(store.permissions, {});
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
}

async function openSide(name) {
  if (!panelShows(name)) await side(name);
}

async function upgradeTab(tab, address) {
  if (!address.startsWith('https://')) return;
  const now = Date.now();
  const last = upgrades.get(tab.id);
  if (last && last.url === address && now - last.at < upgradeWindowMs) {
    toast('Witryna nie obsługuje HTTPS');
    return;
  }
  upgrades.set(tab.id, { url: address, at: now });
  await call('go', tab, address);
}

async function quoteSelection(tab, text) {
  if (!text) {
    toast('Zaznacz tekst na stronie.');
    return;
  }
  if (!(await ask('Dodać zaznaczony tekst i adres do notatek?'))) return;
  const addition = '\n\n> ' + text + '\n' + tab.url;
  const memo = document.getElementById('memo');
  if (memo) {
    memo.value += addition;
    memo.dispatchEvent(new Event('input', { bubbles: true }));
  } else {
    store.memo = (store.memo ?? '') + addition;
  }
  await openSide('notes');
}

async function saveOffline(tab, text) {
  if (tab.private) {
    toast('Tryb prywatny');
    return;
  }
  if (!text || !(await ask('Zachować lokalnie tekst strony (do 32 000 znaków)?'))) return;
  const entry = { text, title: tab.title || tab.url, url: tab.url };
  const list = [entry, ...loadOffline().filter((old) => old.url !== tab.url)].slice(0, 30);
  store.offline = JSON.stringify(list);
  drawPlayer();
}

// One page signal [tab id, kind, value].
async function signal(payload) {
  if (!Array.isArray(payload)) return;
  const [id, kind, raw] = payload;
  const value = typeof raw === 'string' ? raw : '';
  const tab = tabs.find((candidate) => candidate.id === id);
  if (!tab || !tab.live) return;

  if (kind === 'pip-state') {
    tab.pip = value === '1';
    redrawStrip();
    if (panelShows('player')) drawPlayer();
    return;
  }
  if (kind === 'status') {
    const [playing, edited] = value.split(',');
    tab.playing = playing === '1';
    tab.dirty = edited === '1';
    redrawStrip();
    if (panel.dataset.name === 'player') drawPlayer();
    return;
  }
  if (kind === 'crash') {
    await pageFailed(tab, value);
    return;
  }
  if (lockedUI || stageOpen || wizardOpen()) return;

  const partner = pair;
  const front = tab === current || (partner !== null && tab === partner);
  switch (kind) {
    case 'upgrade':
      await upgradeTab(tab, value);
      return;
    case 'blocked':
      toast('Blokada nawigacji · sprawdź ustawienia ochrony');
      return;
    case 'zen-exit':
      if (front && document.body.classList.contains('zen')) await toggleZen();
      return;
    case 'zen':
      if (front) await shortcut('zen');
      return;
    case 'pip':
      if (front) await togglePip(tab);
      return;
  }
  if (tab !== current) return;
  switch (kind) {
    case 'selection':
      await quoteSelection(tab, value);
      return;
    case 'source': {
      await openSide('tools');
      const result = document.getElementById('toolResult');
      if (result) result.textContent = value;
      return;
    }
    case 'offline':
      await saveOffline(tab, value);
      return;
    case 'translate':
      await translate(value, false);
      return;
    case 'back':
    case 'forward':
      await call(kind, tab);
      return;
  }
  if (pageWords.includes(kind)) await shortcut(kind);
}

async function togglePip(tab = current) {
  if (!tab || !tab.live) {
    toast('Otwórz film i rozpocznij odtwarzanie.');
    return;
  }
  try {
    const answer = JSON.parse(await call('pip', tab));
    tab.pip = answer.active === true;
  } catch (error) {
    toast('Obraz w obrazie: ' + (error instanceof Error ? error.message : failureText(error)));
    return;
  }
  redrawStrip();
  if (panelShows('player')) drawPlayer();
  toast(tab.pip ? 'Obraz w obrazie włączony' : 'Okno filmu zamknięte');
}

function playerRow(tab) {
  const row = document.createElement('div');
  row.className = 'media';
  const line = document.createElement('p');
  line.textContent = (tab.playing ? '♫ ' : '') + (pageText(tab.title || tab.url) || 'Start');
  const buttons = document.createElement('div');
  buttons.className = 'row';
  buttons.append(
    button('▶ / Ⅱ', () => call('play', tab)),
    button('Wycisz / włącz', () => call('mute', tab)),
    button(tab.pip ? 'Zamknij PiP' : 'Obraz w obrazie', () => togglePip(tab)),
  );
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.min = '0';
  slider.max = '100';
  slider.value = String(tab.volume ?? 100);
  slider.setAttribute('aria-label', 'Głośność');
  slider.addEventListener('change', () => {
    const volume = Number(slider.value);
    if (volume === (tab.volume ?? 100)) return;
    tab.volume = volume;
    run(() => call('volume', tab, String(volume)));
  });
  row.append(line, buttons, slider);
  return row;
}

function drawPlayer() {
  const list = $('#mediaList');
  list.replaceChildren();
  for (const tab of tabs) {
    if (tab.live && (tab.playing || tab === current)) list.append(playerRow(tab));
  }
  const rows = $('#offlineRows');
  rows.replaceChildren();
  const reader = $('#reader');
  for (const entry of loadOffline()) {
    const row = document.createElement('div');
    row.className = 'row';
    const open = document.createElement('button');
    open.textContent = pageText(entry.title || entry.url);
    open.title = pageText(entry.url);
    open.addEventListener('click', () => { reader.textContent = entry.url + '\n\n' + entry.text; });
    const remove = document.createElement('button');
    remove.textContent = '×';
    remove.title = 'Usuń';
    remove.addEventListener('click', () => {
      try {
        store.offline = JSON.stringify(loadOffline().filter((old) => old.url !== entry.url));
      } catch (error) {
        toast(failureText(error));
        return;
      }
      reader.textContent = '';
      drawPlayer();
    });
    row.append(open, remove);
    rows.append(row);
  }
}

// Opens the translator in a new tab once the user agrees to send the text.
async function translate(text, page) {
  if (!text) return;
  if (!(await ask('Przesłać ' + (page ? 'URL' : 'zaznaczenie') + ' do Tłumacza Google?'))) return;
  const address = page
    ? translator + '/translate?sl=auto&tl=pl&u=' + encodeURIComponent(text)
    : translator + '/?sl=auto&tl=pl&text=' + encodeURIComponent(text);
  await newTab(address);
}

// The per-site refusals of the current tab's origin.
function restrictions() {
  const box = $('#siteRestrictions');
  box.replaceChildren();
  let origin = '';
  try {
    if (current && current.url) origin = new URL(current.url).origin;
  } catch {
    origin = '';
  }
  if (!origin || origin === 'null') {
    $('#siteOrigin').textContent = 'Wybierz kartę';
    return;
  }
  $('#siteOrigin').textContent = origin;
  const stored = loadPermissions();
  for (const [kind, label] of refusable) {
    const row = document.createElement('label');
    const text = document.createElement('span');
    text.textContent = 'Blokuj · ' + label;
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.checked = Array.isArray(stored[origin]) && stored[origin].includes(kind);
    check.addEventListener('change', () => {
      const all = loadPermissions();
      const kinds = Array.isArray(all[origin]) ? all[origin].filter((name) => name !== kind) : [];
      if (check.checked) kinds.push(kind);
      all[origin] = kinds;
      try {
        store.permissions = JSON.stringify(all);
      } catch (error) {
        check.checked = !check.checked;
        toast(failureText(error));
        return;
      }
      run(pushPrefs);
    });
    row.append(text, check);
    box.append(row);
  }
}

// The control request of a page view that has no tab record, with the policy
// of the data folder it is meant to reach.
function folderCall(op, id, noAddon) {
  const probe = { id, private: false };
  return invoke('control', {
    op,
    id,
    url: op === 'create' ? clearingUrl : '',
    rect: [0, 0, 1, 1],
    profile: owner.id,
    prefs: { ...rules(probe), noAddon },
  });
}

// Clears every data folder of the profile's ordinary tabs: the shared one and
// the one of tabs made with add-ons off. A folder is reached through a live
// tab known to sit in it, else through a throw-away page view.
async function clearProfile() {
  const known = noAddonSettled ? enabled('noAddon') : null;
  const failures = [];
  let created = false;
  for (const plain of [false, true]) {
    const tab = known === plain ? tabs.find((candidate) => candidate.live && !candidate.private) : undefined;
    if (tab) {
      try {
        await call('clear', tab);
      } catch (error) {
        failures.push(error);
      }
      continue;
    }
    const id = ++seq;
    try {
      await folderCall('create', id, plain);
    } catch (error) {
      failures.push(error);
      continue;
    }
    created = true;
    try {
      await folderCall('clear', id, plain);
    } catch (error) {
      failures.push(error);
    }
    try {
      await folderCall('close', id, plain);
    } catch (error) {
      failures.push(error);
    }
  }
  if (created) {
    // Each "create" installed its own policy natively: send the real one.
    lastRules = '';
    try {
      await pushPrefs();
    } catch (error) {
      failures.push(error);
    }
    call('focus').catch(() => {});
  }
  if (failures.length) throw failures[0];
}

// ---------------------------------------------------------------------------
// Window lock.

// A lock covers the window before anything else happens, so a step that is
// refused (hiding a view, closing a picture-in-picture window) can never
// leave the window usable: it keeps the lock and its text is shown in the
// dialog, and the remaining steps still run.
async function lockWindow() {
  if (lockedUI) return;
  lockedUI = true;
  const dialog = $('#appLock');
  // Only its two buttons leave the dialog: Escape is refused, and a close
  // the engine forces anyway (repeated Escape presses) is undone.
  dialog.oncancel = (event) => event.preventDefault();
  dialog.onclose = () => { if (lockedUI) dialog.showModal(); };
  if (!dialog.open) dialog.showModal();
  const info = $('#lockedInfo');
  const step = async (fn) => {
    try {
      await fn();
    } catch (error) {
      info.textContent = typeof error === 'string' ? error : failureText(error);
    }
  };
  await step(() => {
    if (stageOpen) return closeStage();
  });
  await step(() => {
    if (document.body.classList.contains('zen')) return toggleZen();
  });
  await step(() => lockVault());
  await step(() => {
    if (!$('aside').hidden) return side('');
  });
  for (const tab of tabs) {
    if (!tab.live || !tab.pip) continue;
    await step(async () => {
      await call('pip-close', tab);
      tab.pip = false;
    });
  }
  const partner = pair;
  for (const tab of [current, partner]) {
    if (tab && tab.live) await step(() => call('hide', tab));
  }
  await step(() => native('extras_hide'));
  await step(() => call('focus'));
}

// Only a confirmed identity opens the window; the fresh key is thrown away.
async function unlockWindow() {
  if (!lockedUI) return;
  try {
    await invoke('hello_key', { profile: owner.id, wrapped: '' });
  } catch (error) {
    $('#lockedInfo').textContent = typeof error === 'string' ? error : failureText(error);
    return;
  }
  lockedUI = false;
  $('#appLock').close();
  let failure = null;
  const step = async (fn) => {
    try {
      await fn();
    } catch (error) {
      failure ??= error;
    }
  };
  await step(() => native('extras_show'));
  if (pendingUrl) {
    const address = pendingUrl;
    pendingUrl = '';
    await step(() => newTab(address, $('#group').value, false));
  }
  const partner = pair;
  for (const tab of [partner, current]) {
    if (tab && tab.live) await step(() => call('show', tab));
  }
  if (failure !== null) throw failure;
}

// ---------------------------------------------------------------------------
// Resource meter and battery economy.

// The previous sample of this page; it only decides whether the CPU figure
// means anything yet (the first one describes no interval).
let lastMeasure = null;

// A figure with one decimal and a point, or "—" where the sampler had none.
function meterFigure(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(1) : '—';
}

function meterWhole(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '—';
}

function meterRows(list) {
  const rows = Array.isArray(list) ? list.filter(Array.isArray) : [];
  const size = (row) => (typeof row[2] === 'number' && Number.isFinite(row[2]) ? row[2] : -Infinity);
  // Array sorting is stable: rows of equal size keep the command's order.
  return rows.sort((a, b) => (size(a) === size(b) ? 0 : size(b) > size(a) ? 1 : -1));
}

// Draws one sample: the figures line, then every row, the largest first.
// The CPU figure needs an earlier sample to describe an interval.
function meterDraw(sample, previous) {
  const rows = meterRows(sample.list);
  const rate = typeof sample.rate === 'number' && Number.isFinite(sample.rate) ? Math.floor(sample.rate + 0.5) : 0;
  const cpu = previous ? `${meterFigure(sample.cpu)}% CPU` : 'pomiar CPU…';
  const line = `${meterWhole(sample.mb)} MB RAM · ${cpu} · wolne ${meterWhole(sample.free)} MB · sieć komputera ${rate} KB/s`;

  const drawn = document.createDocumentFragment();
  for (const [pid, name, mib, share] of rows) {
    const row = document.createElement('p');
    row.textContent = `${name ?? ''} (${pid}) · ${meterWhole(mib)} MB · ${meterFigure(share)}%`;
    row.title = row.textContent;
    drawn.append(row);
  }
  document.getElementById('meters').textContent = line;
  document.getElementById('processRows').replaceChildren(drawn);
  return rows;
}

async function meter() {
  const sample = await invoke('resources');
  if (!sample || typeof sample !== 'object') throw new Error('Nieprawidłowy pomiar zasobów');
  const previous = lastMeasure;
  lastMeasure = sample;
  sample.list = meterDraw(sample, previous);
  return sample;
}

// The power state as native code last reported it: asked once, then kept up
// to date by its "power" events, which come only when the state changes
// (native code reads it every 15 s), so a loop tick that finds the machine as
// it was wakes nothing outside the page. The reports are subscribed to at the
// first `energy`, so start-up waits for no more calls and a profile that never
// runs the economy gets none.
let powerState = null;
let powerHeard = false;

async function knowPower() {
  if (!powerHeard) {
    // A changed state counts at once, as the loop's next tick would count it.
    await listen('power', (event) => {
      if (!Array.isArray(event.payload)) return;
      powerState = event.payload;
      run(async () => {
        if (!lockedUI && economyWatched()) await energy();
      });
    });
    powerHeard = true;
  }
  const asked = await invoke('power');
  // A report that came meanwhile is newer than the answer.
  if (powerState === null && Array.isArray(asked)) powerState = asked;
}

async function energy() {
  if (powerState === null) await knowPower();
  // An answer that is not the pair of figures tells as little as "cannot tell".
  const [mains, percent] = Array.isArray(powerState) ? powerState : [255, 255];
  const wanted = enabled('autoEco') && mains === 0;
  if (wanted !== ecoBattery) {
    ecoBattery = wanted;
    refreshLayout();
  }
  const known = Number.isInteger(percent) && percent >= 0 && percent <= 100;
  setProperty(document.getElementById('release'), 'title', known ? `Bateria ${percent}%` : 'Brak danych baterii');

  // A stored budget that is no number means no budget.
  const budget = Number(store.ram);
  if (budget > 0) {
    const sample = await meter();
    if (sample.mb > budget) await sleep(true);
  }
}
