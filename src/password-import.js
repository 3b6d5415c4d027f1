'use strict';
// Password import from CSV files into the vault.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, store.
//   workspace: listenUI.
//   safe: safe, revision, vaultRaw, note, unlockLabel, lockVault, arm, commit.
//   migrate: shellHosts.
//   the main script: current.

const csvLimits = { bytes: 8388608, fields: 100, rows: 10000, address: 8192 };

const csvColumns = {
  site: ['url', 'origin', 'website', 'hostname', 'adresurl', 'witryna', 'site'],
  login: ['username', 'login', 'user', 'nazwaużytkownika', 'email'],
  password: ['password', 'hasło', 'haslo'],
};

let csvPending = null;

// Marks a decoding failure, which gets its own text in the status line.
class CSVEncodingError extends Error {}

const PasswordCSV = {
  // The origin of a usable login address, or null.
  site(text) {
    const address = text.trim();
    if (!/^https?:\/\//i.test(address) || address.length > csvLimits.address) return null;
    let url;
    try {
      url = new URL(address);
    } catch {
      return null;
    }
    if (url.username || url.password) return null;
    // No saved login may point at the shell's own hosts (`shellHosts`, migrate).
    if (shellHosts.includes(url.hostname.replace(/\.+$/, ''))) return null;
    return url.origin;
  },

  // Rows of the file as {site, login, password}, with the count of unusable
  // ones. Throws with the text shown to the user for a refused file.
  parse(input) {
    let text = String(input);
    if (text.startsWith('\uFEFF')) text = text.slice(1);
    text = text.replace(/^(?:[ \t]*\r?\n)+/, '');
    const firstLine = text.split(/[\r\n]/, 1)[0];
    let delimiter = ',';
    let most = 0;
    for (const candidate of [',', ';', '\t']) {
      const pieces = firstLine.split(candidate).length;
      if (pieces > most) {
        most = pieces;
        delimiter = candidate;
      }
    }

    const accepted = [];
    let invalid = 0;
    let header = null;
    let columns = null;
    let field = '';
    let row = [];
    let quoted = false;
    let closed = false;

    const endField = () => {
      row.push(field);
      field = '';
      closed = false;
      if (row.length > csvLimits.fields) throw new Error('Zbyt wiele kolumn w pliku.');
    };
    const endRow = () => {
      endField();
      const cells = row;
      row = [];
      if (cells.length === 1 && cells[0].trim() === '') return;
      if (!header) {
        header = cells.map((name) => name.trim().toLowerCase().replace(/[\s_-]/g, ''));
        const pick = (names) => header.findIndex((name) => names.includes(name));
        columns = { site: pick(csvColumns.site), login: pick(csvColumns.login), password: pick(csvColumns.password) };
        if (columns.site < 0 || columns.login < 0 || columns.password < 0) {
          throw new Error('Brak kolumn url, username lub password. Wybierz eksport haseł CSV.');
        }
        return;
      }
      const password = cells[columns.password];
      const site = cells.length === header.length && password !== '' ? PasswordCSV.site(cells[columns.site]) : null;
      if (site) accepted.push({ site, login: cells[columns.login], password });
      else invalid += 1;
      if (accepted.length + invalid > csvLimits.rows) throw new Error('Maksymalnie 10 000 wierszy w jednym imporcie.');
    };

    for (let i = 0; i < text.length; i += 1) {
      const ch = text[i];
      if (quoted) {
        if (ch === '"') {
          if (text[i + 1] === '"') {
            field += '"';
            i += 1;
          } else {
            quoted = false;
            closed = true;
          }
        } else {
          field += ch;
        }
      } else if (ch === delimiter) {
        endField();
      } else if (ch === '\r' || ch === '\n') {
        if (ch === '\r' && text[i + 1] === '\n') i += 1;
        endRow();
      } else if (closed) {
        throw new Error('Nieprawidłowe cudzysłowy w CSV.');
      } else if (ch === '"' && field === '') {
        quoted = true;
      } else {
        field += ch;
      }
    }
    if (quoted) throw new Error('Niedomknięty cudzysłów w CSV.');
    if (field !== '' || row.length || closed) endRow();
    if (!header) throw new Error('Pusty plik.');
    return { accepted, invalid };
  },

  // The file's rows planned against the vault: only logins new to both the
  // vault and the rest of the file are added; conflicting variants never are.
  plan(text, existing) {
    const { accepted, invalid } = PasswordCSV.parse(text);
    const identity = (row) => row.site + '\n' + row.login;
    const known = new Map();
    for (const row of existing) {
      if (row && typeof row === 'object') known.set(identity(row), row.password);
    }
    const candidates = new Map();
    const ambiguous = new Set();
    let duplicates = 0;
    let conflicts = 0;
    for (const row of accepted) {
      const id = identity(row);
      if (known.has(id)) {
        if (known.get(id) === row.password) duplicates += 1;
        else conflicts += 1;
      } else if (ambiguous.has(id)) {
        conflicts += 1;
      } else if (!candidates.has(id)) {
        candidates.set(id, row);
      } else if (candidates.get(id).password === row.password) {
        duplicates += 1;
      } else {
        candidates.delete(id);
        ambiguous.add(id);
        conflicts += 2;
      }
    }
    return { rows: [...candidates.values()], invalid, duplicates, conflicts };
  },
};

function decodeCSV(bytes) {
  const utf16 = bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe;
  try {
    // The parser drops the one byte-order mark itself.
    return new TextDecoder(utf16 ? 'utf-16le' : 'utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    throw new CSVEncodingError();
  }
}

function dropCSV() {
  csvPending = null;
  $('#csvFile').value = '';
  $('#csvNotice').textContent = '';
  $('#csvSummary').textContent = '';
  $('#csvReview').hidden = true;
  $('#csvSave').disabled = true;
}

async function previewCSV(file, n) {
  try {
    if (file.size > csvLimits.bytes) throw new Error('Limit pliku to 8 MB.');
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text;
    try {
      if (revision !== n || !safe) return;
      text = decodeCSV(bytes);
    } finally {
      bytes.fill(0);
    }
    const plan = PasswordCSV.plan(text, safe.rows);
    text = '';
    csvPending = { ...plan, revision: n, base: vaultRaw };
    $('#csvSummary').textContent = 'Nowe wpisy: ' + plan.rows.length + ' · duplikaty: ' + plan.duplicates +
      ' · konflikty: ' + plan.conflicts + ' · nieprawidłowe: ' + plan.invalid;
    $('#csvSave').disabled = plan.rows.length === 0;
    $('#csvReview').hidden = false;
    arm();
  } catch (error) {
    if (revision !== n) return;
    dropCSV();
    note(error instanceof CSVEncodingError ? 'Nieobsługiwane kodowanie. Wybierz CSV UTF-8.' : error?.message || String(error));
  }
}

async function saveCSV() {
  const plan = csvPending;
  if (!plan || !plan.rows.length || !safe || revision !== plan.revision) return;
  if (vaultRaw !== plan.base || store.safe !== vaultRaw) {
    dropCSV();
    note('Sejf się zmienił. Wybierz CSV ponownie.');
    return;
  }
  const save = $('#csvSave');
  save.disabled = true;
  try {
    await commit([...safe.rows, ...plan.rows]);
    if (safe && revision === plan.revision) {
      dropCSV();
      note('Dodano wpisów: ' + plan.rows.length + '. Sprawdź logowanie, a potem usuń jawny plik CSV.');
    }
  } catch {
    // A commit that found the vault changed has locked it: nothing to say.
    if (!safe) return;
    save.disabled = false;
    note('Nie udało się zapisać importu. Sprawdź dostępne miejsce.');
  }
}

function setupCSV() {
  const input = $('#csvFile');
  input.addEventListener('change', () => {
    const chosen = input.files.length > 0;
    $('#csvNotice').textContent = chosen ? 'Plik wybrany. Potwierdź dostęp do sejfu.' : '';
    $('#unlockVault').textContent = unlockLabel();
  });
  listenUI('csvSave', saveCSV);
  $('#csvCancel').addEventListener('click', () => {
    dropCSV();
    note('Anulowano. Wpisy pozostały bez zmian.');
  });
  // A new file is only ever read after a new consent.
  $('#csvImport').addEventListener('click', () => {
    lockVault();
    input.click();
  });
  $('#reusedOnly').addEventListener('change', entries);
  $('#siteFilter').addEventListener('click', () => {
    let origin = '';
    try {
      if (current && current.url) origin = new URL(current.url).origin;
    } catch {
      origin = '';
    }
    $('#filter').value = origin === 'null' ? '' : origin;
    entries();
  });
}
