// Runs the page scripts of native/resources in headless Chromium against the
// fixture pages of fixtures/pages, served from 127.0.0.1. The bridge script is
// installed the way a page view installs it (placeholders replaced, top
// document, document start); its bridge navigations are recorded as signals
// the moment the page asks for them and answered with 204 No Content, so the
// page stays where it is and nothing leaves the machine.
import { readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../..', import.meta.url));
const fixtures = join(root, 'tests/ui/fixtures/pages');

export const resource = (name) => readFileSync(join(root, 'native/resources', name), 'utf8');

// The names the native side uses, read from its header so both sides agree.
const header = readFileSync(join(root, 'native/src/page_scripts.h'), 'utf8');
export const names = Object.fromEntries(
  [...header.matchAll(/inline constexpr char (k\w+)\[\] = "((?:[^"\\]|\\.)*)";/g)].map((m) => [m[1], m[2]]));

export const defaultPrefs = { autoPip: false, denyCookies: false, gestures: false, shield: false };

// The bridge script as a page view gets it: its host, then the policy object
// with the keys in sorted order.
export function bridgeScript(host, prefs = {}) {
  const all = { ...defaultPrefs, ...prefs };
  const json = JSON.stringify(Object.fromEntries(Object.keys(all).sort().map((k) => [k, all[k]])));
  return resource('page_bridge.js')
    .replaceAll(names.kBridgePlaceholderHost, host)
    .replaceAll(names.kBridgePrefsPlaceholder, json);
}

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

export async function startServer() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method !== 'GET') {
      req.resume();
      req.on('end', () => res.writeHead(200, { 'content-type': types['.html'] }).end('<p>sent</p>'));
      return;
    }
    const file = normalize(join(fixtures, decodeURIComponent(url.pathname)));
    if (!file.startsWith(fixtures + '/')) return res.writeHead(403).end();
    let body;
    try {
      body = readFileSync(file);
    } catch {
      return res.writeHead(404).end();
    }
    const headers = { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    // An opaque origin: such a page has no Cache Storage.
    if (url.searchParams.has('sandbox')) headers['content-security-policy'] = 'sandbox allow-scripts allow-modals';
    res.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, url: (path) => `${origin}/${path}`, close: () => new Promise((r) => server.close(r)) };
}

// contextMenuOnRelease: raise "contextmenu" when the right button is released,
// as the engine on Windows does. Chromium on Linux, like WebKitGTK, raises it
// at the press.
export function launch({ contextMenuOnRelease = false } = {}) {
  const args = ['--autoplay-policy=no-user-gesture-required'];
  if (contextMenuOnRelease) args.push('--blink-settings=showContextMenuOnMouseUp=true');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

const worldName = 'zavo-page-bridge';

// Opens url in a new page with the bridge script installed.
// world "main": the page's own world (page.clock then drives its timers);
// world "isolated": a script world of its own, as in the program.
// clock: install page.clock, paused, before the page loads.
export async function openTab(browser, url, { prefs = {}, world = 'main', clock = false, bridge = true } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const host = `${randomUUID()}.invalid`;
  const cdp = await context.newCDPSession(page);
  const signals = [];
  const waiters = [];
  let cursor = 0;
  const wake = () => {
    for (const w of waiters.splice(0)) w();
  };

  await cdp.send('Page.enable');
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const mainFrame = frameTree.frame.id;
  cdp.on('Page.frameRequestedNavigation', (e) => {
    const target = new URL(e.url);
    if (target.host !== host) return;
    signals.push({
      kind: target.pathname.replace(/^\/+/, ''),
      value: target.searchParams.get('v') ?? '',
      top: e.frameId === mainFrame,
    });
    wake();
  });
  await page.route((u) => u.host === host, (route) => route.fulfill({ status: 204 }));

  let isolatedContext = null;
  if (bridge && world === 'isolated') {
    await cdp.send('Runtime.enable');
    cdp.on('Runtime.executionContextCreated', ({ context: c }) => {
      if (c.name === worldName && c.auxData?.frameId === mainFrame) isolatedContext = c.id;
    });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: bridgeScript(host, prefs), worldName });
  } else if (bridge) {
    await page.addInitScript(bridgeScript(host, prefs));
  }

  if (clock) {
    await page.clock.install({ time: new Date('2030-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2030-01-01T00:00:01Z'));
  }
  await page.goto(url, { waitUntil: 'domcontentloaded' });

  const tab = {
    page,
    cdp,
    host,
    signals,
    // Runs a script in the bridge script's world, as the native side does.
    async evaluateInBridgeWorld(expression) {
      if (world !== 'isolated') return page.evaluate(expression);
      if (isolatedContext === null) throw new Error('the bridge world was not created');
      const reply = await cdp.send('Runtime.evaluate', { expression, contextId: isolatedContext, returnByValue: true });
      if (reply.exceptionDetails) throw new Error(reply.exceptionDetails.text);
      return reply.result.value;
    },
    command(op, n = 0) {
      return tab.evaluateInBridgeWorld(`window.__zavoCommand?.(${JSON.stringify(op)},${n})`);
    },
    // The next signal not yet taken.
    async next({ timeout = 10000 } = {}) {
      const deadline = Date.now() + timeout;
      while (cursor >= signals.length) {
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no further signal; got ${JSON.stringify(signals)}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
      return signals[cursor++];
    },
    // Every signal sent before now: a marker signal is sent behind them (page
    // navigations are reported in the order the page asked for them).
    async drain() {
      const marker = 'fence';
      await tab.evaluateInBridgeWorld(
        `location.href = 'https://${host}/${marker}'`);
      const taken = [];
      for (;;) {
        const s = await tab.next();
        if (s.kind === marker) return taken;
        taken.push(s);
      }
    },
    close: () => context.close(),
  };
  return tab;
}

// The autofill script as op "fill" hands it over.
export const autofillScript = (origin, user, password) =>
  resource('autofill.js').replace(names.kAutofillArgsPlaceholder, JSON.stringify([origin, user, password]));
