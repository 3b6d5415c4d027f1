'use strict';
// Local profiles and the profile-scoped view of local storage, the smallest
// shared helpers, the stored settings selects and the first eight switches.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   appearance: renderFinish.
//   safe: lockVault.
//   migrate: Transfer.
//   the main script: tabs, toast, failureText, run, call, button, ask, visit, newTab, resetClock.

function $(selector) {
  return document.querySelector(selector);
}

function all(selector) {
  return document.querySelectorAll(selector);
}

// The DOM is built from elements and text, never from markup.
function element(tag, props = {}) {
  return Object.assign(document.createElement(tag), props);
}

// Makes `wanted` the children of `parent`, in order: what it no longer shows
// goes first, then only the nodes out of place are moved, so the ones kept are
// neither restyled nor laid out again.
function placeChildren(parent, wanted) {
  const keep = new Set(wanted);
  for (const node of [...parent.childNodes]) {
    if (!keep.has(node)) node.remove();
  }
  for (let i = 0; i < wanted.length; i++) {
    const at = parent.childNodes[i];
    if (at !== wanted[i]) parent.insertBefore(wanted[i], at || null);
  }
}

// Writes that leave a node alone when it already shows the value: a redraw
// then costs style, layout and paint only where something changed.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setProperty(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

// A text a page or a file controls (a title, an address, a file name) as the
// interface shows it: without directional overrides and isolates, which would
// make "\u202Egnp.exe" read "exe.png". Where such texts stand beside the
// interface's own, the style sheets isolate them too.
function pageText(value) {
  return value === undefined || value === null ? '' : String(value).replace(/[\u202A-\u202E\u2066-\u2069]/g, '');
}

// Parses stored JSON; absent, malformed and false values give the fallback.
function read(text, fallback) {
  try {
    return JSON.parse(text) || fallback;
  } catch {
    return fallback;
  }
}

// A stored list counts only with records of a whole-number id and a name. A
// list that has none of them (an empty list, an object, a damaged record set)
// would leave the page without an active profile, so it counts as absent and
// the built-in list applies; damaged records among good ones are skipped.
function loadProfiles() {
  const stored = read(localStorage.getItem('zavoProfiles'), null);
  const usable = [];
  if (Array.isArray(stored)) {
    for (const record of stored) {
      const fit = record && typeof record === 'object' && Number.isSafeInteger(record.id) && record.id >= 0 &&
        typeof record.name === 'string' && record.name.trim() !== '';
      if (fit && !usable.some((profile) => profile.id === record.id)) usable.push(record);
    }
  }
  return usable.length ? usable : [{ id: 0, name: 'Tavin' }];
}

const profiles = loadProfiles();

const owner = (() => {
  const text = (localStorage.getItem('zavoActive') ?? '').trim();
  const id = /^\d+$/.test(text) ? Number(text) : NaN;
  return profiles.find((profile) => profile.id === id) || profiles[0];
})();

const prefix = owner.id === 0 ? '' : `zavo.${owner.id}.`;

// The active profile's keys: reads give the stored text or null, writes store
// the value's text form. Nothing else reaches local storage through it.
const store = new Proxy({}, {
  get(own, key) {
    if (typeof key !== 'string') return undefined;
    return localStorage.getItem(prefix + key);
  },
  set(own, key, value) {
    if (typeof key !== 'string') return false;
    localStorage.setItem(prefix + key, String(value));
    return true;
  },
});

function enabled(key) {
  return store[key] === '1';
}

// Stores a list as JSON text; a write the storage refuses (it is full) keeps
// the stored one, says so naming what was not saved, and returns false.
function storeList(key, list, what) {
  try {
    store[key] = JSON.stringify(list);
    return true;
  } catch {
    toast('Brak miejsca na zapis ' + what);
    return false;
  }
}

// WebKit fills an empty date field with today's date, as if a day were set:
// while such a field is empty and not being edited, its hint (the next
// element, class dateHint) covers it instead. A script that sets the value
// marks the field again.
function markDate(input) {
  input.classList.toggle('empty', !input.value);
}

function bindDateHint(input) {
  input.addEventListener('input', () => markDate(input));
  input.addEventListener('change', () => markDate(input));
  markDate(input);
}

function saveProfiles() {
  localStorage.setItem('zavoProfiles', JSON.stringify(profiles));
}

// Turns typed text into a web address, or throws.
function siteUrl(text) {
  let address = String(text).trim();
  // A text that names another scheme ("ftp://a") is refused, not taken as a
  // host: "https://" in front of it would make a different address.
  if (/^[a-z][a-z\d+.-]*:\/\//i.test(address) && !/^https?:\/\//i.test(address)) throw new Error('Adres');
  if (!/^https?:\/\//i.test(address)) address = 'https://' + address;
  const url = new URL(address);
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname || url.username || url.password) {
    throw new Error('Adres');
  }
  return url;
}

const engines = {
  Google: 'https://www.google.com/search?q=',
  DuckDuckGo: 'https://duckduckgo.com/?q=',
  Bing: 'https://www.bing.com/search?q=',
  Brave: 'https://search.brave.com/search?q=',
};

// Stored selects: key (also the select's id), default, options.
const settings = [
  ['engine', 'Google', ['Google', 'DuckDuckGo', 'Bing', 'Brave']],
  ['theme', 'Ciemny', ['Ciemny', 'Jasny', 'Systemowy']],
  ['timeout', '3', ['1', '3', '5']],
  ['work', '25', ['15', '25', '45', '50']],
  ['pause', '5', ['5', '10', '15']],
];

// Switches: container, key, label, default.
const choices = [
  ['switches', 'glass', 'Efekt szkła', true],
  ['switches', 'motion', 'Animacje i powitanie', true],
  ['switches', 'widgets', 'Widżety na starcie', true],
  ['switches', 'quick', 'Szybkie skróty', true],
  ['privacy', 'history', 'Zapisuj historię', false],
  ['privacy', 'clean', 'Usuwaj parametry UTM z wpisywanych adresów', true],
  ['privacy', 'lockBlur', 'Blokuj sejf po utracie fokusu', true],
  ['sound', 'chime', 'Dźwięk timera', true],
];

// A stored select's value when it is one of its options, else its default:
// a value brought by a copy or left by an older build is read as the select
// would show it.
function settingValue(key) {
  const [, fallback, options] = settings.find(([name]) => name === key);
  const stored = store[key];
  return stored !== null && options.includes(stored) ? stored : fallback;
}

// The avatar field takes at most three characters; a longer stored text is
// none the field could have written, so the account button shows the name's
// letter instead.
const avatarLength = 3;

function avatarText() {
  const text = store.avatar ?? '';
  return text.length <= avatarLength ? text : '';
}

// At most ten quick links, each named with up to 18 characters.
const linkLimit = 10;
const linkNameLength = 18;

// The address test of a typed quick link for a link that was not typed here
// (imported, restored): a whole web address without credentials, none of the
// shell's own hosts. The normalised address, or null.
function quickLinkAddress(value) {
  if (typeof value !== 'string' || !/^https?:\/\//i.test(value.trim())) return null;
  try {
    siteUrl(value);
  } catch {
    return null;
  }
  return Transfer.clean(value);
}

const lightScheme = matchMedia('(prefers-color-scheme: light)');

// Theme, surfaces and what the home page shows, from the stored values.
function apply() {
  renderFinish();
  const theme = store.theme;
  const light = theme === 'Jasny' || (theme === 'Systemowy' && lightScheme.matches);
  const body = document.body;
  body.classList.toggle('day', light);
  body.classList.toggle('still', !enabled('motion'));
  body.classList.toggle('solid', !enabled('glass'));
  $('#widgets').hidden = !enabled('widgets');
  $('#quick').hidden = !enabled('quick');
  const engine = Object.hasOwn(engines, store.engine) ? store.engine : 'Google';
  $('#search').placeholder = `Szukaj w ${engine} lub wpisz adres`;
}

function identity() {
  const name = owner.name;
  $('#greeting').textContent = `Witaj, ${name}!`;
  const account = $('#accountButton');
  account.textContent = [...name][0].toUpperCase();
  account.title = `Profil · ${name}`;
  $('#nickname').value = name;
  const list = $('#profiles');
  list.replaceChildren();
  for (const profile of profiles) {
    const active = profile === owner;
    const entry = button(active ? '✓ ' + profile.name : profile.name, () => switchProfile(profile));
    entry.disabled = active;
    list.append(entry);
  }
}

// Closes every page view of this profile, then reloads the page under the
// chosen one. A view that fails to close ends the switch where it stands.
async function switchProfile(profile) {
  await ask('Zamknąć wszystkie karty i przełączyć profil?', async () => {
    lockVault();
    for (const tab of tabs) {
      if (!tab.live) continue;
      await call('close', tab);
      tab.live = false;
    }
    localStorage.setItem('zavoActive', String(profile.id));
    location.reload();
  });
}

function renameProfile() {
  const name = $('#nickname').value.trim();
  if (!name) return;
  owner.name = name;
  saveProfiles();
  identity();
}

function addProfile() {
  const input = $('#newName');
  const name = input.value.trim();
  const lower = name.toLowerCase();
  if (!name || profiles.some((profile) => profile.name.toLowerCase() === lower)) {
    toast('Wybierz inną nazwę');
    return;
  }
  const id = Math.max(...profiles.map((profile) => profile.id)) + 1;
  profiles.push({ name, id });
  saveProfiles();
  input.value = '';
  identity();
}

// A stored switch as its label and a check box "opt-<key>". An absent key is
// written with its default first; change gets the box on every change.
function switchRow(key, label, on, change) {
  if (store[key] === null) store[key] = on ? '1' : '0';
  const row = document.createElement('label');
  const text = document.createElement('span');
  text.textContent = label;
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'opt-' + key;
  box.checked = enabled(key);
  box.addEventListener('change', () => change(box));
  row.append(text, box);
  return row;
}

function profileSetup() {
  for (const [key] of settings) {
    const select = $('#' + key);
    const value = settingValue(key);
    select.value = value;
    store[key] = value;
    select.addEventListener('change', () => {
      store[key] = select.value;
      apply();
      if (key === 'work' || key === 'pause') resetClock();
    });
  }

  for (const [container, key, label, on] of choices) {
    $('#' + container).append(switchRow(key, label, on, (box) => {
      store[key] = box.checked ? '1' : '0';
      apply();
    }));
  }

  apply();
  lightScheme.addEventListener('change', apply);
  identity();

  $('#today').textContent = new Date().toLocaleDateString('pl-PL', { weekday: 'long', day: 'numeric', month: 'long' });

  $('#rename').addEventListener('click', renameProfile);
  $('#addProfile').addEventListener('click', addProfile);

  renderLinks();
  $('#addLink').addEventListener('click', addLink);
  bindDateHint($('#historyDay'));
  $('#historyDay').addEventListener('input', renderHistory);
  $('#findHistory').addEventListener('input', renderHistory);
  $('#wipe').addEventListener('click', () => run(wipeHistory));
}

// ---------------------------------------------------------------------------
// Quick links and history.

// Written to storage only when the list first changes.
const builtinLinks = [
  { name: 'Uczelnia', url: 'https://www.uw.edu.pl/' },
  { name: 'GitHub', url: 'https://github.com/' },
  { name: 'MDN', url: 'https://developer.mozilla.org/' },
  { name: 'YouTube', url: 'https://www.youtube.com/' },
];

// A stored list that parses but is no list counts as absent; entries without
// a web address are dropped, so a damaged record cannot stop start-up.
function storedList(key, fallback) {
  const list = read(store[key], null);
  if (!Array.isArray(list)) return fallback;
  return list.filter((entry) => entry && typeof entry === 'object' && typeof entry.url === 'string' &&
    /^https?:/i.test(entry.url));
}

let links = storedList('links', builtinLinks.map((link) => ({ ...link })));
let visits = storedList('visits', []);

function saveLinks(next) {
  if (!storeList('links', next, 'skrótów')) return false;
  links = next;
  return true;
}

function renderLinks() {
  const home = $('#quick');
  const editor = $('#links');
  home.replaceChildren();
  editor.replaceChildren();
  const folders = new Map();
  for (const link of links) {
    const name = typeof link.name === 'string' ? link.name : '';
    const folder = typeof link.folder === 'string' ? link.folder.trim() : '';
    let place = home;
    if (folder) {
      place = folders.get(folder);
      if (!place) {
        place = document.createElement('details');
        const summary = document.createElement('summary');
        summary.textContent = folder;
        place.append(summary);
        home.append(place);
        folders.set(folder, place);
      }
    }
    const entry = button(name, () => visit(link.url));
    entry.title = link.url;
    entry.dataset.letter = name ? [...name][0].toUpperCase() : '↗';
    // Site icons come from the link's own origin, and only for an address
    // that passes the quick-link test.
    const address = enabled('favicons') ? quickLinkAddress(link.url) : null;
    if (address && address.startsWith('https://')) {
      const icon = new Image();
      icon.alt = '';
      icon.referrerPolicy = 'no-referrer';
      icon.crossOrigin = 'anonymous';
      icon.addEventListener('load', () => {
        entry.prepend(icon);
        entry.classList.add('hasIcon');
      });
      icon.src = new URL(address).origin + '/favicon.ico';
    }
    place.append(entry);

    const remove = document.createElement('button');
    remove.textContent = name + ' ×';
    remove.title = link.url;
    remove.addEventListener('click', () => {
      if (saveLinks(links.filter((other) => other !== link))) renderLinks();
    });
    editor.append(remove);
  }
}

function addLink() {
  let url;
  try {
    url = siteUrl($('#linkUrl').value);
  } catch {
    toast('Sprawdź adres skrótu');
    return;
  }
  const nameField = $('#linkName');
  const name = nameField.value.trim();
  if (!name || links.length >= linkLimit) {
    toast('Wpisz nazwę · maksymalnie 10 skrótów');
    return;
  }
  if (!saveLinks([...links, { name, url: url.href, folder: $('#dialFolder').value.trim() }])) return;
  renderLinks();
  nameField.value = '';
  $('#linkUrl').value = '';
}

function historyShown() {
  const side = $('aside');
  return !side.hidden && side.dataset.name === 'journal';
}

function record(tab) {
  if (tab.private || !enabled('history')) return;
  const url = tab.url;
  if (typeof url !== 'string' || !(url.startsWith('http:') || url.startsWith('https:'))) return;
  if (visits.length && visits[0].url === url) return;
  const entry = { url, at: Date.now() };
  if (tab.title) entry.title = tab.title;
  keepVisits([entry, ...visits.filter((old) => old.url !== url)].slice(0, 200));
}

function keepVisits(next) {
  try {
    store.visits = JSON.stringify(next);
  } catch (error) {
    // A full storage keeps the stored history as it was.
    console.warn('[Zavo] Historia nie została zapisana:', error);
  }
  visits = next;
  if (historyShown()) renderHistory();
}

// The page's title, which came after the load began, replaces the one the
// entry of the tab's address was recorded with (the host, or the title of
// the page before); a page without a title leaves the entry without one.
function retitle(tab) {
  if (tab.private || !enabled('history')) return;
  const at = visits.findIndex((old) => old.url === tab.url);
  if (at < 0 || (visits[at].title ?? '') === tab.title) return;
  const entry = { ...visits[at] };
  delete entry.title;
  if (tab.title) entry.title = tab.title;
  keepVisits(visits.map((old, index) => (index === at ? entry : old)));
}

function localDay(time) {
  const date = new Date(time);
  return date.getFullYear() + '-' + String(date.getMonth() + 1).padStart(2, '0') + '-' +
    String(date.getDate()).padStart(2, '0');
}

function renderHistory() {
  const list = $('#visits');
  const day = $('#historyDay').value;
  const text = $('#findHistory').value.toLowerCase();
  list.replaceChildren();
  for (const entry of visits) {
    const title = typeof entry.title === 'string' ? entry.title : '';
    if (day && localDay(entry.at) !== day) continue;
    if (text && !(title + ' ' + entry.url).toLowerCase().includes(text)) continue;
    const row = document.createElement('p');
    row.textContent = new Date(entry.at).toLocaleString('pl-PL');
    const open = button(title || entry.url, () => newTab(entry.url));
    open.title = entry.url;
    open.style.width = '100%';
    row.append(open);
    list.append(row);
  }
  if (!list.childElementCount) {
    const empty = document.createElement('p');
    empty.textContent = enabled('history') ? 'Brak wyników' : 'Zapisywanie historii jest wyłączone.';
    list.append(empty);
  }
}

async function wipeHistory() {
  if (!(await ask('Usunąć historię tego profilu?'))) return;
  try {
    store.visits = '[]';
  } catch (error) {
    toast(failureText(error));
    return;
  }
  visits = [];
  renderHistory();
}
