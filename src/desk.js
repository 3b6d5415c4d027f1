'use strict';
// Saved tabs, recently closed tabs and the read-later list.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, read, store, enabled, storeList, siteUrl.
//   workspace: listenUI, splitWith.
//   the main script: group, seq, tabs, toast, button, normalize, visit, activate, newTab, closeTab,
//     draw.

// Recently closed tabs of this page's life, newest first.
let recent = [];

// Saving waits for the restore, so the first redraws of start-up do not
// overwrite the saved list.
let sessionReady = false;

function loadLater() {
  const list = read(store.later, []);
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry === 'object' && typeof entry.url === 'string' &&
    /^https?:/i.test(entry.url));
}

let later = loadLater();

// The stored form of a tab.
function snapshot(tab) {
  return {
    url: typeof tab.url === 'string' ? tab.url : '',
    title: typeof tab.title === 'string' ? [...tab.title].slice(0, 160).join('') : '',
    group: tab.group,
    keep: Boolean(tab.keep),
    pinned: Boolean(tab.pinned),
    private: false,
  };
}

function sessionSave() {
  if (!sessionReady || store.resume !== '1') return;
  const list = tabs.filter((tab) => !tab.private && /^https?:/.test(tab.url)).map(snapshot);
  try {
    store.session = JSON.stringify(list);
  } catch {
    toast('Brak miejsca na zapis kart');
  }
}

// Brings the saved tabs back as sleeping tabs, before the first tab is made.
function sessionStart() {
  try {
    if (store.resume !== '1') return;
    const list = read(store.session, []);
    if (!Array.isArray(list)) return;
    const groups = [...group.options].map((option) => option.value);
    for (const entry of list) {
      if (!entry || typeof entry !== 'object' || typeof entry.url !== 'string' || !/^https?:\/\//i.test(entry.url)) continue;
      let url;
      try {
        url = siteUrl(entry.url);
      } catch {
        continue;
      }
      const saved = snapshot(entry);
      tabs.push({
        id: ++seq,
        ...saved,
        url: url.href,
        group: groups.includes(entry.group) ? entry.group : group.value,
        live: false,
        last: Date.now(),
      });
    }
  } finally {
    sessionReady = true;
  }
}

function rememberClosed(tab) {
  if (!tab || tab.private || !tab.url) return;
  recent.unshift(snapshot(tab));
  recent.splice(20);
}

async function reopen(index = 0) {
  const at = Number.isInteger(index) ? index : 0;
  const entry = recent[at];
  if (!entry) {
    toast('Nie ma zamkniętych kart');
    return;
  }
  const tab = { id: ++seq, ...entry, live: false, last: Date.now() };
  tabs.push(tab);
  recent.splice(at, 1);
  await activate(tab);
}

// Stores a changed read-later list; a refused write keeps the former one.
function keepLater(next) {
  if (!storeList('later', next, 'listy „Czytaj później”')) return false;
  later = next;
  return true;
}

function saveLater() {
  if (!current) return;
  if (current.private) {
    toast('Tryb prywatny');
    return;
  }
  if (!current.url) {
    toast('Najpierw otwórz stronę');
    return;
  }
  const entry = { ...snapshot(current), done: false };
  if (!keepLater([entry, ...later.filter((old) => old.url !== entry.url)])) return;
  renderDesk();
  toast('Dodano do listy „Czytaj później”');
}

function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

function deskMatch(entry, needle) {
  if (!needle) return true;
  return [entry.title ?? '', entry.url ?? '', entry.group ?? ''].join(' ').toLocaleLowerCase('pl').includes(needle);
}

// One desk row: the entry's button with its hint, then its small buttons
// ([text, label, action, disabled]).
function deskRow(label, tooltip, hint, open, tools) {
  const row = document.createElement('div');
  row.className = 'deskRow';
  const main = button(label, open);
  main.className = 'deskOpen';
  main.title = tooltip;
  const small = document.createElement('small');
  small.textContent = hint;
  main.append(small);
  row.append(main);
  for (const [text, name, action, disabled] of tools) {
    const tool = button(text, action);
    tool.title = name;
    tool.setAttribute('aria-label', name);
    tool.disabled = Boolean(disabled);
    row.append(tool);
  }
  return row;
}

function deskEmpty(box, needle, text) {
  if (box.children.length) return;
  const note = document.createElement('p');
  note.className = 'note';
  note.textContent = needle ? 'Brak wyników' : text;
  box.append(note);
}

function renderDesk() {
  const needle = $('#query').value.trim().toLocaleLowerCase('pl');

  const open = $('#openRows');
  open.replaceChildren();
  for (const tab of tabs) {
    if (!deskMatch(tab, needle)) continue;
    let state;
    if (tab === current) state = 'Aktywna';
    else if (!tab.live && tab.url) state = 'Uśpiona';
    else state = hostOf(tab.url) || 'Start';
    const row = deskRow(tab.title || tab.url || 'Nowa karta', tab.url || 'Nowa karta', tab.group + ' · ' + state,
      () => activate(tab), [
        ['◫', 'Obok aktywnej karty', () => (tab.url ? splitWith(tab) : undefined), !tab.url],
        tab.keep ? ['◆', 'Pozwól usypiać', () => flipKeep(tab)] : ['◇', 'Chroń przed uśpieniem', () => flipKeep(tab)],
        ['×', 'Zamknij kartę', () => closeTab(tab)],
      ]);
    row.classList.toggle('current', tab === current);
    open.append(row);
  }
  deskEmpty(open, needle, 'Brak kart');

  const reading = $('#readRows');
  reading.replaceChildren();
  for (const entry of later) {
    if (!deskMatch(entry, needle)) continue;
    const row = deskRow(entry.title || entry.url, entry.url, hostOf(entry.url), () => openLater(entry), [
      entry.done ? ['↶', 'Oznacz jako nieprzeczytane', () => flipDone(entry)]
        : ['✓', 'Oznacz jako przeczytane', () => flipDone(entry)],
      ['×', 'Usuń z listy', () => dropLater(entry)],
    ]);
    row.classList.toggle('done', Boolean(entry.done));
    reading.append(row);
  }
  deskEmpty(reading, needle, 'Tu pojawią się zapisane linki.');

  const past = $('#pastRows');
  past.replaceChildren();
  for (const entry of recent) {
    if (!deskMatch(entry, needle)) continue;
    past.append(deskRow(entry.title || entry.url, entry.url, hostOf(entry.url), () => reopenEntry(entry), []));
  }
  deskEmpty(past, needle, 'Brak zamkniętych kart.');

  $('#saveLater').disabled = !(current && current.url);
}

function flipKeep(tab) {
  tab.keep = !tab.keep;
  draw();
}

function openLater(entry) {
  const groups = [...group.options].map((option) => option.value);
  return newTab(entry.url, groups.includes(entry.group) ? entry.group : group.value);
}

function flipDone(entry) {
  const next = later.map((old) => (old === entry ? { ...old, done: !old.done } : old));
  if (keepLater(next)) renderDesk();
}

function dropLater(entry) {
  if (keepLater(later.filter((old) => old !== entry))) renderDesk();
}

// A closed entry by identity: the list may have changed since it was drawn.
function reopenEntry(entry) {
  const at = recent.indexOf(entry);
  if (at < 0) {
    toast('Nie ma zamkniętych kart');
    return undefined;
  }
  return reopen(at);
}

function deskSetup() {
  // Enter in the home search is handled by its own key binding; the form's
  // implicit submission would press the arrow button a second time.
  $('#search').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') event.preventDefault();
  });

  const query = $('#query');
  query.addEventListener('input', renderDesk);
  query.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const first = $('#desk .deskOpen');
    if (first) first.click();
  });
  listenUI('saveLater', saveLater);
  listenUI('reopen', () => reopen(0));
  listenUI('forgetClosed', () => {
    recent = [];
    renderDesk();
  });

  const resume = $('#resume');
  resume.checked = store.resume === '1';
  resume.addEventListener('change', () => {
    try {
      store.resume = resume.checked ? '1' : '0';
      if (resume.checked) sessionSave();
      else store.session = '[]';
    } catch {
      resume.checked = store.resume === '1';
      toast('Brak miejsca na zapis kart');
    }
  });

  $('#tabs').addEventListener('wheel', (event) => {
    if (enabled('vertical')) return;
    event.preventDefault();
    event.currentTarget.scrollLeft += event.deltaY;
  }, { passive: false });

  listenUI('submitSearch', () => {
    const field = $('#search');
    const text = field.value.trim();
    if (!text) {
      field.focus();
      return undefined;
    }
    return visit(normalize(text));
  });
}
