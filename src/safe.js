'use strict';
// The password vault: its panel, generator, clipboard and autofill.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, owner, store, enabled, siteUrl.
//   workspace: invoke, native, listenUI.
//   vault: Locker, SystemVault.
//   password-import: dropCSV, previewCSV.
//   the main script: call, button, webOnly, ask, wizardOpen.

// The open vault ({key, wrapped, rows, raw}) or null while locked.
let safe = null;
// Raised by every lock and unlock attempt; work begun under an older value
// drops its result.
let revision = 0;
let lockTimer = null;
// The packet text the open vault was read from or last wrote.
let vaultRaw = null;
// The revision of an unlock that is waiting for its consent prompt. The
// prompt is a window of its own, so the page is blurred while it shows; that
// blur must not lock the vault the prompt is about to open.
let unlocking = 0;

const copyClearDelay = 30000;

function note(text) {
  $('#feedback').textContent = text;
}

// A command's refusal is its own text; an error of the page reads "Error: …".
function vaultFailure(error) {
  if (typeof error === 'string') return error;
  const message = error && typeof error === 'object' ? error.message : '';
  return message ? 'Error: ' + message : 'Error';
}

// The "v" of the stored packet: 1 for a legacy vault, 0 for none, else what
// it holds (a damaged text still reads as a stored vault).
function storedVersion() {
  const raw = store.safe;
  if (!raw) return 0;
  try {
    const packet = JSON.parse(raw);
    return packet && typeof packet === 'object' ? packet.v : null;
  } catch {
    return null;
  }
}

function unlockLabel() {
  if ($('#csvFile').files.length > 0) return 'Windows Hello → sprawdź CSV';
  const version = storedVersion();
  if (version === 1) return 'Przenieś do Windows Hello';
  return version === 0 ? 'Utwórz z Windows Hello' : 'Odblokuj przez Windows Hello';
}

function lockVault() {
  $('#hiddenTitle').value = '';
  $('#hiddenBody').value = '';
  $('#hiddenRows').replaceChildren();
  $('#portablePass').value = '';
  dropCSV();
  $('#reusedOnly').checked = false;
  $('#vaultStats').textContent = '';

  revision += 1;
  safe = null;
  vaultRaw = null;
  clearTimeout(lockTimer);
  lockTimer = null;

  $('#locked').hidden = false;
  $('#opened').hidden = true;
  $('#vaultRows').replaceChildren();
  note('');
  for (const id of ['master', 'site', 'login', 'secret', 'filter']) $('#' + id).value = '';

  const legacy = storedVersion() === 1;
  $('#master').hidden = !legacy;
  $('#unlockVault').textContent = unlockLabel();
  $('#vaultInfo').textContent = legacy
    ? 'Tylko raz podaj stare hasło do przeniesienia wpisów.'
    : 'Windows Hello · ' + owner.name;
}

function arm() {
  clearTimeout(lockTimer);
  lockTimer = null;
  if (!safe) return;
  const minutes = Number(store.timeout) || 3;
  lockTimer = setTimeout(lockVault, minutes * 60000);
}

function currentOrigin() {
  if (!current || !current.url) return '';
  try {
    const origin = new URL(current.url).origin;
    return origin === 'null' ? '' : origin;
  } catch {
    return '';
  }
}

async function unlock() {
  if (safe) return;
  revision += 1;
  const n = revision;
  const raw = store.safe ?? '';
  const pass = $('#master').value;
  const file = $('#csvFile').files[0] || null;
  if (!window.crypto || !crypto.subtle) {
    note('Web Crypto jest niedostępne. Sejf pozostaje zamknięty.');
    return;
  }
  $('#master').value = '';
  note('Otwieranie…');
  unlocking = n;
  try {
    const opened = await SystemVault.open(raw, pass);
    if (revision !== n) return;
    if ((store.safe ?? '') !== raw) throw new Error();
    if (opened.raw !== raw) store.safe = opened.raw;
    vaultRaw = opened.raw;
    safe = opened;
    if (wizardOpen()) $('#forwardStep').textContent = 'Dalej →';
    arm();
    note('');
    $('#locked').hidden = true;
    $('#opened').hidden = false;
    const origin = currentOrigin();
    if (origin) $('#site').value = origin;
    entries();
    if (file) {
      $('#csvFile').value = '';
      await previewCSV(file, n);
    }
  } catch (error) {
    if (revision !== n) return;
    lockVault();
    note(vaultFailure(error));
  } finally {
    if (unlocking === n) unlocking = 0;
  }
}

// The row is still one of the open vault's rows.
function vaultHolds(row) {
  return Boolean(safe) && safe.rows.includes(row);
}

function fillable(row) {
  if (!current) return false;
  const web = webOnly(current);
  if (!web || typeof current.url !== 'string' || !current.url.startsWith('https://')) return false;
  try {
    return new URL(current.url).origin === row.site;
  } catch {
    return false;
  }
}

async function copyPassword(row) {
  if (!vaultHolds(row)) return;
  await navigator.clipboard.writeText(row.password);
  const sequence = Number(await native('clipboard'));
  // Without a sequence number nothing can tell whether the text is still ours.
  if (!Number.isInteger(sequence) || sequence <= 0 || sequence > 0xffffffff) {
    note('Hasło w schowku. Zavo nie wyczyści go automatycznie.');
    return;
  }
  setTimeout(() => { invoke('clear_clip', { sequence }).catch(() => {}); }, copyClearDelay);
  note('Hasło w schowku. Próba wyczyszczenia za 30 s, jeśli zawartość się nie zmieni.');
}

async function copyLogin(row) {
  if (!vaultHolds(row)) return;
  await navigator.clipboard.writeText(row.login);
  note('Skopiowano login.');
}

async function removeRow(row, question) {
  if (!vaultHolds(row)) return;
  await ask(question, async () => {
    if (vaultHolds(row)) await commit(safe.rows.filter((other) => other !== row));
  });
}

async function fill(row) {
  if (!vaultHolds(row) || !fillable(row)) return;
  const tab = current;
  await ask('Przekazać login i hasło do widocznego formularza na ' + row.site + '?', async () => {
    if (!vaultHolds(row) || current !== tab || !fillable(row)) return;
    await call('fill', tab, JSON.stringify([row.site, row.login, row.password]));
    note('Sprawdź formularz. Zavo nie wysyła go automatycznie.');
  });
}

function rowLine(row) {
  const line = document.createElement('div');
  line.className = 'vaultRow';
  const label = document.createElement('span');
  label.textContent = row.site + ' · ' + row.login;
  label.title = label.textContent;
  const tools = document.createElement('div');
  tools.className = 'vaultTools';
  tools.append(
    button('Kopiuj login', () => copyLogin(row)),
    button('Kopiuj hasło', () => copyPassword(row)),
    button('Usuń', () => removeRow(row, 'Usunąć ten wpis?')),
  );
  if (fillable(row)) tools.append(button('Wypełnij', () => fill(row)));
  line.append(label, tools);
  return line;
}

function showRows(list, shown, start) {
  const end = Math.min(shown.length, start + 40);
  for (let i = start; i < end; i += 1) list.append(rowLine(shown[i]));
  if (end >= shown.length) return;
  const more = document.createElement('button');
  more.className = 'more';
  more.textContent = 'Pokaż więcej';
  more.addEventListener('click', () => {
    more.remove();
    if (vaultHolds(shown[end])) showRows(list, shown, end);
  });
  list.append(more);
}

function noteLine(row) {
  const line = document.createElement('div');
  line.className = 'hiddenNote';
  const text = document.createElement('pre');
  text.textContent = row.password;
  text.hidden = true;
  const title = document.createElement('button');
  title.textContent = row.login;
  title.addEventListener('click', () => { text.hidden = !text.hidden; });
  line.append(title, button('×', () => removeRow(row, 'Usunąć wpis?')), text);
  return line;
}

function entries() {
  const list = $('#vaultRows');
  const notes = $('#hiddenRows');
  list.replaceChildren();
  notes.replaceChildren();
  if (!safe) return;
  const filter = $('#filter').value.toLowerCase();
  const rows = safe.rows.filter((row) => row && typeof row === 'object');
  const logins = [];
  for (const row of rows) {
    if (row.kind === 'private') notes.append(noteLine(row));
    else logins.push(row);
  }
  const uses = new Map();
  for (const row of logins) uses.set(row.password, (uses.get(row.password) || 0) + 1);
  const reused = (row) => uses.get(row.password) > 1;
  $('#vaultStats').textContent = 'Wpisy: ' + logins.length + ' · z powtórzonym hasłem: ' + logins.filter(reused).length;
  const onlyReused = $('#reusedOnly').checked;
  const shown = logins.filter((row) =>
    String(row.site + ' ' + row.login).toLowerCase().includes(filter) && (!onlyReused || reused(row)));
  if (!shown.length) {
    const empty = document.createElement('p');
    empty.className = 'note';
    empty.textContent = 'Brak wpisów';
    list.append(empty);
    return;
  }
  showRows(list, shown, 0);
}

// Seals the rows as the vault's new content and stores them once the packet
// has been read back; a lock meanwhile drops the write.
async function commit(rows) {
  const n = revision;
  const opened = safe;
  if (!opened) return;
  const packet = await SystemVault.seal(opened.key, opened.wrapped, rows);
  if (revision !== n || !safe) return;
  const sealed = JSON.parse(packet);
  const plain = new Uint8Array(await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: Uint8Array.from(sealed.iv) }, opened.key, Uint8Array.from(sealed.data)));
  let confirmed;
  try {
    confirmed = new TextDecoder().decode(plain) === JSON.stringify(rows);
  } finally {
    plain.fill(0);
  }
  if (!confirmed) throw new Error('Nie udało się potwierdzić zapisu.');
  if (revision !== n || !safe) return;
  if (store.safe !== vaultRaw) {
    lockVault();
    throw new Error('Sejf zmieniono. Odblokuj ponownie.');
  }
  store.safe = packet;
  vaultRaw = packet;
  safe.rows = rows;
  entries();
  note('Zapisano w sejfie.');
}

async function putLogin() {
  if (!safe) return;
  let site;
  try {
    site = siteUrl($('#site').value).origin;
  } catch {
    note('Podaj poprawny adres strony.');
    return;
  }
  const login = $('#login').value.trim();
  const password = $('#secret').value;
  if (!login || !password) {
    note('Wpisz login i hasło.');
    return;
  }
  const same = (row) => row && typeof row === 'object' && row.kind !== 'private' && row.site === site && row.login === login;
  const write = async () => {
    if (!safe) return;
    await commit([{ site, login, password }, ...safe.rows.filter((row) => !same(row))]);
    $('#secret').value = '';
  };
  if (safe.rows.some(same)) await ask('Zastąpić poprzednie hasło?', write);
  else await write();
}

async function addHidden() {
  if (!safe) return;
  const title = $('#hiddenTitle').value.trim();
  const text = $('#hiddenBody').value;
  if (!title || !text) return;
  await commit([...safe.rows, { site: 'zavo:private', kind: 'private', login: title, password: text }]);
  $('#hiddenTitle').value = '';
  $('#hiddenBody').value = '';
}

function generatePassword() {
  $('#secret').value = Locker.generate($('#passLength').value, $('#symbols').checked);
  note('Wygenerowano hasło. Zapisz je, aby móc je skopiować.');
}

function setupVault() {
  lockVault();
  const unlockButton = $('#unlockVault');
  unlockButton.addEventListener('click', () => { unlock(); });
  $('#master').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      unlockButton.click();
    }
  });
  listenUI('put', putLogin);
  listenUI('hiddenAdd', addHidden);
  $('#generate').addEventListener('click', generatePassword);
  $('#lockNow').addEventListener('click', lockVault);
  $('#filter').addEventListener('input', entries);
  $('#timeout').addEventListener('change', arm);

  const section = $('#vault');
  section.addEventListener('pointerdown', arm, true);
  section.addEventListener('keydown', arm, true);
  window.addEventListener('blur', () => {
    if (enabled('lockBlur') && !unlocking) lockVault();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') lockVault();
  });
}
