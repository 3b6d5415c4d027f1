'use strict';
// Bookmark import from other browsers' files.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, read, store, linkLimit, links, renderLinks.
//   workspace: invoke.
//   desk: later, renderDesk.
//   the main script: marks, run, bookmarks, renderBar, draw, panelShows.

// The shell's own hosts, which no page, launch or synced bookmark may name.
const shellHosts = ['zavo.localhost', 'files.zavo.localhost', 'ipc.zavo.localhost'];

const Transfer = {
  // The strict web-address test: a public http(s) address without login
  // data, normalised, or null.
  clean(value) {
    if (typeof value !== 'string' || value.length > 8192) return null;
    const text = value.trim();
    if (!/^https?:\/\//i.test(text)) return null;
    let url;
    try {
      url = new URL(text);
    } catch {
      return null;
    }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return null;
    if (url.username || url.password) return null;
    if (shellHosts.includes(url.hostname.replace(/\.+$/, ''))) return null;
    return url.href;
  },

  // Candidates from a bookmark file or a list of addresses, in source order,
  // each address once; throws when nothing usable is found.
  parse(text, kind = 'auto') {
    return parseBookmarks(text, kind);
  },
};

// ---------------------------------------------------------------------------
// Reading bookmark files: Chromium "Bookmarks" JSON, the HTML export, lines.

const folderDepth = 48;
const noFolder = 'Bez folderu';

// Cuts a text to a number of UTF-16 units without splitting a surrogate pair.
function cutText(text, length) {
  if (text.length <= length) return text;
  let end = length;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end);
}

const namedEntities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

function decodeEntities(text) {
  if (!text.includes('&')) return text;
  return text.replace(/&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);/g, (whole, body) => {
    if (body[0] !== '#') {
      const name = body.toLowerCase();
      return Object.hasOwn(namedEntities, name) ? namedEntities[name] : whole;
    }
    const hex = body[1] === 'x' || body[1] === 'X';
    const number = hex ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
    return number >= 1 && number <= 0x10ffff ? String.fromCodePoint(number) : '';
  });
}

// An a tag's href: double-quoted, single-quoted or bare, the name in any case,
// at the start of the attributes or after a blank.
const hrefPattern = /(?:^|\s)href\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/i;

// The tags that matter, in one pass: [closing, name, attributes, text up to
// the next "<"]. Quoted attribute values may hold ">", nothing inside a tag
// may hold "<". Scanned by hand: a pattern with a repeated group runs out of
// stack on a long hostile tag.
const tagHead = /(\/?)(h3|a|dl)(?=[\s>\/])/iy;

function* bookmarkTags(text) {
  let at = text.indexOf('<');
  while (at !== -1) {
    tagHead.lastIndex = at + 1;
    const head = tagHead.exec(text);
    if (!head) {
      at = text.indexOf('<', at + 1);
      continue;
    }
    const from = tagHead.lastIndex;
    let quote = '';
    let end = -1;
    let i = from;
    for (; i < text.length; i++) {
      const c = text[i];
      if (c === '<') break;
      if (quote) {
        if (c === quote) quote = '';
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === '>') {
        end = i;
        break;
      }
    }
    if (end === -1) {
      at = i < text.length ? i : -1;
      continue;
    }
    const next = text.indexOf('<', end + 1);
    yield [head[1] === '/', head[2].toLowerCase(), text.slice(from, end), text.slice(end + 1, next === -1 ? text.length : next)];
    at = next;
  }
}

function parseBookmarks(input, kind) {
  let text = String(input);
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  text = text.trim();
  const result = [];
  const seen = new Set();
  let ignored = 0;

  const add = (address, title, folder) => {
    const url = Transfer.clean(address);
    if (!url || seen.has(url)) {
      ignored++;
      return;
    }
    seen.add(url);
    const named = typeof title === 'string' ? title.trim() : '';
    const path = typeof folder === 'string' && folder ? cutText(folder, 350) : noFolder;
    result.push({ url, title: cutText(named || new URL(url).hostname, 200), folder: path });
  };

  if (kind === 'lines') {
    for (const line of text.split(/\r?\n/)) {
      if (line.trim()) add(line, '', '');
    }
  } else if (text.startsWith('{')) {
    const data = JSON.parse(text);
    if (!data || !Object.hasOwn(data, 'roots')) throw new Error('Wybierz plik Bookmarks z profilu Chromium.');
    // Links below the depth limit are not imported; they count as ignored,
    // so the review tells how many were left out. Counted without recursion:
    // the nesting below the limit has no bound of its own.
    const uncounted = (node) => {
      let count = 0;
      const pending = [node];
      while (pending.length) {
        const next = pending.pop();
        if (!next || typeof next !== 'object') continue;
        if (next.type === 'url') count++;
        else if (Array.isArray(next.children)) for (const child of next.children) pending.push(child);
      }
      return count;
    };
    const walk = (node, depth, path) => {
      if (!node || typeof node !== 'object') return;
      if (depth > folderDepth) {
        ignored += uncounted(node);
        return;
      }
      if (node.type === 'url') {
        add(node.url, node.name, path.join(' / '));
        return;
      }
      if (!Array.isArray(node.children)) return;
      const name = typeof node.name === 'string' ? node.name.trim() : '';
      const inner = name ? [...path, name] : path;
      for (const child of node.children) walk(child, depth + 1, inner);
    };
    const roots = data.roots;
    if (roots && typeof roots === 'object') {
      for (const root of Object.values(roots)) walk(root, 0, []);
    }
  } else {
    // Read as inert text: nothing of the file becomes an element, so none of
    // its icons, pictures or scripts is ever fetched or run.
    const stack = [];
    let overflow = 0;
    let pending = '';
    for (const [closing, tag, attributes, inner] of bookmarkTags(text)) {
      if (tag === 'dl') {
        if (!closing) {
          if (stack.length < folderDepth) stack.push(pending);
          else overflow++;
        } else if (overflow) {
          overflow--;
        } else {
          stack.pop();
        }
        pending = '';
      } else if (closing) {
        continue;
      } else if (tag === 'h3') {
        pending = decodeEntities(inner).trim();
      } else {
        const href = hrefPattern.exec(attributes);
        if (!href) continue;
        const address = decodeEntities(href[1] ?? href[2] ?? href[3]);
        add(address, decodeEntities(inner), stack.filter(Boolean).join(' / '));
      }
    }
  }

  if (!result.length) throw new Error('Brak prawidłowych adresów HTTP lub HTTPS.');
  return { result, ignored };
}

// ---------------------------------------------------------------------------
// The import panel: sources, review, import and undo.

const importLimit = 16777216;
const reviewPage = 25;

// The lists an import can fill: stored key and the in-memory list of the
// script that owns it (read at call time; absent owners fall back to storage).
function importList(key) {
  if (key === 'marks') return marks;
  if (key === 'links') return links;
  if (key === 'later') return later;
  const stored = read(store[key], []);
  return Array.isArray(stored) ? stored : [];
}

function replaceList(key, list) {
  if (key === 'marks') marks = list;
  if (key === 'links') links = list;
  if (key === 'later') later = list;
}

function redrawLists() {
  renderLinks();
  bookmarks();
  renderBar();
  draw();
  if (panelShows('desk')) renderDesk();
}

function setupImport() {
  const target = $('#importTarget');
  const groupSelect = $('#toGroup');
  const sources = $('#importSources');
  const file = $('#importFile');
  const pasted = $('#importText');
  const review = $('#importReview');
  const folderSelect = $('#importFolder');
  const filter = $('#importFilter');
  const rows = $('#importRows');
  const pageLine = $('#importPage');
  const previous = $('#importPrev');
  const next = $('#importNext');
  const importButton = $('#importRun');
  const status = $('#importStatus');
  const undoButton = $('#importUndo');

  let parsed = null;
  let pool = [];
  let selected = new Set();
  let offset = 0;
  let skips = 0;
  let undo = null;
  let serial = 0;

  const say = (text) => { status.textContent = text; };

  const free = () => (target.value === 'links' ? Math.max(0, linkLimit - importList('links').length) : Infinity);

  const reset = () => {
    serial++;
    review.hidden = true;
    pool = [];
    selected = new Set();
    rows.replaceChildren();
    pasted.value = '';
    file.value = '';
  };

  const filtered = () => {
    const folder = folderSelect.value;
    const text = filter.value.toLowerCase();
    return pool.filter((candidate) => (!folder || candidate.folder === folder) &&
      (!text || (candidate.title + ' ' + candidate.url).toLowerCase().includes(text)));
  };

  const selectFirst = () => {
    selected = new Set(filtered().slice(0, free()));
  };

  const drawReview = () => {
    const shown = filtered();
    if (offset >= shown.length) offset = Math.max(0, Math.floor((shown.length - 1) / reviewPage) * reviewPage);
    const page = shown.slice(offset, offset + reviewPage);
    rows.replaceChildren(...page.map((candidate) => {
      const row = document.createElement('label');
      row.className = 'importRow';
      row.title = candidate.url;
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = selected.has(candidate);
      box.addEventListener('change', () => {
        if (box.checked) selected.add(candidate);
        else selected.delete(candidate);
        drawCounts();
      });
      const text = document.createElement('span');
      const title = document.createElement('b');
      title.textContent = candidate.title;
      const where = document.createElement('small');
      where.textContent = new URL(candidate.url).hostname + ' · ' + candidate.folder;
      text.append(title, where);
      row.append(box, text);
      return row;
    }));
    pageLine.textContent = shown.length
      ? `${offset + 1}–${offset + page.length} / ${shown.length}`
      : 'Brak wyników';
    previous.disabled = offset === 0;
    next.disabled = offset + reviewPage >= shown.length;
    drawCounts();
  };

  const drawCounts = () => {
    const places = free();
    importButton.textContent = `Importuj (${selected.size})`;
    importButton.disabled = selected.size === 0 || selected.size > places;
    let line = `Dostępne: ${pool.length} · pominięte: ${skips} · zaznaczone: ${selected.size}`;
    if (target.value === 'links') line += ` · wolne miejsca: ${places}`;
    say(line);
  };

  const populate = () => {
    if (!parsed) return;
    const existing = new Set();
    for (const entry of importList(target.value)) {
      const url = entry && Transfer.clean(entry.url);
      if (url) existing.add(url);
    }
    pool = parsed.result.filter((candidate) => !existing.has(candidate.url));
    skips = parsed.ignored + parsed.result.length - pool.length;
    const folders = [...new Set(pool.map((candidate) => candidate.folder))];
    const all = document.createElement('option');
    all.value = '';
    all.textContent = 'Wszystkie foldery';
    folderSelect.replaceChildren(all, ...folders.map((folder) => {
      const option = document.createElement('option');
      option.value = folder;
      option.textContent = folder;
      return option;
    }));
    $('#toGroupLine').hidden = target.value === 'links';
    filter.value = '';
    offset = 0;
    selectFirst();
    review.hidden = false;
    drawReview();
  };

  // The text is taken before the reset, which empties the fields it came from.
  const load = async (take, kind) => {
    const reading = take();
    reading.catch(() => {});
    reset();
    parsed = null;
    const mine = serial;
    say('Odczytywanie…');
    try {
      const text = await reading;
      if (mine !== serial) return;
      parsed = Transfer.parse(text, kind);
      populate();
    } catch (error) {
      if (mine !== serial) return;
      parsed = null;
      say(error instanceof SyntaxError ? 'Nieprawidłowy plik JSON.' : String(error));
    }
  };

  const findProfiles = async () => {
    reset();
    sources.replaceChildren();
    say('Wyszukiwanie…');
    const mine = serial;
    let labels;
    try {
      labels = await invoke('bookmark_profiles');
    } catch (error) {
      if (mine === serial) say(String(error));
      return;
    }
    if (mine !== serial) return;
    const list = Array.isArray(labels) ? labels.map(String) : [];
    sources.replaceChildren(...list.map((label) => {
      const source = document.createElement('button');
      source.type = 'button';
      source.textContent = label;
      source.addEventListener('click', () => {
        run(() => load(() => invoke('bookmark_data', { source: label }), 'auto'));
      });
      return source;
    }));
    say(list.length ? 'Wybierz profil źródłowy.' : 'Nie znaleziono plików Bookmarks. Użyj eksportu HTML.');
  };

  const importSelected = () => {
    const key = target.value;
    const before = importList(key);
    const existing = new Set();
    for (const entry of before) {
      const url = entry && Transfer.clean(entry.url);
      if (url) existing.add(url);
    }
    const chosenGroup = groupSelect.value;
    const incoming = [];
    for (const candidate of selected) {
      if (existing.has(candidate.url)) continue;
      existing.add(candidate.url);
      if (key === 'links') {
        incoming.push({ url: candidate.url, name: [...(candidate.title || new URL(candidate.url).hostname)].slice(0, linkNameLength).join('') });
      } else {
        incoming.push({ url: candidate.url, title: candidate.title, folder: candidate.folder, group: chosenGroup, done: false });
      }
    }
    if (!incoming.length || incoming.length > free()) {
      populate();
      return;
    }
    const after = [...before, ...incoming];
    const text = JSON.stringify(after);
    try {
      store[key] = text;
    } catch {
      say('Brak miejsca. Zaznacz mniej stron.');
      return;
    }
    replaceList(key, after);
    undo = { key, before, after: text };
    undoButton.hidden = false;
    reset();
    say(`Zaimportowano ${incoming.length} stron do profilu ${owner.name}.`);
    redrawLists();
  };

  const undoImport = () => {
    if (!undo) return;
    if (store[undo.key] !== undo.after) {
      say('Lista została zmieniona. Cofnięcie mogłoby usunąć nowe dane.');
      return;
    }
    try {
      store[undo.key] = JSON.stringify(undo.before);
    } catch (error) {
      say(String(error));
      return;
    }
    replaceList(undo.key, undo.before);
    undo = null;
    undoButton.hidden = true;
    reset();
    say('Cofnięto import.');
    redrawLists();
  };

  $('#findProfiles').addEventListener('click', findProfiles);
  file.addEventListener('change', () => {
    const chosen = file.files[0];
    if (!chosen) return;
    const kind = /\.txt$/i.test(chosen.name) ? 'lines' : 'auto';
    run(() => load(async () => {
      if (chosen.size > importLimit) throw new Error('Limit pliku to 16 MB.');
      return chosen.text();
    }, kind));
  });
  $('#importCheck').addEventListener('click', () => {
    const text = pasted.value;
    run(() => load(async () => text, 'lines'));
  });
  target.addEventListener('change', () => {
    if (parsed && !review.hidden) populate();
  });
  folderSelect.addEventListener('change', () => {
    offset = 0;
    selectFirst();
    drawReview();
  });
  filter.addEventListener('input', () => {
    offset = 0;
    selectFirst();
    drawReview();
  });
  previous.addEventListener('click', () => {
    offset = Math.max(0, offset - reviewPage);
    drawReview();
  });
  next.addEventListener('click', () => {
    offset += reviewPage;
    drawReview();
  });
  $('#importAll').addEventListener('click', () => {
    selectFirst();
    drawReview();
  });
  $('#importNone').addEventListener('click', () => {
    selected = new Set();
    drawReview();
  });
  importButton.addEventListener('click', () => run(importSelected));
  $('#importCancel').addEventListener('click', () => {
    reset();
    parsed = null;
    say('Anulowano.');
  });
  undoButton.addEventListener('click', () => run(undoImport));
}
