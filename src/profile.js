'use strict';
// Local profiles and the profile-scoped view of local storage, the smallest
// shared helpers, the stored settings selects and the first eight switches.

function $(selector) {
  return document.querySelector(selector);
}

function all(selector) {
  return document.querySelectorAll(selector);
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

function saveProfiles() {
  localStorage.setItem('zavoProfiles', JSON.stringify(profiles));
}

// Turns typed text into a web address, or throws.
function siteUrl(text) {
  let address = String(text).trim();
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
  if (!confirm('Zamknąć wszystkie karty i przełączyć profil?')) return;
  if (typeof lockVault === 'function') lockVault();
  for (const tab of tabs) {
    if (!tab.live) continue;
    await call('close', tab);
    tab.live = false;
  }
  localStorage.setItem('zavoActive', String(profile.id));
  location.reload();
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

function profileSetup() {
  for (const [key, fallback, options] of settings) {
    const select = $('#' + key);
    const stored = store[key];
    const value = stored !== null && options.includes(stored) ? stored : fallback;
    select.value = value;
    store[key] = value;
    select.addEventListener('change', () => {
      store[key] = select.value;
      apply();
      if ((key === 'work' || key === 'pause') && typeof resetClock === 'function') resetClock();
    });
  }

  for (const [container, key, label, on] of choices) {
    if (store[key] === null) store[key] = on ? '1' : '0';
    const row = document.createElement('label');
    const text = document.createElement('span');
    text.textContent = label;
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'opt-' + key;
    box.checked = enabled(key);
    box.addEventListener('change', () => {
      store[key] = box.checked ? '1' : '0';
      apply();
    });
    row.append(text, box);
    $('#' + container).append(row);
  }

  apply();
  lightScheme.addEventListener('change', apply);
  identity();

  $('#today').textContent = new Date().toLocaleDateString('pl-PL', { weekday: 'long', day: 'numeric', month: 'long' });

  $('#rename').addEventListener('click', renameProfile);
  $('#addProfile').addEventListener('click', addProfile);
}
