'use strict';
// The first-run wizard.
//
// It has no controls of its own: each step borrows the real controls of the
// settings view and the side panel, moving them into the dialog and back, so
// a change made here is stored by the control's own handler.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   preferences: borrow.
//   profile: owner, store, enabled, saveProfiles, identity.
//   runtime: pendingUrl.
//   workspace: endPair, closeStage.
//   safe: lockVault.
//   the main script: current, run, call, wizardOpen, newTab, side, rememberLaunch.

// [menu label, heading, lead, borrowed element ids]
const stages = [
  ['Profil', 'Twoja Zavo',
    'Nadaj nazwę lokalnemu profilowi. Inne profile możesz dodać później w menu konta.', ['nickname']],
  ['Wyszukiwarka', 'Gdzie chcesz szukać?',
    'Pytania z obu pasków trafiają do wybranej usługi dopiero po naciśnięciu Enter.', ['engine']],
  ['Wygląd', 'Dopasuj wygląd',
    'Zmieniaj kolory, motyw i przezroczystość. Podgląd aktualizuje się na żywo.', ['look', 'palette']],
  ['Import i start', 'Zacznij od swoich stron',
    'Przenieś linki lub pomiń ten krok. Import znajdziesz też w ustawieniach.', ['mover', 'shortcuts']],
  ['Prywatność', 'Dane przeglądania',
    'Historia Zavo jest domyślnie wyłączona. Witryny i WebView2 mogą nadal przechowywać dane lokalne.', ['priv']],
  ['Karty i pamięć', 'Oszczędzanie pamięci',
    'Po uśpieniu karta wczyta się od nowa. W ustawieniach możesz chronić aktywną kartę.', ['memory']],
  ['Skupienie', 'Twój rytm pracy',
    'Długości sesji i przerw są podane w minutach. Kliknięcie zegara na pasku uruchamia timer.', ['focusPrefs']],
  ['Hasła', 'Przenieś swoje hasła',
    'Wybierz plik CSV i potwierdź dostęp w Windows Hello. Możesz też uruchomić pusty sejf.', ['vault']],
  ['Podsumowanie', 'Wszystko gotowe',
    'Do dowolnego kroku wrócisz przez Ustawienia → Konfiguruj ponownie.', []],
];

const stageExtras = {
  0: 'Nazwa widoczna na stronie startowej. Zmiany zapisujemy lokalnie na bieżąco.',
  1: 'Google jest ustawiony domyślnie. Jeśli zależy Ci na prywatności wyszukiwania, możesz wybrać DuckDuckGo.',
};

let step = 0;
let moved = [];
let wasLive = false;

function returnBorrowed() {
  for (const putBack of moved.reverse()) putBack();
  moved = [];
}

// The theme preview: the current background, surface and accent, drawn by
// the style sheets from the same variables as the rest of the page.
function previewCard() {
  const card = document.createElement('div');
  card.id = 'preview';
  const tab = document.createElement('b');
  tab.textContent = 'Nowa karta';
  const text = document.createElement('span');
  text.textContent = 'Podgląd motywu i akcentu';
  card.append(tab, text);
  return card;
}

function summaryRows() {
  const delay = document.getElementById('delay').value;
  const paper = typeof paperNames === 'object' && Object.hasOwn(paperNames, store.paper) ? paperNames[store.paper] : store.paper;
  const rows = [
    ['Profil', owner.name],
    ['Wyszukiwanie', store.engine],
    ['Motyw', `${store.theme} · ${paper}`],
    ['Historia', enabled('history') ? 'Włączona' : 'Wyłączona'],
    ['Usypianie kart', delay === '0' ? 'Wyłączone' : `${delay} min`],
    ['Pomodoro', `${store.work} / ${store.pause} min`],
    ['Sejf', store.safe ? 'Utworzony' : 'Do skonfigurowania'],
  ];
  const list = document.createElement('div');
  list.className = 'summary';
  for (const [label, value] of rows) {
    const row = document.createElement('p');
    const name = document.createElement('span');
    name.textContent = label;
    const shown = document.createElement('b');
    shown.textContent = value ?? '';
    row.append(name, shown);
    list.append(row);
  }
  return list;
}

function displayStep(n) {
  n = Number(n);
  if (!Number.isInteger(n) || n < 0 || n >= stages.length) return;
  const contents = document.getElementById('contents');
  const vault = document.getElementById('vault');
  const name = document.getElementById('nickname');

  if (vault && contents.contains(vault)) {
    lockVault();
    vault.hidden = true;
  }
  if (name && contents.contains(name) && name.value.trim()) document.getElementById('rename').click();

  returnBorrowed();
  step = n;
  contents.replaceChildren();
  document.getElementById('inside').scrollTop = 0;

  const [, heading, lead, borrowed] = stages[n];
  document.getElementById('heading').textContent = heading;
  document.getElementById('lead').textContent = lead;
  document.getElementById('counter').textContent = `KROK 0${n + 1}   /   09`;
  document.querySelector('#progress i').style.width = `${((n + 1) * 100) / 9}%`;

  document.getElementById('backStep').disabled = n === 0;
  const forward = document.getElementById('forwardStep');
  forward.textContent = n === 8 ? 'Otwórz Zavo →' : n === 7 && !store.safe ? 'Pomiń na razie →' : 'Dalej →';

  document.querySelectorAll('#steps button').forEach((entry, index) => entry.classList.toggle('on', index === n));

  for (const id of borrowed) {
    const element = document.getElementById(id);
    if (!element) throw new Error(`Brak elementu kroku: ${id}`);
    moved.push(borrow(element, contents));
  }

  if (stageExtras[n]) {
    const line = document.createElement('p');
    line.className = 'note';
    line.textContent = stageExtras[n];
    contents.append(line);
  }
  if (n === 0 && name) {
    name.focus();
    name.select();
  }
  if (n === 2) contents.append(previewCard());
  if (n === 7 && vault) {
    vault.hidden = false;
    lockVault();
  }
  if (n === 8) contents.append(summaryRows());
}

async function configure() {
  await closeStage();
  await endPair();
  const dialog = document.getElementById('wizard');
  if (dialog.open) return;
  wasLive = Boolean(current && current.live);
  if (wasLive) await call('hide');
  const aside = document.querySelector('aside');
  if (aside && !aside.hidden) {
    await side('');
  }
  lockVault();
  dialog.showModal();
  displayStep(0);
}

async function finishWizard() {
  const dialog = document.getElementById('wizard');
  const vault = document.getElementById('vault');
  if (vault && document.getElementById('contents').contains(vault)) vault.hidden = true;
  returnBorrowed();
  lockVault();
  identity();
  store.ready = '2';
  dialog.close();
  document.getElementById('search').focus();
  if (wasLive && current && current.live) await call('show');
  // From now on the launch page need not wait for the interface.
  await rememberLaunch();
  if (typeof pendingUrl === 'string' && pendingUrl) {
    const url = pendingUrl;
    pendingUrl = '';
    await newTab(url, document.getElementById('group').value, false);
  }
}

function setupWizard() {
  const dialog = document.getElementById('wizard');
  // There is no cancel: the wizard ends only from its last step. Stopping the
  // key itself also covers engines that let a second Escape through when no
  // user gesture came between the two.
  dialog.addEventListener('cancel', (event) => event.preventDefault());
  // A question asked over the wizard is the one Escape declines.
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && dialog.open && !document.getElementById('question').open) event.preventDefault();
  }, true);

  const list = document.getElementById('steps');
  list.replaceChildren();
  stages.forEach(([label], index) => {
    const item = document.createElement('li');
    const entry = document.createElement('button');
    entry.type = 'button';
    entry.textContent = `0${index + 1}\u3000${label}`;
    entry.addEventListener('click', () => run(() => displayStep(index)));
    item.append(entry);
    list.append(item);
  });

  document.getElementById('backStep').addEventListener('click', () => {
    if (step > 0) displayStep(step - 1);
  });
  document.getElementById('forwardStep').addEventListener('click', () => run(async () => {
    if (!wizardOpen()) return;
    if (step < 8) displayStep(step + 1);
    else await finishWizard();
  }));
  document.getElementById('redo').addEventListener('click', () => run(() => configure()));

  // Live renaming while step 0 shows the name field: the greeting follows the
  // typing, and an emptied field keeps the last name.
  const name = document.getElementById('nickname');
  name.addEventListener('input', () => {
    if (!wizardOpen() || step !== 0 || !document.getElementById('contents').contains(name)) return;
    const typed = name.value.trim();
    if (!typed) return;
    owner.name = typed;
    saveProfiles();
    document.getElementById('greeting').textContent = `Witaj, ${typed}!`;
  });
}
