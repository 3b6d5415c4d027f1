'use strict';
// The settings view: its category menu, search and the sections moved into it.
//
// The view is the section `settings`, kept hidden in the side panel and moved
// into the stage while it is open. Several blocks show sections that live
// elsewhere (panels, dashboard buttons): their slots name those elements, which
// are moved in when the view opens and put back exactly where they were, with
// their former hidden state, when it closes. Their handlers go with them.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   lab: taskView.
//   runtime: showTransfers, restrictions, meter.
//   workspace: lockedUI, setStage, closeStage.
//   safe: lockVault.
//   the main script: run, wizardOpen.

let prefSelection = 'Ogólne';
let preferenceOpen = false;
let prefButtons = [];

// The menu order; it differs from the blocks' document order on purpose.
const prefOrder = [
  'Wszystkie', 'Ogólne', 'Profile', 'Hasła', 'Wygląd', 'Interfejs i karty', 'Strona startowa', 'Wydajność',
  'Prywatność i ochrona', 'Rozszerzenia', 'Import danych', 'Kopie i synchronizacja', 'Pobieranie',
  'Nauka i skupienie', 'Skróty', 'System i aktualizacje',
];

const prefEmpty = 'Brak wyników. Spróbuj np. „hasła”, „RAM”, „Google” lub „motyw”.';

// Moves an element to the end of place and leaves a marker at its home; the
// function returned puts it back at the marker. The settings view and the
// wizard show the panels' own controls this way.
function borrow(element, place) {
  const marker = document.createComment(element.id);
  element.replaceWith(marker);
  place.append(element);
  return () => marker.replaceWith(element);
}

// While the view is open: the section's way home, and every moved element
// with its way home and former hidden state, in the order of the moves.
let prefHome = null;
const prefMoves = [];

function prefBlocks() {
  return [...document.getElementById('settingsContent').children].filter((element) => element.classList.contains('block'));
}

// Polish lower case without diacritics, so "HASŁA", "Hasła" and "hasla" meet.
function prefNormalize(text) {
  return String(text ?? '').toLocaleLowerCase('pl').normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ł/g, 'l');
}

// Everything a search may find in a block: its title and words, its whole
// text (moved-in content and option labels included) and the hints of its
// controls.
function prefText(block) {
  const parts = [block.dataset.title, block.dataset.terms, block.textContent];
  for (const control of block.querySelectorAll('input, select, textarea, button, summary')) {
    parts.push(control.getAttribute('placeholder'), control.getAttribute('title'), control.getAttribute('aria-label'));
  }
  return parts.filter(Boolean).join(' ');
}

function prefMatches(block, query) {
  const words = prefNormalize(query).trim().split(/\s+/).filter(Boolean);
  const text = prefNormalize(prefText(block));
  return words.every((word) => text.includes(word));
}

function prefBlockOf(id) {
  const element = document.getElementById(id);
  return element ? element.closest('#settingsContent > .block') : null;
}

function showPreferences(category, clear = true) {
  const search = document.getElementById('settingsSearch');
  if (clear) search.value = '';
  const query = search.value.trim();

  const vaultBlock = preferenceOpen ? prefBlockOf('vault') : null;
  const backupBlock = preferenceOpen ? prefBlockOf('backup') : null;
  const vaultShown = Boolean(vaultBlock && !vaultBlock.hidden);
  const backupShown = Boolean(backupBlock && !backupBlock.hidden);

  prefSelection = category;
  let count = 0;
  for (const block of prefBlocks()) {
    const shown = query ? prefMatches(block, query) : category === 'Wszystkie' || block.dataset.title === category;
    block.hidden = !shown;
    if (shown) count += 1;
  }

  if (vaultShown && vaultBlock.hidden) lockVault();
  if (backupShown && backupBlock.hidden) {
    const pass = document.getElementById('backupPass');
    if (pass) pass.value = '';
  }

  for (const [name, element] of prefButtons) {
    element.setAttribute('aria-current', !query && name === category ? 'page' : 'false');
  }

  const results = document.getElementById('settingsResults');
  results.hidden = !query;
  results.textContent = count ? `Pasujące kategorie: ${count}` : prefEmpty;

  document.getElementById('settingsContent').scrollTop = 0;

  if (preferenceOpen && clear && (category === 'Wydajność' || category === 'Wszystkie')) {
    run(() => meter());
  }
}

function setupSettings() {
  const menu = document.getElementById('settingsMenu');
  menu.replaceChildren();
  prefButtons = [];
  const blocks = prefBlocks();
  for (const name of prefOrder) {
    const block = blocks.find((candidate) => candidate.dataset.title === name);
    if (name !== 'Wszystkie' && !block) continue;
    const entry = document.createElement('button');
    entry.type = 'button';
    const icon = document.createElement('span');
    icon.className = 'prefIcon';
    icon.setAttribute('aria-hidden', 'true');
    icon.textContent = name === 'Wszystkie' ? '☷' : block.dataset.icon || '·';
    const label = document.createElement('span');
    label.textContent = name;
    entry.append(icon, label);
    entry.setAttribute('aria-current', 'false');
    entry.addEventListener('click', () => showPreferences(name));
    prefButtons.push([name, entry]);
    menu.append(entry);
  }

  const search = document.getElementById('settingsSearch');
  search.addEventListener('input', () => showPreferences(prefSelection, false));
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    // The page closes the stage on Escape; a search in progress is cleared
    // first, and only an empty box lets Escape close the view.
    event.preventDefault();
    event.stopPropagation();
    if (search.value) {
      showPreferences(prefSelection);
    } else {
      run(() => closeStage());
    }
  });
}

function fullSettings(category = 'Ogólne') {
  if (typeof category !== 'string') category = 'Ogólne';
  if (lockedUI || wizardOpen()) return undefined;
  if (preferenceOpen) {
    showPreferences(category);
    return undefined;
  }
  return setStage('Ustawienia', () => openPreferences(category), closePreferences);
}

// Fills the stage; a failure leaves the stage to close, which runs
// closePreferences and so moves back whatever was moved.
function openPreferences(category) {
  const section = document.getElementById('settings');
  prefHome = borrow(section, document.getElementById('stageBody'));
  section.hidden = false;

  for (const slot of [...section.querySelectorAll('[data-pref-source]')]) {
    const id = slot.dataset.prefSource;
    const element = document.getElementById(id);
    if (!element) throw new Error(`Brak sekcji ustawień: ${id}`);
    prefMoves.push([element, element.hidden, borrow(element, slot)]);
    element.hidden = false;
  }

  document.getElementById('stage').classList.add('settings-stage');
  preferenceOpen = true;

  restrictions();
  taskView();
  showTransfers();

  showPreferences(category);
}

// The stage's clean-up: runs before the stage empties its body, however it
// closes. Safe to run more than once.
function closePreferences() {
  preferenceOpen = false;
  lockVault();
  const pass = document.getElementById('backupPass');
  if (pass) pass.value = '';

  while (prefMoves.length) {
    const [element, hidden, putBack] = prefMoves.pop();
    putBack();
    element.hidden = hidden;
  }

  if (prefHome) prefHome();
  prefHome = null;
  document.getElementById('settings').hidden = true;
  document.getElementById('stage').classList.remove('settings-stage');
  document.getElementById('settingsSearch').value = '';
}
