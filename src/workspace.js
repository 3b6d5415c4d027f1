'use strict';
// Command wrappers and stored-field bindings, the page-wide flags, the table
// of stored switches and the page policy sent with every control request.

// The only way the page reaches native code.
function invoke(name, args = {}) {
  return window.zavoShell.invoke(name, args);
}

function native(action) {
  return invoke('device_action', { action });
}

function laterRun(fn) {
  return (...args) => run(() => fn(...args));
}

function listenUI(id, fn) {
  const handler = laterRun(fn);
  document.getElementById(id).onclick = handler;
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
    if (typeof refreshLayout === 'function') refreshLayout();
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

const distractions = 'youtube.com\nfacebook.com\ntiktok.com';

let lastRules = '';

function clockNow() {
  const now = new Date();
  return String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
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
    blocked.push(...text.toLowerCase().split(/[\s,]+/).filter(Boolean));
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

