'use strict';
// Command wrappers and stored-field bindings, the page-wide flags, the table
// of stored switches and the page policy sent with every control request.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   preferences: fullSettings.
//   profile: $, pageText, read, owner, store, enabled, storeList, siteUrl, setText.
//   lab: weather, editorStage, pdfStage, captureStage.
//   runtime: distractions, transfers, lockWindow.
//   safe: lockVault, fill.
//   desk: later.
//   the main script: group, panel, clock, seq, tabs, marks, end, rest, toast, run, call, button,
//     ask, normalize, validTarget, createView, visit, activate, newTab, paintTabs, renderBar, draw,
//     side, shortcut.

// The only way the page reaches native code.
function invoke(name, args = {}) {
  return window.zavoShell.invoke(name, args);
}

// The application shell's event subscription.
function listen(event, handler) {
  return window.zavoShell.listen(event, handler);
}

function native(action) {
  return invoke('device_action', { action });
}

function laterRun(fn) {
  return (...args) => run(() => fn(...args));
}

// The click handler each element got from listenUI: a second binding of the
// same element replaces the first.
const bound = new WeakMap();

function listenUI(id, fn) {
  const element = document.getElementById(id);
  if (!element) throw new Error('Brak elementu #' + id + '.');
  const handler = laterRun(fn);
  if (bound.has(element)) element.removeEventListener('click', bound.get(element));
  bound.set(element, handler);
  element.addEventListener('click', handler);
  return handler;
}

// Binds an input to the stored key of its own id. The default is only shown:
// nothing is written until the user changes the value.
function field(id, fallback = '') {
  const element = document.getElementById(id);
  const stored = store[id];
  element.value = stored === null ? fallback : stored;
  element.addEventListener('change', () => {
    store[id] = element.value;
    refreshLayout();
    run(pushPrefs);
  });
  return element;
}

let lockedUI = false;
let ecoBattery = false;

// Split view and stage state.
let pair = null;
let stageOpen = false;

// Runtime timers' state.
let lastMinute = '';
let watch = null;

// The 30 stored switches by settings container: [key, label].
const controls = {
  layoutOptions: [
    ['hub', 'Pasek aplikacji'],
    ['vertical', 'Karty pionowe'],
    ['compact', 'Tryb kompaktowy'],
    ['bar', 'Pasek zakładek'],
    ['drift', 'Ruch tapety'],
    ['adaptive', 'Akcent z tapety'],
    ['ambient', 'Poświata witryny'],
    ['timeGreeting', 'Powitanie zależne od pory'],
    ['favicons', 'Ikony skrótów z witryn'],
    ['trackTime', 'Lokalne statystyki czasu'],
    ['gestures', 'Gesty prawym przyciskiem'],
    ['autoPip', 'Automatyczny PiP'],
    ['thumbs', 'Miniatury kart po najechaniu'],
    ['island', 'Wyspa aktywności'],
    ['suggest', 'Podpowiedzi lokalne'],
  ],
  powerOptions: [
    ['eco', 'Tryb oszczędny'],
    ['gaming', 'Gaming · uśpienie po minucie'],
    ['autoEco', 'Oszczędzaj na baterii'],
    ['keepMusic', 'Chroń odtwarzanie'],
    ['keepForms', 'Chroń edytowane formularze'],
  ],
  privacyOptions: [
    ['https', 'Wymagaj HTTPS poza localhost'],
    ['shield', 'Podstawowy filtr reklam'],
    ['blockPopups', 'Blokuj nowe okna'],
    ['denyCookies', 'Odrzucaj znane banery cookies'],
    ['noAddon', 'Wyłącz dodatek YouTube'],
    ['autofill', 'Sugestie formularzy WebView2'],
    ['scheduled', 'Blokuj według godzin'],
    ['focusBlock', 'Blokuj podczas pracy Pomodoro'],
    ['erase', 'Wyczyść dane przy zamknięciu przyciskiem ×'],
    ['startupLock', 'Blokada okna przy uruchomieniu'],
  ],
};

const defaults = ['hub', 'timeGreeting', 'island', 'suggest', 'keepMusic', 'keepForms', 'autoEco', 'shield'];

const adDomains = [
  'doubleclick.net',
  'googlesyndication.com',
  'googleadservices.com',
  'google-analytics.com',
  'adnxs.com',
  'scorecardresearch.com',
];

let lastRules = '';

function clockNow() {
  const now = new Date();
  return String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
}

// A blocked-list entry as the host it names (lower case, IDNA to ASCII,
// without leading or trailing dots), so "Bücher.example." blocks the site.
function blockedHost(entry) {
  const trimmed = entry.replace(/^[.]+|[.]+$/g, '').toLowerCase();
  if (!trimmed || /[/\\?#@:]/.test(trimmed)) return trimmed;
  try {
    return new URL(`http://${trimmed}/`).hostname.replace(/[.]+$/, '');
  } catch {
    return trimmed;
  }
}

// The page policy of one tab, from the stored values of this moment.
function rules(tab = current) {
  const now = clockNow();
  const start = store.fromTime || '08:00';
  const stop = store.toTime || '16:00';
  const inWindow = start < stop ? start <= now && now < stop : now >= start || now < stop;
  const working = end !== 0 && !rest;
  const blocked = enabled('shield') ? [...adDomains] : [];
  if ((enabled('scheduled') && inWindow) || (enabled('focusBlock') && working)) {
    const text = store.domains ?? distractions;
    blocked.push(...text.split(/[\s,]+/).map(blockedHost).filter(Boolean));
  }
  const stored = read(store.permissions, {});
  const permissions = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return {
    private: tab ? Boolean(tab.private) : false,
    blocked,
    permissions,
    blockPopups: enabled('blockPopups'),
    shield: enabled('shield'),
    https: enabled('https'),
    gestures: enabled('gestures'),
    autoPip: enabled('autoPip'),
    noAddon: enabled('noAddon'),
    denyCookies: enabled('denyCookies'),
    autofill: enabled('autofill'),
  };
}

// Sends the current tab's policy as "prefs" when its text changed; a refusal
// leaves the last text as it was, so the next call tries again.
async function pushPrefs() {
  const text = JSON.stringify(rules());
  if (text === lastRules) return;
  await call('prefs');
  lastRules = text;
}

// ---------------------------------------------------------------------------
// Split view, app rail, stage, spotlight and palette.

// The clean-up of the open stage, or null.
let staging = null;

// The default web apps of the rail: [name, address].
const hubs = [
  ['Discord', 'https://discord.com/app'],
  ['Messenger', 'https://www.messenger.com/'],
  ['WhatsApp', 'https://web.whatsapp.com/'],
  ['Spotify', 'https://open.spotify.com/'],
  ['YouTube Music', 'https://music.youtube.com/'],
  ['ChatGPT', 'https://chatgpt.com/'],
  ['Gmail', 'https://mail.google.com/'],
  ['Outlook', 'https://outlook.live.com/mail/'],
  ['GitHub', 'https://github.com/'],
];

// The stored rail; a value that is not a JSON list gives the default apps,
// and entries without a name or a web address are skipped.
function loadApps() {
  let stored;
  try {
    stored = JSON.parse(store.apps);
  } catch {
    stored = null;
  }
  if (!Array.isArray(stored)) return hubs.map((app) => [...app]);
  const usable = [];
  for (const entry of stored) {
    if (!Array.isArray(entry) || typeof entry[0] !== 'string' || typeof entry[1] !== 'string') continue;
    const name = entry[0].trim();
    if (!name || !/^https?:\/\//i.test(entry[1])) continue;
    try {
      usable.push([name, siteUrl(entry[1]).href]);
    } catch {
      // Not a web address: skipped.
    }
  }
  return usable;
}

let apps = loadApps();

// Stores a changed rail; a refused write keeps the former list everywhere.
function keepApps(next) {
  if (!storeList('apps', next, 'skrótów')) return false;
  apps = next;
  return true;
}

// The hover preview: its pending timer and the counter that makes a late
// screenshot answer stale.
let previewTimer = null;
let previewRev = 0;

// The index of the app button being dragged on the rail.
let appDrag = null;

function samePrivacy(a, b) {
  return Boolean(a.private) === Boolean(b.private);
}

// Shows the tab in the right half beside the current one.
async function splitWith(tab) {
  if (!current || !current.live) {
    if (tab) await activate(tab);
    else toast('Otwórz pierwszą stronę.');
    return;
  }
  if (!tab || tab === current || !tabs.includes(tab)) {
    await endPair();
    return;
  }
  if (!samePrivacy(tab, current)) {
    toast('Wybierz kartę z tego samego trybu prywatności.');
    return;
  }
  // A sleeping partner's address is checked first: its question is asked
  // with the current page aside, before the split takes the window.
  const address = tab.live ? '' : (await validTarget(siteUrl(tab.url))).href;
  try {
    if (pair) await endPair();
    pair = tab;
    await resize();
    if (tab.live) {
      await call('show', tab);
    } else {
      tab.url = address;
      await createView(tab, address);
      tab.live = true;
    }
    draw();
  } catch (error) {
    pair = null;
    try {
      await resize();
    } finally {
      draw();
    }
    throw error;
  }
}

// Ends the split; the partner keeps its page view, hidden.
async function endPair() {
  if (!pair) return;
  const former = pair;
  pair = null;
  former.last = Date.now();
  try {
    if (former.live) await call('hide', former);
  } finally {
    await resize();
    draw();
  }
}

async function toggleSplit() {
  if (pair) return endPair();
  if (!current) return undefined;
  let best = null;
  for (const tab of tabs) {
    if (tab === current || tab.group !== current.group || !tab.url || !samePrivacy(tab, current)) continue;
    if (!best || tab.last > best.last) best = tab;
  }
  if (!best) {
    toast('Otwórz dwie strony w tej samej grupie.');
    return undefined;
  }
  return splitWith(best);
}

// The app rail: one button per app, draggable, removable by a right click.
function renderApps() {
  const box = $('#apps');
  box.replaceChildren();
  apps.forEach((entry, index) => {
    const [name, address] = entry;
    const element = button([...name.replace(/\s+/g, '')].slice(0, 2).join(''), () => openHub(name, address));
    element.className = 'app';
    element.title = name;
    element.setAttribute('aria-label', name);
    element.draggable = true;
    element.addEventListener('dragstart', (event) => {
      appDrag = index;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', name);
    });
    element.addEventListener('dragend', () => { appDrag = null; });
    element.addEventListener('dragover', (event) => {
      if (appDrag !== null) event.preventDefault();
    });
    element.addEventListener('drop', (event) => {
      event.preventDefault();
      const from = appDrag;
      appDrag = null;
      if (from === null || from === index || !apps[from]) return;
      const next = [...apps];
      const [moved] = next.splice(from, 1);
      next.splice(index, 0, moved);
      if (keepApps(next)) renderApps();
    });
    element.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      run(() => ask('Usunąć skrót ' + name + '?', () => {
        // The rail may have changed while the question was open.
        const next = apps.filter((app) => app !== entry);
        if (next.length !== apps.length && keepApps(next)) renderApps();
      }));
    });
    box.append(element);
  });
}

// Opens an app beside the current page, or in its own tab when nothing is shown.
async function openHub(name, address) {
  if (stageOpen || lockedUI) return;
  const privacy = current ? Boolean(current.private) : false;
  const tabGroup = current ? current.group : group.value;
  let tab = tabs.find((candidate) => candidate.hub === name && Boolean(candidate.private) === privacy &&
    candidate.group === tabGroup);
  if (tab && tab === pair) {
    await endPair();
    return;
  }
  if (!tab) {
    tab = { id: ++seq, url: address, title: name, private: privacy, group: tabGroup, live: false, keep: false,
      last: Date.now(), hub: name };
    tabs.push(tab);
  }
  if (tab === current) return;
  if (current && current.live) await splitWith(tab);
  else await activate(tab);
}

// The stage: a full-window area for tools that page views must not cover.
async function setStage(title, build, cleanup) {
  if (lockedUI) return;
  if (stageOpen) await closeStage();
  lockVault();
  if (!panel.hidden) {
    await side('');
  }
  if (current && current.live) await call('hide', current);
  if (pair && pair.live) await call('hide', pair);
  stageOpen = true;
  staging = typeof cleanup === 'function' ? cleanup : null;
  $('#stageTitle').textContent = title;
  const body = $('#stageBody');
  $('#stage').hidden = false;
  document.body.classList.add('staged');
  body.replaceChildren();
  try {
    await call('focus');
    await build(body);
  } catch (error) {
    await closeStage();
    throw error;
  }
}

async function closeStage() {
  if (!stageOpen) return;
  const cleanup = staging;
  staging = null;
  let failure = null;
  try {
    if (cleanup) await cleanup();
  } catch (error) {
    failure = error;
  }
  $('#stageBody').replaceChildren();
  $('#stage').hidden = true;
  stageOpen = false;
  document.body.classList.remove('staged');
  if (!lockedUI) {
    if (pair && pair.live) await call('show', pair);
    if (current && current.live) await call('show', current);
  }
  if (failure) throw failure;
}

// The activity island: playing tabs, running downloads and the focus clock.
function updateIsland() {
  const island = $('#island');
  const playing = tabs.filter((tab) => tab.playing).length;
  const downloads = transfers.size;
  const running = end !== 0;
  const parts = [];
  if (playing) parts.push('♫ ' + playing);
  if (downloads) parts.push('↓ ' + downloads);
  if (running) parts.push(clock.textContent);
  island.textContent = parts.join(' · ');
  island.hidden = !enabled('island') || parts.length === 0;
}

// The dashboard panel: spaces, recent pages and time per site.
function dashboard() {
  const spaces = $('#spaceList');
  spaces.replaceChildren();
  for (const option of group.options) {
    const name = option.value;
    const element = document.createElement('button');
    element.textContent = name;
    element.classList.toggle('on', Boolean(current) && current.group === name);
    element.addEventListener('click', () => {
      group.value = name;
      group.dispatchEvent(new Event('change'));
    });
    spaces.append(element);
  }

  const pages = $('#recentPages');
  pages.replaceChildren();
  const recentVisits = Array.isArray(visits) ? visits.slice(0, 6) : [];
  for (const entry of recentVisits) {
    const element = button(entry.title || entry.url, () => newTab(entry.url));
    element.title = entry.url;
    pages.append(element);
  }
  if (!recentVisits.length) pages.append(dashLine('Brak lokalnej historii.'));

  const times = $('#times');
  times.replaceChildren();
  const stored = read(store.activity, {});
  const spent = stored && typeof stored === 'object' && !Array.isArray(stored)
    ? Object.entries(stored).filter(([, seconds]) => Number.isFinite(seconds) && seconds > 0) : [];
  spent.sort((a, b) => b[1] - a[1]);
  for (const [host, seconds] of spent.slice(0, 10)) times.append(dashLine(host + ' · ' + Math.round(seconds / 60) + ' min'));
  if (!spent.length) times.append(dashLine('Włącz statystyki w ustawieniach interfejsu.'));
}

function dashLine(text) {
  const element = document.createElement('p');
  element.className = 'note';
  element.textContent = text;
  return element;
}

// Applies the layout switches and redraws what depends on them.
function refreshLayout() {
  const body = document.body.classList;
  for (const key of ['hub', 'vertical', 'compact', 'bar', 'drift']) body.toggle(key, enabled(key));
  body.toggle('eco', enabled('eco') || enabled('gaming') || ecoBattery);
  document.body.style.setProperty('--shine', (store.shine ?? '12') + '%');
  const homeClock = $('#homeClock');
  const style = store.clockStyle ?? 'off';
  homeClock.className = style;
  homeClock.hidden = style === 'off';
  renderBar();
  updateHome();
  paintTabs();
  run(resize);
}

// The home page's clock, date, greeting and extra buttons.
// Writes only what changed: the loop calls it every minute, mostly while a
// page covers the home page, and an unchanged home costs no style work.
// `homeExtraDrawn` names what the extra buttons show.
let homeExtraDrawn = null;

function updateHome() {
  const now = new Date();
  setText($('#homeClock'), now.toLocaleTimeString('pl-PL', { hour: '2-digit', minute: '2-digit' }));
  setText($('#today'), now.toLocaleDateString('pl-PL', { weekday: 'long', day: 'numeric', month: 'long' }));
  let hello;
  if (current && current.private) hello = 'Prywatna karta';
  else if (enabled('timeGreeting')) hello = now.getHours() < 5 || now.getHours() >= 18 ? 'Dobry wieczór' : 'Dzień dobry';
  else hello = 'Witaj';
  setText($('#greeting'), hello + ', ' + owner.name + '!');

  const forecast = store.weather;
  const task = firstTask();
  let taskText = '';
  if (task) {
    taskText = task.text;
    if (task.due) {
      const days = Math.ceil((new Date(task.due).getTime() - now.getTime()) / 86400000);
      if (Number.isFinite(days)) taskText += ' · ' + days + ' dni';
    }
  }
  const timetable = store.timetable;
  const extra = $('#homeExtra');
  const drawn = JSON.stringify([forecast, taskText, timetable]);
  if (homeExtraDrawn === drawn) return;
  homeExtraDrawn = drawn;
  extra.replaceChildren();
  if (forecast) extra.append(button(forecast, () => weather()));
  if (task) extra.append(button(taskText, () => side('study')));
  if (timetable) extra.append(button('Plan zajęć', () => visit(timetable)));
}

// The first open task by due date; tasks without one come last.
function firstTask() {
  const list = read(store.tasks, []);
  if (!Array.isArray(list)) return null;
  const open = list.filter((task) => task && typeof task === 'object' && !task.done &&
    typeof task.text === 'string' && task.text);
  const due = (task) => (typeof task.due === 'string' ? task.due : '');
  open.sort((a, b) => {
    if (!due(a) || !due(b)) return due(a) ? -1 : due(b) ? 1 : 0;
    return due(a) < due(b) ? -1 : due(a) > due(b) ? 1 : 0;
  });
  return open[0] || null;
}

// Lower-cased row names of the bookmarks, the history and the read-later
// list, kept slot by slot while an entry, its title and its address stay the
// same, so a keystroke over thousands of entries only compares texts.
const spotCache = new WeakMap();

function spotNames(list) {
  let cache = spotCache.get(list);
  if (!cache) {
    cache = { entries: [], titles: [], urls: [], names: [], lows: [] };
    spotCache.set(list, cache);
  }
  const { entries, titles, urls, names, lows } = cache;
  for (let i = 0; i < list.length; i++) {
    const entry = list[i];
    if (entry === entries[i] && entry && entry.title === titles[i] && entry.url === urls[i]) continue;
    entries[i] = entry;
    const fit = entry && typeof entry.url === 'string';
    titles[i] = fit ? entry.title : undefined;
    urls[i] = fit ? entry.url : undefined;
    names[i] = fit ? (entry.title || entry.url) + ' ' + entry.url : '';
    lows[i] = fit ? names[i].toLowerCase() : null;
  }
  for (const column of [entries, titles, urls, names, lows]) column.length = list.length;
  return cache;
}

// Spotlight: tabs, palette entries, bookmarks, history and read-later that
// contain the typed text, at most 35 rows, then a search of the text itself.
function spot() {
  const text = $('#spotInput').value.trim();
  const needle = text.toLowerCase();
  const rows = [];
  const add = (name, action) => {
    const element = button(name, action);
    element.className = 'spotRow';
    rows.push(element);
    return rows.length < 35;
  };
  const lists = [marks, visits, later].filter(Array.isArray);
  fill: {
    const privacy = current ? Boolean(current.private) : false;
    for (const tab of tabs) {
      if (Boolean(tab.private) !== privacy) continue;
      const name = 'Karta · ' + (tab.title || tab.url || 'Start') + ' ' + tab.url;
      if (name.toLowerCase().includes(needle) && !add(name, () => activate(tab))) break fill;
    }
    for (const [label, action] of actions) {
      if (label.toLowerCase().includes(needle) && !add(label, action)) break fill;
    }
    for (const list of lists) {
      const { urls, names, lows } = spotNames(list);
      for (let i = 0; i < lows.length; i++) {
        if (lows[i] === null || !lows[i].includes(needle)) continue;
        const url = urls[i];
        if (!add(names[i], () => visit(url))) break fill;
      }
    }
  }
  // An empty field fills its rows early; the names are made ready for the
  // first keystroke.
  if (!text) for (const list of lists) spotNames(list);
  if (text) {
    const search = button('Szukaj · ' + text, () => visit(normalize(text)));
    search.className = 'spotRow search';
    rows.push(search);
  }
  $('#spotRows').replaceChildren(...rows);
}

// The command palette, in its fixed order. Entries whose target another
// script builds look it up when they run.
const actions = [
  ['Drugie okno', async () => {
    if (!current || !current.live || current.private) {
      toast('Wybierz zwykłą stronę');
      return;
    }
    await invoke('popout', { id: current.id, profile: owner.id });
  }],
  ['Prywatna karta', () => newTab('', current ? current.group : group.value, true)],
  ['Podziel / scal', () => toggleSplit()],
  ['Ustawienia', () => fullSettings()],
  ['Spotlight', () => shortcut('spot')],
  ['Zavo Control', () => side('controlCenter')],
  ['Ochrona', () => side('defense')],
  ['Pobieranie', () => side('files')],
  ['Multimedia', () => side('player')],
  ['Organizator', () => side('study')],
  ['Notatnik', () => side('notes')],
  ['Czytnik PDF', () => pdfStage()],
  ['Narzędzia Dev', () => side('tools')],
  ['Edytor WWW', () => editorStage()],
  ['Zrzut i edycja', () => captureStage(false)],
  ['Cała strona', () => captureStage(true)],
  ['Kopie profilu', () => side('backup')],
  ['Blokada', () => lockWindow()],
  ['Karty', () => side('desk')],
  ['Zakładki', () => side('marks')],
  ['Sejf', () => side('vault')],
  ['Historia', () => side('journal')],
];

// The hover thumbnail of a strip tab, asked for 450 ms after the pointer
// entered it; any later hide or entry makes the answer stale.
function showPreview(tab, event) {
  hidePreview();
  if (!enabled('thumbs') || !tab || !tab.live || tab.private || lockedUI || stageOpen) return;
  const vertical = document.body.classList.contains('vertical');
  if (current && current.live && !vertical) return;
  const rev = previewRev;
  const x = event && Number.isFinite(event.clientX) ? event.clientX : 0;
  const target = event && event.currentTarget instanceof Element ? event.currentTarget : null;
  const edge = target ? target.getBoundingClientRect() : null;
  previewTimer = setTimeout(async () => {
    previewTimer = null;
    let picture;
    try {
      picture = await invoke('screenshot', { id: tab.id, thumb: true });
    } catch {
      return;
    }
    if (rev !== previewRev || lockedUI || stageOpen || typeof picture !== 'string' || !picture) return;
    const box = $('#thumb');
    box.querySelector('img').src = 'data:image/png;base64,' + picture;
    box.querySelector('span').textContent = pageText(tab.title || tab.url);
    if (vertical) {
      box.style.left = (edge ? Math.round(edge.right + 8) : 0) + 'px';
      box.style.top = (edge ? Math.round(edge.top) : 0) + 'px';
    } else {
      box.style.left = Math.max(0, Math.min(x, window.innerWidth - 235)) + 'px';
      box.style.top = (edge ? Math.round(edge.bottom + 6) : 0) + 'px';
    }
    box.hidden = false;
  }, 450);
}

function hidePreview() {
  clearTimeout(previewTimer);
  previewTimer = null;
  previewRev++;
  const box = $('#thumb');
  box.hidden = true;
  box.querySelector('img').removeAttribute('src');
  box.querySelector('span').textContent = '';
}
