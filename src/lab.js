'use strict';
// The lab tools, and two helpers every script uses: loading a vendor script
// once, and saving a file as a download of the interface page.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, element, read, store, storeList, markDate, bindDateHint, siteUrl.
//   workspace: invoke, listenUI, setStage, updateHome.
//   migrate: shellHosts.
//   the main script: toast, run, ask, visit.

const libraries = new Map();

function missingLibrary(name) {
  return new Error(`Brak biblioteki ${name}. Ten interfejs został zbudowany bez plików zależności.`);
}

// A missing file is answered with the interface page itself, which a script
// element would happily "load" and run as script. So the file is read first:
// markup where a script should be means the file is not there. (Responses of
// the shell's own scheme may carry no content type, so the text decides.)
async function fetchLibrary(name) {
  const failure = () => missingLibrary(name);
  let text;
  try {
    const response = await fetch('vendor/' + name);
    if (!response.ok) throw failure();
    text = await response.text();
  } catch {
    throw failure();
  }
  if (/^\s*</.test(text)) throw failure();
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'vendor/' + name;
    script.onload = () => resolve();
    script.onerror = () => reject(failure());
    document.head.append(script);
  });
}

function library(name) {
  if (!libraries.has(name)) libraries.set(name, fetchLibrary(name));
  return libraries.get(name);
}

function saveBlob(blob, name) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(address), 10000);
}

// ---------------------------------------------------------------------------
// Notes and the organizer.

const generalFolder = 'Ogólne';
const previewTags = ['p', 'strong', 'em', 'pre', 'code', 'h1', 'h2', 'h3', 'ul', 'ol', 'li', 'blockquote', 'br', 'hr',
  'table', 'tr', 'th', 'td'];
const weekdays = ['Pn', 'Wt', 'Śr', 'Cz', 'Pt', 'So', 'Nd'];

function noteKey(folder) {
  return folder === generalFolder ? 'memo' : 'note.' + folder;
}

// Folder names as stored: "Ogólne" first, then the user's own in their order.
// Anything that is not a list of names reads as the default.
function noteFolders() {
  const list = read(store.folders, null);
  const names = [generalFolder];
  if (Array.isArray(list)) {
    for (const name of list) {
      if (typeof name === 'string' && name.trim() === name && name && !names.includes(name)) names.push(name);
    }
  }
  return names;
}

// Tasks as stored; records without a text are dropped, a damaged list reads as empty.
function loadTasks() {
  const list = read(store.tasks, []);
  if (!Array.isArray(list)) return [];
  return list
    .filter((task) => task && typeof task === 'object' && typeof task.text === 'string' && task.text.trim())
    .map((task) => ({ text: task.text, due: typeof task.due === 'string' ? task.due : '', done: task.done === true }));
}

// Stores the task list and redraws; false when the storage is full, and then
// the stored list is left as it was.
function saveTasks(list) {
  if (!storeList('tasks', list, 'zadań')) return false;
  taskView();
  updateHome();
  return true;
}

// The local date of a date as year-month-day.
function dayText(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function taskView() {
  const list = loadTasks();
  const rows = $('#tasks');
  if (rows) {
    rows.replaceChildren();
    list.forEach((task, index) => {
      const line = document.createElement('div');
      line.className = 'task' + (task.done ? ' done' : '');
      const text = document.createElement('span');
      text.textContent = task.due ? `${task.text} · ${new Date(task.due).toLocaleString('pl-PL')}` : task.text;
      const flip = document.createElement('button');
      flip.textContent = task.done ? '↶' : '✓';
      flip.addEventListener('click', () => {
        const next = loadTasks();
        if (!next[index]) return;
        next[index].done = !next[index].done;
        saveTasks(next);
      });
      const remove = document.createElement('button');
      remove.textContent = '×';
      remove.addEventListener('click', () => {
        const next = loadTasks();
        next.splice(index, 1);
        saveTasks(next);
      });
      line.append(text, flip, remove);
      rows.append(line);
    });
  }

  const grid = $('#month');
  if (!grid) return;
  const chosen = $('#calendar')?.value;
  const day = chosen ? new Date(chosen + 'T12:00') : new Date();
  if (Number.isNaN(day.getTime())) day.setTime(Date.now());
  const year = day.getFullYear();
  const month = day.getMonth();
  const open = list.filter((task) => !task.done && task.due);
  grid.replaceChildren();
  for (const name of weekdays) {
    const head = document.createElement('b');
    head.textContent = name;
    grid.append(head);
  }
  for (let i = (new Date(year, month, 1, 12).getDay() + 6) % 7; i > 0; --i) grid.append(document.createElement('span'));
  const days = new Date(year, month + 1, 0, 12).getDate();
  for (let d = 1; d <= days; ++d) {
    const date = dayText(new Date(year, month, d, 12));
    const cell = document.createElement('button');
    cell.textContent = String(d);
    if (open.some((task) => task.due.startsWith(date))) cell.className = 'on';
    cell.addEventListener('click', () => {
      $('#taskDue').value = date + 'T12:00';
      markDate($('#taskDue'));
      $('#taskText').focus();
    });
    grid.append(cell);
  }
}

// The preview's bounds. Markdown is turned into HTML in a worker of its own,
// stopped after `time` ms (some notes of a few kilobytes keep the parser busy
// for many seconds and gigabytes); the interface cleans and draws only HTML
// within the sizes below, which takes it well under a second.
const previewLimits = { time: 5000, characters: 1000000, elements: 20000, formulas: 2000 };

const markdownScript = `onmessage = (event) => {
  const [text, library, limits] = event.data;
  try {
    importScripts(library);
  } catch {
    postMessage({ missing: true });
    return;
  }
  let html;
  try {
    html = marked.parse(text);
  } catch (error) {
    postMessage({ error: String(error && error.message || error) });
    return;
  }
  const over = (pattern, limit) => {
    let n = 0;
    while (pattern.exec(html)) if (++n > limit) return true;
    return false;
  };
  if (html.length > limits.characters) postMessage({ over: 'characters' });
  else if (over(/<[a-z]/gi, limits.elements)) postMessage({ over: 'elements' });
  else if (over(/[$]/g, 2 * limits.formulas)) postMessage({ over: 'formulas' });
  else postMessage({ html });
};`;

function previewTooLarge(over) {
  const number = (n) => n.toLocaleString('pl-PL');
  if (over === 'formulas') return `Notatka ma za dużo wzorów na podgląd (ponad ${number(previewLimits.formulas)}).`;
  return over === 'elements'
    ? `Notatka jest za duża na podgląd (ponad ${number(previewLimits.elements)} elementów).`
    : `Notatka jest za duża na podgląd (ponad ${number(previewLimits.characters)} znaków HTML).`;
}

// Markdown to cleaned HTML, then every "$…$" of a text node as an inline formula.
async function notePreview() {
  await Promise.all(['purify.min.js', 'katex.min.js'].map(library));
  const view = $('#noteView');
  // Choosing another folder empties the view: a preview that ends after that
  // is dropped.
  const working = document.createTextNode('Tworzenie podglądu…');
  view.replaceChildren(working);
  let answer;
  try {
    answer = await workerTask(markdownScript,
      [$('#memo').value, new URL('vendor/marked.umd.js', location.href).href, previewLimits], previewLimits.time);
  } catch (error) {
    if (error.message !== workerTimeout) answer = { failure: error };
    else answer = { late: true };
  }
  const current = working.parentNode === view;
  if (current) view.replaceChildren();
  if (answer.failure) throw answer.failure;
  if (answer.missing) throw missingLibrary('marked.umd.js');
  if (answer.error) throw new Error(answer.error);
  if (!current) return;
  if (answer.late) {
    const seconds = (previewLimits.time / 1000).toLocaleString('pl-PL');
    view.textContent = `Podgląd przerwany: przetwarzanie notatki trwało dłużej niż ${seconds} s.`;
    return;
  }
  if (answer.over) {
    view.textContent = previewTooLarge(answer.over);
    return;
  }
  view.innerHTML = DOMPurify.sanitize(answer.html, {
    ALLOWED_TAGS: previewTags,
    ALLOWED_ATTR: [],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
  const texts = [];
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) texts.push(walker.currentNode);
  for (const node of texts) {
    if (!node.data.includes('$')) continue;
    const pieces = node.data.split('$').map((part, index) => {
      if (index % 2 === 0) return document.createTextNode(part);
      const formula = document.createElement('span');
      katex.render(part, formula, { throwOnError: false, trust: false, maxExpand: 300 });
      return formula;
    });
    node.replaceWith(...pieces);
  }
}

// ---------------------------------------------------------------------------
// Weather, calculator and converters.

// The weather service: its place search and its forecast, both without a key.
const weatherService = {
  places: 'https://geocoding-api.open-meteo.com',
  forecast: 'https://api.open-meteo.com',
};

async function weather() {
  const input = $('#city');
  const city = (input ? input.value : store.city ?? '').trim();
  if (!city) return;
  const found = await (await fetch(
    `${weatherService.places}/v1/search?count=1&language=pl&name=${encodeURIComponent(city)}`)).json();
  const place = found && Array.isArray(found.results) ? found.results[0] : undefined;
  if (!place) throw new Error('Nie znaleziono miasta');
  const reply = await (await fetch(
    `${weatherService.forecast}/v1/forecast?current=temperature_2m&latitude=${place.latitude}&longitude=${place.longitude}`)).json();
  const temperature = reply.current.temperature_2m;
  if (typeof temperature !== 'number') throw new TypeError('Serwis pogody nie podał temperatury');
  const moment = new Date().toLocaleString('pl-PL', { day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' });
  const line = `${place.name} · ${Math.round(temperature)} °C · ${moment} · Open-Meteo`;
  store.weather = line;
  updateHome();
  toast(line);
}

const workerTimeout = 'Przekroczony czas obliczeń';

// Runs a script in a worker of its own and settles with its first answer.
function workerTask(script, data, limit = 2200) {
  return new Promise((resolve, reject) => {
    const address = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
    const worker = new Worker(address);
    let timer = 0;
    const stop = () => {
      clearTimeout(timer);
      worker.terminate();
      URL.revokeObjectURL(address);
    };
    timer = setTimeout(() => {
      stop();
      reject(new Error(workerTimeout));
    }, limit);
    worker.onmessage = (event) => {
      stop();
      resolve(event.data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      stop();
      reject(new Error('Błędne wyrażenie'));
    };
    worker.postMessage(data);
  });
}

function binary64(bytes) {
  const pieces = [];
  for (let i = 0; i < bytes.length; i += 32768) pieces.push(String.fromCharCode(...bytes.subarray(i, i + 32768)));
  return btoa(pieces.join(''));
}

const htmlReferences = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const htmlCharacters = Object.fromEntries(Object.entries(htmlReferences).map(([c, r]) => [r, c]));

function htmlEncode(text) {
  return String(text).replace(/[&<>"']/g, (c) => htmlReferences[c]);
}

const matchScript = `onmessage = (event) => {
  const [text, pattern] = event.data;
  const lines = [];
  for (const match of text.matchAll(new RegExp(pattern, 'gu'))) {
    lines.push(match.index + ' · ' + match[0]);
    if (lines.length >= 500) break;
  }
  postMessage(lines.length ? lines.join('\\n') : 'Brak dopasowań');
};`;

async function convert(reverse) {
  const text = $('#toolText').value;
  let result;
  switch ($('#toolMode').value) {
    case 'JSON':
      result = JSON.stringify(JSON.parse(text), null, reverse ? undefined : 2);
      break;
    case 'Base64':
      result = reverse
        ? new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)))
        : binary64(new TextEncoder().encode(text));
      break;
    case 'URL':
      result = reverse ? decodeURIComponent(text) : encodeURIComponent(text);
      break;
    case 'HTML':
      result = reverse ? text.replace(/&(?:lt|gt|amp|quot|#39);/g, (r) => htmlCharacters[r]) : htmlEncode(text);
      break;
    case 'RegExp':
      result = await workerTask(matchScript, [text, $('#pattern').value]);
      break;
    default:
      return;
  }
  $('#toolResult').textContent = result;
}

const calculatorInput = /^[a-zA-Z0-9\s+*/.,^()%!-]+$/;

function calculate() {
  const text = $('#expression').value;
  if (text.length > 200 || !calculatorInput.test(text)) throw new Error('Użyj liczb i funkcji matematycznych.');
  const answer = $('#answer');
  const worker = new Worker('math-worker.js');
  const timer = setTimeout(() => {
    worker.terminate();
    answer.textContent = 'Przekroczony czas';
  }, 4000);
  worker.onmessage = (event) => {
    clearTimeout(timer);
    answer.textContent = String(event.data);
    worker.terminate();
  };
  worker.postMessage(text);
}

async function pickColour() {
  const { sRGBHex } = await new EyeDropper().open();
  const rgb = [1, 3, 5].map((i) => parseInt(sRGBHex.slice(i, i + 2), 16));
  $('#toolResult').textContent = `${sRGBHex} · rgb(${rgb.join(', ')})`;
}

// ---------------------------------------------------------------------------
// HTML editor, REST client and the local server opener.

const editorStarter = '<h1>Witaj, Zavo</h1>\n<style>body{font-family:system-ui;padding:20px}</style>';
const editorPolicy = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:;">`;

function editorStage() {
  return setStage('Edytor HTML / CSS / JS', (body = $('#stageBody')) => {
    const code = document.createElement('textarea');
    code.id = 'scratch';
    code.spellcheck = false;
    code.value = store.scratchCode ?? editorStarter;
    const start = document.createElement('button');
    start.textContent = 'Uruchom własny kod';
    const frame = document.createElement('iframe');
    // Scripts only: an opaque origin with no reach into the interface, no forms,
    // pop-ups or top navigation. Messages from it are never listened to.
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.referrerPolicy = 'no-referrer';
    frame.className = 'scratchFrame';
    // The interface's own policy runs no inline script, and a srcdoc document
    // would inherit it; the frame loads the editor's document, which the shell
    // serves with a policy of its own, and that document writes the code over
    // itself when it is handed over.
    let handOver = '';
    frame.addEventListener('load', () => {
      if (handOver) frame.contentWindow.postMessage(handOver, '*');
      handOver = '';
    });
    start.addEventListener('click', () => {
      store.scratchCode = code.value;
      handOver = editorPolicy + code.value;
      frame.src = 'scratch.html';
    });
    body.append(code, start, frame);
  });
}

async function sendRequest() {
  const url = siteUrl($('#restUrl').value);
  // The shell's own hosts (`shellHosts`, migrate) answer only the interface.
  if (shellHosts.includes(url.hostname.replace(/\.+$/, ''))) throw new Error('Adres');
  const method = $('#verb').value;
  if (method !== 'GET' && !(await ask(`${method} ${url.href}?`))) return;
  const init = {
    method,
    credentials: 'omit',
    referrerPolicy: 'no-referrer',
    redirect: 'error',
    signal: AbortSignal.timeout(15000),
  };
  if (method !== 'GET') {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = $('#payload').value;
  }
  const reply = await fetch(url.href, init);
  const text = await reply.text();
  $('#response').textContent = reply.status + '\n' + text.slice(0, 150000);
}

// ---------------------------------------------------------------------------
// PDF annotator and screen capture.

// A freehand drawing surface: pointer positions in canvas pixels, one path a
// stroke, `after` called at the end of every stroke.
function drawing(canvas, colour, after) {
  const context = canvas.getContext('2d');
  let drawingNow = false;
  const at = (event) => {
    const box = canvas.getBoundingClientRect();
    return [(event.clientX - box.left) * canvas.width / box.width, (event.clientY - box.top) * canvas.height / box.height];
  };
  canvas.addEventListener('pointerdown', (event) => {
    canvas.setPointerCapture(event.pointerId);
    drawingNow = true;
    context.strokeStyle = colour();
    context.lineWidth = canvas.width / 55;
    context.lineCap = 'round';
    context.beginPath();
    context.moveTo(...at(event));
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drawingNow) return;
    const point = at(event);
    context.lineTo(...point);
    context.stroke();
    context.beginPath();
    context.moveTo(...point);
  });
  const end = () => {
    if (!drawingNow) return;
    drawingNow = false;
    after();
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function canvasBlob(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('Nie udało się zapisać obrazu.'))), 'image/png');
  });
}

function pdfStage() {
  // Everything below lives as long as the stage.
  let doc = null;
  let fingerprint = '';
  let page = 1;
  let key = '';
  let busy = false;
  let ink = '';
  const parts = {};

  const save = () => {
    if (!key) return;
    try {
      store[key] = JSON.stringify({ ink, note: parts.comment.value });
    } catch {
      toast('Brak miejsca na notatki PDF. Wyeksportuj stronę.');
    }
  };

  const show = async (n) => {
    if (busy || !doc || n < 1 || n > doc.numPages) return;
    busy = true;
    parts.box.classList.add('busy');
    try {
      const sheet = await doc.getPage(n);
      const natural = sheet.getViewport({ scale: 1 });
      const scale = Math.min(2, 1700 / natural.width, 2400 / natural.height);
      const viewport = sheet.getViewport({ scale });
      for (const canvas of [parts.base, parts.ink]) {
        canvas.width = Math.round(viewport.width);
        canvas.height = Math.round(viewport.height);
      }
      page = n;
      key = `pdf.${fingerprint}.${n}`;
      const stored = read(store[key], null);
      ink = stored && typeof stored.ink === 'string' ? stored.ink : '';
      parts.comment.value = stored && typeof stored.note === 'string' ? stored.note : '';
      parts.num.textContent = `${n} / ${doc.numPages}`;
      if (ink) {
        const picture = new Image();
        picture.src = ink;
        await picture.decode();
        parts.ink.getContext('2d').drawImage(picture, 0, 0);
      }
      await sheet.render({ canvasContext: parts.base.getContext('2d'), viewport }).promise;
    } finally {
      busy = false;
      parts.box.classList.remove('busy');
    }
  };

  const open = async () => {
    const file = parts.file.files[0];
    if (!file) return;
    const pdfjs = await import('./vendor/pdf.mjs');
    pdfjs.GlobalWorkerOptions.workerSrc = new URL('vendor/pdf.worker.mjs', location.href).href;
    const bytes = new Uint8Array(await file.arrayBuffer());
    // Notes follow the file's own bytes: documents may share their identifiers.
    const hash = await sha256Hex(bytes);
    const next = await pdfjs.getDocument({ data: bytes, isEvalSupported: false }).promise;
    if (doc) doc.destroy();
    doc = next;
    fingerprint = hash;
    await show(1);
  };

  return setStage('PDF · notatki i zakreślenia', (body = $('#stageBody')) => {
    parts.file = element('input', { id: 'pdfFile', type: 'file', accept: '.pdf' });
    const prev = element('button', { id: 'pdfPrev', textContent: '←' });
    parts.num = element('span', { id: 'pdfNum' });
    const next = element('button', { id: 'pdfNext', textContent: '→' });
    const colour = element('input', { id: 'inkColor', type: 'color', value: '#ffca28' });
    const clear = element('button', { id: 'inkClear', textContent: 'Usuń kreski' });
    const exportPage = element('button', { id: 'inkExport', textContent: 'Zapisz stronę PNG' });
    parts.box = element('div', { id: 'pdfPage' });
    parts.base = element('canvas', { id: 'pdfBase' });
    parts.ink = element('canvas', { id: 'pdfInk' });
    parts.comment = element('textarea', { id: 'pdfComment', placeholder: 'Notatka do strony · zapis lokalny' });
    parts.box.append(parts.base, parts.ink);
    const bar = element('div', { className: 'row' });
    bar.append(parts.file, prev, parts.num, next, colour, clear, exportPage);
    body.append(bar, parts.box, parts.comment);

    parts.file.addEventListener('change', () => run(open));
    prev.addEventListener('click', () => run(() => show(page - 1)));
    next.addEventListener('click', () => run(() => show(page + 1)));
    drawing(parts.ink, () => colour.value + '55', () => {
      ink = parts.ink.toDataURL('image/png');
      save();
    });
    parts.comment.addEventListener('input', save);
    clear.addEventListener('click', () => {
      parts.ink.getContext('2d').clearRect(0, 0, parts.ink.width, parts.ink.height);
      ink = parts.ink.toDataURL('image/png');
      save();
    });
    exportPage.addEventListener('click', () => run(async () => {
      if (!key) return;
      const sheet = element('canvas', { width: parts.base.width, height: parts.base.height });
      const context = sheet.getContext('2d');
      context.drawImage(parts.base, 0, 0);
      context.drawImage(parts.ink, 0, 0);
      saveBlob(await canvasBlob(sheet), `Zavo-${page}.png`);
    }));
  }, () => {
    if (doc) doc.destroy();
    doc = null;
  });
}

function loadPicture(address) {
  const picture = new Image();
  picture.src = address;
  return picture.decode().then(() => picture);
}

async function captureStage(full) {
  const canvas = element('canvas', { id: 'captureCanvas' });
  const context = canvas.getContext('2d');
  if (full) {
    if (!current || !current.live) throw new Error('Otwórz stronę');
    const picture = await loadPicture('data:image/png;base64,' + await invoke('screenshot', { id: current.id, thumb: false }));
    canvas.width = picture.naturalWidth;
    canvas.height = picture.naturalHeight;
    context.drawImage(picture, 0, 0);
  } else {
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getDisplayMedia !== 'function') {
      throw new Error('Użyj Win+Shift+S i wklej obraz do edytora.');
    }
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    try {
      const video = element('video', { muted: true, srcObject: stream });
      await video.play();
      await new Promise((resolve) => setTimeout(resolve, 300));
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      context.drawImage(video, 0, 0);
    } finally {
      for (const track of stream.getTracks()) track.stop();
    }
  }
  const initial = canvas.toDataURL('image/png');
  let mode = 'draw';
  return setStage('Zrzut · zaznaczaj lub przytnij', (body = $('#stageBody')) => {
    const colour = element('input', { type: 'color', value: '#ea3c4f' });
    const crop = element('button', { textContent: 'Przytnij · przeciągnij' });
    const draw = element('button', { textContent: 'Rysuj' });
    const restart = element('button', { textContent: 'Od początku' });
    const savePicture = element('button', { textContent: 'Zapisz PNG' });
    const bar = element('div', { className: 'row' });
    bar.append(colour, crop, draw, restart, savePicture);
    canvas.style.touchAction = 'none';
    body.append(bar, canvas);

    // Cropping takes the pointer before the drawing surface sees it.
    let from = null;
    const at = (event) => [event.offsetX * canvas.width / canvas.clientWidth, event.offsetY * canvas.height / canvas.clientHeight];
    canvas.addEventListener('pointerdown', (event) => {
      if (mode !== 'crop') return;
      event.stopImmediatePropagation();
      from = at(event);
    });
    canvas.addEventListener('pointermove', (event) => {
      if (mode === 'crop') event.stopImmediatePropagation();
    });
    canvas.addEventListener('pointerup', (event) => {
      if (mode !== 'crop') return;
      event.stopImmediatePropagation();
      const to = at(event);
      if (from) {
        const x = Math.round(Math.min(from[0], to[0]));
        const y = Math.round(Math.min(from[1], to[1]));
        const width = Math.round(Math.abs(to[0] - from[0]));
        const height = Math.round(Math.abs(to[1] - from[1]));
        if (width > 3 && height > 3) {
          const pixels = context.getImageData(x, y, width, height);
          canvas.width = width;
          canvas.height = height;
          context.putImageData(pixels, 0, 0);
        }
      }
      from = null;
      mode = 'draw';
    });
    drawing(canvas, () => colour.value, () => {});

    crop.addEventListener('click', () => { mode = 'crop'; });
    draw.addEventListener('click', () => { mode = 'draw'; });
    restart.addEventListener('click', () => run(async () => {
      const picture = await loadPicture(initial);
      canvas.width = picture.naturalWidth;
      canvas.height = picture.naturalHeight;
      context.drawImage(picture, 0, 0);
    }));
    savePicture.addEventListener('click', () => run(async () => saveBlob(await canvasBlob(canvas), 'Zavo.png')));
  });
}

// ---------------------------------------------------------------------------

function bindLab() {
  // Notes.
  let folder = generalFolder;
  const select = $('#subjects');
  const memo = $('#memo');
  const fill = () => {
    select.replaceChildren(...noteFolders().map((name) => new Option(name, name, false, name === folder)));
  };
  const loadNote = () => {
    memo.value = store[noteKey(folder)] ?? '';
    $('#noteView').replaceChildren();
  };
  fill();
  loadNote();
  // A full storage keeps refusing while the user types: one toast at the first
  // refused write, and the text stays in the field.
  let noteRefused = false;
  memo.addEventListener('input', () => {
    try {
      store[noteKey(folder)] = memo.value;
      noteRefused = false;
    } catch (error) {
      if (!noteRefused) toast('Brak miejsca na zapis notatki · tekst zostaje tylko w polu');
      noteRefused = true;
    }
  });
  select.addEventListener('change', () => {
    folder = select.value;
    loadNote();
  });
  $('#subjectAdd').addEventListener('click', () => {
    const name = $('#subjectName').value.trim();
    const names = noteFolders();
    if (!name || names.includes(name)) return;
    names.push(name);
    store.folders = JSON.stringify(names);
    folder = name;
    fill();
    loadNote();
  });
  listenUI('markdown', notePreview);

  // Organizer.
  $('#taskAdd').addEventListener('click', () => {
    const input = $('#taskText');
    const text = input.value.trim();
    if (!text) return;
    const list = loadTasks();
    list.push({ text, due: $('#taskDue').value, done: false });
    if (saveTasks(list)) input.value = '';
  });
  bindDateHint($('#taskDue'));
  $('#calendar').addEventListener('change', taskView);
  listenUI('timeOpen', () => visit(store.timetable ?? ''));
  listenUI('uniOpen', () => visit(store.university ?? ''));
  taskView();

  // Small tools.
  listenUI('weatherGet', weather);
  const evaluate = listenUI('evaluate', calculate);
  $('#expression').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    evaluate();
  });
  listenUI('encode', () => convert(false));
  listenUI('decode', () => convert(true));
  listenUI('picker', pickColour);
  listenUI('sendApi', sendRequest);
  listenUI('localOpen', () => visit('http://localhost:' + (Number($('#port').value) || 0)));
}
