// Runs the interface page in Debian's headless Chromium with a stand-in for
// the shell's script interface.
//
// The server answers like the program's asset store: a path that names no
// file gets index.html, and every file comes with the content policy the
// program sends (read from the same files, with the same hashes). The stand-in records every invoke with its named
// arguments on the test's side (so the record survives page reloads) and
// answers it through the test's handler; events are delivered on request.

import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const srcDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
const resourceDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'native', 'resources');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
};

// The "'sha256-…'" sources of the blocks opened exactly as <tag>.
function blockHashes(html, tag) {
  const blocks = html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'));
  return [...blocks].map(([, text]) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`);
}

// The Content-Security-Policy header of a served file: the editor's frame
// document has its own, every other file the interface's.
export function contentPolicy(file) {
  const scratch = file === join(srcDir, 'scratch.html');
  const html = scratch ? '' : readFileSync(join(srcDir, 'index.html'), 'utf8');
  const extra = { 'script-src': blockHashes(html, 'script'), 'style-src': blockHashes(html, 'style') };
  return readFileSync(join(resourceDir, scratch ? 'scratch_policy.txt' : 'interface_policy.txt'), 'utf8')
    .split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#'))
    .map((line) => [line, ...(extra[line.split(' ')[0]] ?? [])].join(' ')).join('; ');
}

// A same-origin page that runs nothing, for seeding local storage.
const seedPath = '/__seed';

export function startServer() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (path === seedPath) {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><title>seed</title>');
      return;
    }
    let file = normalize(join(srcDir, path));
    const inside = file === srcDir || file.startsWith(srcDir + sep);
    if (!inside || !existsSync(file) || !statSync(file).isFile()) {
      for (const candidate of [file + '.html', join(file, 'index.html'), join(srcDir, 'index.html')]) {
        if (candidate.startsWith(srcDir + sep) && existsSync(candidate) && statSync(candidate).isFile()) {
          file = candidate;
          break;
        }
      }
    }
    response.writeHead(200, {
      'content-type': types[extname(file)] || 'application/octet-stream',
      'content-security-policy': contentPolicy(file),
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Installed before any script of the page runs.
function standIn() {
  const listeners = new Map();
  window.zavoShell = {
    invoke(name, args = {}) {
      return window.__zavoShellInvoke(name, JSON.parse(JSON.stringify(args))).then((answer) =>
        'error' in answer ? Promise.reject(answer.error) : answer.result);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      window.__zavoShellListening(event);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  };
  window.__deliver = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler({ event, payload });
  };
}

// Marks the active profile as one that has been through the first-run
// wizard, unless the test's storage says otherwise.
function finishedWizard(seed) {
  if (location.pathname === seed) return;
  const text = (localStorage.getItem('zavoActive') ?? '').trim();
  const key = /^\d+$/.test(text) && Number(text) !== 0 ? `zavo.${Number(text)}.ready` : 'ready';
  if (localStorage.getItem(key) === null) localStorage.setItem(key, '2');
}

// The harness's browser loads no outside image: an init script that keeps
// every Image the page makes in window.__icons, so a test can read where
// each would load from and play back its load or failure.
export function recordImages() {
  const Real = window.Image;
  window.__icons = [];
  window.Image = function Image() {
    const image = new Real();
    window.__icons.push(image);
    return image;
  };
}

// Answers the interface's question dialog whenever it opens, with what the
// test side decides for its text (window.__zavoQuestion).
function questionAnswerer() {
  const watch = () => {
    const dialog = document.getElementById('question');
    if (!dialog) return;
    new MutationObserver(async () => {
      if (!dialog.open || dialog.dataset.answering) return;
      dialog.dataset.answering = '1';
      const yes = await window.__zavoQuestion(document.getElementById('questionText').textContent);
      delete dialog.dataset.answering;
      if (yes !== null) dialog.querySelector(yes ? 'button[value="yes"]' : 'button[value="no"]').click();
    }).observe(dialog, { attributes: true, attributeFilter: ['open'] });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}

const questionsOf = new WeakMap();

// From now on every question on `page` is recorded and answered with
// `answer` (a boolean, or a function of the question's text); null leaves
// them open for the test to answer. The list of questions asked is returned.
// Until a test says otherwise, each is declined.
export function answerQuestions(page, answer = true) {
  const asked = [];
  questionsOf.set(page, (text) => {
    asked.push(text);
    const yes = typeof answer === 'function' ? answer(text) : answer;
    return yes === null ? null : Boolean(yes);
  });
  return asked;
}

// One shared server and browser per test file.
export async function setup() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    open: (options) => openPage(browser, server.origin, options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the interface in a fresh context.
//   storage: local storage items to start with (all texts)
//   answer(name, args): the stand-in's answer: a value, or throw a text to
//     refuse; may return a promise. Default: "" for control, null otherwise.
//   clock: true to install the fake clock (or {time}) before the page loads
//   timezone: the page's time zone (an IANA name)
//   motion: keep animations and the splash (reduced motion otherwise)
//   route(page): called before the page loads, for page.route overrides
//   wait: false to return without waiting for start-up to finish
//   firstRun: true to keep the active profile new, so start-up opens the
//     first-run wizard (by default the profile has finished it)
export async function openPage(browser, origin, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1250, height: 820 },
    reducedMotion: options.motion ? 'no-preference' : 'reduce',
    colorScheme: options.colorScheme ?? 'dark',
    ...(options.timezone ? { timezoneId: options.timezone } : {}),
  });
  const page = await context.newPage();
  const calls = [];
  const listening = [];
  const errors = [];
  const consoleLines = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  const shell = {
    calls,
    listening,
    answer: options.answer ?? (() => undefined),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__deliver(e, p), [event, payload]),
    of: (name, op) => calls.filter((c) => c.name === name && (op === undefined || c.args.op === op)),
  };
  await page.exposeFunction('__zavoShellInvoke', async (name, args) => {
    calls.push({ name, args });
    try {
      let result = await shell.answer(name, args);
      if (result === undefined) result = name === 'control' ? '' : null;
      return { result };
    } catch (error) {
      return { error: error instanceof Error ? error.message : error };
    }
  });
  await page.exposeFunction('__zavoShellListening', (event) => { listening.push(event); });
  await page.exposeFunction('__zavoQuestion', (text) => (questionsOf.get(page) ?? (() => false))(text));
  await page.addInitScript(standIn);
  await page.addInitScript(questionAnswerer);
  if (!options.firstRun) await page.addInitScript(finishedWizard, seedPath);

  if (options.storage) {
    await page.goto(origin + seedPath);
    await page.evaluate((items) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);
  if (options.route) await options.route(page);
  await page.goto(origin + '/index.html');
  if (options.wait !== false) await started(page);
  return { page, context, shell, errors, consoleLines, close: () => context.close() };
}

// Start-up has finished (or failed) once the splash is gone.
export function started(page) {
  return page.waitForFunction(() => !document.getElementById('intro') && typeof queue !== 'undefined')
    .then(() => page.evaluate(() => queue));
}

// Waits until check() returns a truthy value, polling the test's side.
export async function until(check, { timeout = 5000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Local storage of the page as a plain object.
export function storage(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}
