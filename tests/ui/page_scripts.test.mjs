// The page scripts of native/resources in headless Chromium: the bridge script's
// signals, shortcuts, gestures, cosmetic rule and consent clicks; the
// picture-in-picture, cache and autofill scripts run by control operations.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { autofillScript, launch, names, openTab, resource, startServer } from './page_harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const kinds = (signals) => signals.map((s) => (s.value ? `${s.kind}:${s.value}` : s.kind));

describe('resources', () => {
  test('each placeholder occurs exactly once, so one replacement fills it', () => {
    const count = (text, word) => text.split(word).length - 1;
    assert.equal(count(resource('page_bridge.js'), names.kBridgePlaceholderHost), 1);
    assert.equal(count(resource('page_bridge.js'), names.kBridgePrefsPlaceholder), 1);
    assert.equal(count(resource('autofill.js'), names.kAutofillArgsPlaceholder), 1);
    assert.match(names.kBridgePlaceholderHost, /^[a-z0-9-]+\.invalid$/);
  });
});

describe('status signal', () => {
  for (const world of ['main', 'isolated']) {
    test(`typing, submitting, playing and pausing (${world} world)`, async () => {
      const tab = await openTab(browser, server.url('form.html'), { world });
      const { page } = tab;
      try {
        // A page's own synthetic input event is not an edit by the user.
        await page.evaluate(() => document.querySelector('#name').dispatchEvent(new Event('input', { bubbles: true })));
        await page.locator('#name').pressSequentially('abc');
        await page.locator('#note').pressSequentially('more');
        assert.deepEqual(kinds(await tab.drain()), ['status:0,1']);

        await page.click('#send');
        assert.deepEqual(await tab.next(), { kind: 'status', value: '0,0', top: true });

        await tab.command('play');
        assert.deepEqual(await tab.next(), { kind: 'status', value: '1,0', top: true });
        await page.locator('#name').pressSequentially('x');
        assert.deepEqual(await tab.next(), { kind: 'status', value: '1,1', top: true });
        await tab.command('play');
        assert.deepEqual(await tab.next(), { kind: 'status', value: '0,1', top: true });
        assert.equal(await page.evaluate(() => document.querySelector('#video').paused), true);
      } finally {
        await tab.close();
      }
    });
  }

  test('the page cannot see or replace the bridge when it runs in its own world', async () => {
    const tab = await openTab(browser, server.url('form.html'), { world: 'isolated' });
    try {
      assert.equal(await tab.page.evaluate(() => typeof window.__zavoCommand), 'undefined');
      await tab.page.evaluate(() => { window.__zavoCommand = () => { throw new Error('page'); }; });
      await tab.page.evaluate(() => getSelection().selectAllChildren(document.querySelector('#send')));
      await tab.command('selection');
      assert.deepEqual(await tab.next(), { kind: 'selection', value: 'Wyślij', top: true });
    } finally {
      await tab.close();
    }
  });

  test('does nothing inside frames', async () => {
    const tab = await openTab(browser, server.url('frame.html'));
    try {
      const frame = tab.page.frameLocator('#inner');
      await frame.locator('#field').pressSequentially('abc');
      assert.deepEqual(await tab.drain(), []);
      const inner = tab.page.frames().find((f) => f !== tab.page.mainFrame());
      assert.equal(await inner.evaluate(() => window.seesCommand), 'undefined');
    } finally {
      await tab.close();
    }
  });
});

describe('keyboard', () => {
  // [key combination, word sent or null when the key is left to the page]
  const table = [
    ['Control+Space', 'spot'], ['Control+Shift+Space', 'spot'],
    ['Control+f', null], ['Control+Shift+F', 'zen'],
    ['Control+y', null], ['Control+Shift+Y', 'pip'],
    ['Control+a', null], ['Control+Shift+A', 'desk'],
    ['Control+d', null], ['Control+Shift+D', 'later'],
    ['Control+t', 'new'], ['Control+Shift+T', 'reopen'],
    ['Control+w', 'close'], ['Control+Shift+W', 'close'],
    ['Control+l', 'address'], ['Control+Shift+L', 'address'],
    ['Control+r', 'reload'], ['Control+Shift+R', 'reload'],
    // Ctrl+Tab is claimed natively before the page sees it; the bridge leaves it alone.
    ['Control+Tab', null], ['Control+Shift+Tab', null],
    ['Control+p', null], ['Control+Shift+P', 'private'],
    ['Control+j', 'files'], ['Control+Shift+J', 'files'],
    ['Control+b', null], ['Control+Shift+B', 'bar'],
    ['Control+k', null],
    ['F12', 'dev'], ['Shift+F12', 'dev'], ['F11', 'zen'], ['Shift+F11', 'zen'],
    ['Control+F11', null], ['Control+F12', null],
    ['Control+Alt+t', null], ['Control+Meta+t', null], ['Alt+F11', null],
    ['Escape', null],
  ];

  test('shortcut table: claimed keys are swallowed, the rest reach the page', async () => {
    const tab = await openTab(browser, server.url('keys.html'));
    try {
      for (const [keys] of table) await tab.page.keyboard.press(keys);
      assert.deepEqual(kinds(await tab.drain()), table.filter(([, w]) => w).map(([, w]) => w));
      const seen = await tab.page.evaluate(() => window.seen);
      assert.equal(seen.length, table.filter(([, w]) => !w).length);
      // Synthetic key events from the page itself are not the user's.
      await tab.page.evaluate(() =>
        dispatchEvent(new KeyboardEvent('keydown', { key: 't', ctrlKey: true, bubbles: true })));
      assert.deepEqual(await tab.drain(), []);
    } finally {
      await tab.close();
    }
  });

  test('a held key that repeats sends once', async () => {
    const tab = await openTab(browser, server.url('keys.html'));
    try {
      const { keyboard } = tab.page;
      await keyboard.down('Control');
      await keyboard.down('t');
      await keyboard.down('t');
      await keyboard.down('t');
      await keyboard.up('t');
      await keyboard.up('Control');
      assert.deepEqual(kinds(await tab.drain()), ['new']);
    } finally {
      await tab.close();
    }
  });

  test('Esc in zen mode sends "zen-exit" and still reaches the page', async () => {
    const tab = await openTab(browser, server.url('keys.html'), { world: 'isolated' });
    try {
      await tab.evaluateInBridgeWorld(names.kZenOnScript);
      await tab.page.keyboard.press('Escape');
      await tab.page.keyboard.press('Control+Escape');
      await tab.page.keyboard.press('Shift+Escape');
      await tab.evaluateInBridgeWorld(names.kZenOffScript);
      await tab.page.keyboard.press('Escape');
      assert.deepEqual(kinds(await tab.drain()), ['zen-exit']);
      assert.deepEqual(await tab.page.evaluate(() => window.seen),
        ['Escape', 'Ctrl+Escape', 'Shift+Escape', 'Escape']);
      // The zen flag lives in the bridge's world, out of the page's reach.
      assert.equal(await tab.page.evaluate(() => window.__zavoZen), undefined);
    } finally {
      await tab.close();
    }
  });
});

describe('gestures', () => {
  let releaseBrowser;
  before(async () => {
    releaseBrowser = await launch({ contextMenuOnRelease: true });
  });
  after(async () => releaseBrowser?.close());

  async function drag(page, dx, dy) {
    await page.mouse.move(400, 400);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(400 + dx, 400 + dy, { steps: 3 });
    await page.mouse.up({ button: 'right' });
  }

  // [dx, dy, word or null when the ordinary context menu opens]
  const table = [
    [-64, 0, null], [0, 64, null], [-64, -64, null],
    [-65, 0, 'back'], [65, 0, 'forward'], [0, -65, 'new'], [0, 65, 'reload'],
    [80, -80, 'new'], [-80, 80, 'reload'], [-100, 70, 'back'], [30, 120, 'reload'],
  ];

  test('right-button drags of 65 pixels or more are gestures', async () => {
    const tab = await openTab(releaseBrowser, server.url('gesture.html'), { prefs: { gestures: true } });
    try {
      for (const [dx, dy] of table) await drag(tab.page, dx, dy);
      assert.deepEqual(kinds(await tab.drain()), table.filter(([, , w]) => w).map(([, , w]) => w));
      assert.deepEqual(await tab.page.evaluate(() => window.menus), table.map(([, , w]) => !w));
    } finally {
      await tab.close();
    }
  });

  test('without the gesture switch every drag opens the menu', async () => {
    const tab = await openTab(releaseBrowser, server.url('gesture.html'));
    try {
      await drag(tab.page, -100, 0);
      assert.deepEqual(await tab.drain(), []);
      assert.deepEqual(await tab.page.evaluate(() => window.menus), [true]);
    } finally {
      await tab.close();
    }
  });

  test('an engine that opens the menu at the press keeps its menu', async () => {
    const tab = await openTab(browser, server.url('gesture.html'), { prefs: { gestures: true } });
    try {
      await drag(tab.page, -100, 0);
      assert.deepEqual(await tab.drain(), []);
      assert.deepEqual(await tab.page.evaluate(() => window.menus), [true]);
    } finally {
      await tab.close();
    }
  });
});

describe('document ready', () => {
  test('the cosmetic rule hides the five ad patterns only with the shield on', async () => {
    const hidden = ['ins', 'frame', 'google_ads_iframe_/123/top_0', 'slot', 'yt'];
    const shown = ['content', 'video'];
    for (const shield of [true, false]) {
      const tab = await openTab(browser, server.url('ads.html'), { prefs: { shield } });
      try {
        const display = await tab.page.evaluate((ids) =>
          ids.map((id) => getComputedStyle(document.getElementById(id)).display), [...hidden, ...shown]);
        assert.deepEqual(display.slice(0, hidden.length).map((d) => d === 'none'), hidden.map(() => shield));
        assert.ok(display.slice(hidden.length).every((d) => d !== 'none'));
      } finally {
        await tab.close();
      }
    }
  });

  // [banner button id, ms after load when it appears, [ms, clicks so far]...]
  const banners = [
    ['onetrust-reject-all-handler', 0, [[849, 0], [850, 1], [3199, 1], [3200, 2], [6000, 2]]],
    ['CybotCookiebotDialogBodyButtonDecline', 2000, [[850, 0], [3199, 0], [3200, 1]]],
    ['didomi-notice-disagree-button', 4000, [[4000, 0], [10000, 0]]],
  ];
  for (const [id, appears, steps] of banners) {
    test(`refuses the consent banner #${id} shown after ${appears} ms`, async () => {
      const tab = await openTab(browser, server.url(`consent.html?id=${id}&after=${appears}`),
        { prefs: { denyCookies: true }, clock: true });
      try {
        let now = 0;
        for (const [at, clicks] of steps) {
          await tab.page.clock.runFor(at - now);
          now = at;
          assert.equal(await tab.page.evaluate(() => window.clicks), clicks, `at ${at} ms`);
        }
      } finally {
        await tab.close();
      }
    });
  }

  test('leaves consent banners alone without the switch', async () => {
    const tab = await openTab(browser, server.url('consent.html?id=onetrust-reject-all-handler'), { clock: true });
    try {
      await tab.page.clock.runFor(5000);
      assert.equal(await tab.page.evaluate(() => window.clicks), 0);
    } finally {
      await tab.close();
    }
  });
});

describe('page commands', () => {
  const emoji = '\u{1F600}';
  // [op, text of the page, expected value]; the cut never splits a surrogate pair.
  const cuts = [
    ['selection', 'x'.repeat(40000), 'x'.repeat(32000)],
    ['selection', 'x'.repeat(31999) + emoji + 'y', 'x'.repeat(31999)],
    ['translate', 'x'.repeat(31998) + emoji + 'y', 'x'.repeat(31998) + emoji],
    ['translate', 'a\ud800b', 'a\ufffdb'],
    ['offline', 'z'.repeat(40000), 'z'.repeat(32000)],
    ['offline', 'z'.repeat(31999) + emoji, 'z'.repeat(31999)],
  ];

  test('text values are cut to 32,000 UTF-16 units at a code-point boundary', async () => {
    const tab = await openTab(browser, server.url('text.html'), { world: 'isolated' });
    try {
      for (const [op, text, expected] of cuts) {
        await tab.page.evaluate((t) => {
          const div = document.querySelector('#text');
          div.textContent = t;
          getSelection().selectAllChildren(div);
        }, text);
        await tab.command(op);
        const signal = await tab.next();
        assert.equal(signal.kind, op);
        assert.equal(signal.value.length, expected.length, `${op} of ${text.length}`);
        assert.equal(signal.value, expected);
      }
    } finally {
      await tab.close();
    }
  });

  test('the page source is cut to 30,000 units, never through a surrogate pair', async () => {
    const tab = await openTab(browser, server.url('text.html'));
    try {
      // Place the emoji so that its first half is the 30,000th unit of the source.
      for (const [offset, expectedLength] of [[29999, 29999], [29998, 30000], [31000, 30000]]) {
        const html = await tab.page.evaluate(([at, e]) => {
          const div = document.querySelector('#text');
          div.textContent = e;
          const start = document.documentElement.outerHTML.indexOf(e);
          div.textContent = 'x'.repeat(at - start) + e + 'y'.repeat(10000);
          return document.documentElement.outerHTML;
        }, [offset, emoji]);
        assert.equal(html.indexOf(emoji), offset);
        await tab.command('source');
        const signal = await tab.next();
        assert.equal(signal.kind, 'source');
        assert.equal(signal.value.length, expectedLength);
        assert.equal(signal.value, html.slice(0, expectedLength));
      }
    } finally {
      await tab.close();
    }
  });

  test('a selection inside a text field counts as the selection', async () => {
    const tab = await openTab(browser, server.url('form.html'), { world: 'isolated' });
    try {
      await tab.page.evaluate(() => {
        const note = document.querySelector('#note');
        note.value = 'jeden dwa trzy';
        note.focus();
        note.setSelectionRange(6, 9);
      });
      await tab.command('translate');
      assert.deepEqual(await tab.next(), { kind: 'translate', value: 'dwa', top: true });
    } finally {
      await tab.close();
    }
  });

  test('volume, mute and play act on the media element', async () => {
    const tab = await openTab(browser, server.url('form.html'), { world: 'isolated' });
    try {
      const state = () => tab.page.evaluate(() => {
        const v = document.querySelector('#video');
        return { volume: v.volume, muted: v.muted, paused: v.paused };
      });
      await tab.command('volume', 40);
      assert.equal((await state()).volume, 0.4);
      await tab.command('volume', 0);
      assert.equal((await state()).volume, 0);
      await tab.command('volume', 100);
      assert.equal((await state()).volume, 1);
      await tab.command('mute');
      assert.equal((await state()).muted, false);
      await tab.command('play');
      assert.equal((await state()).paused, false);
      await tab.command('no-such-op', 5);
      assert.deepEqual(await state(), { volume: 1, muted: false, paused: false });
    } finally {
      await tab.close();
    }
  });
});

describe('picture-in-picture', () => {
  // Runs the script as op "pip" does: DevTools evaluation with a user gesture.
  async function pip(tab, userGesture = true) {
    const reply = await tab.cdp.send('Runtime.evaluate', {
      expression: resource('pip.js'), awaitPromise: true, returnByValue: true, userGesture,
    });
    assert.equal(reply.exceptionDetails, undefined);
    return reply.result.value;
  }
  // Waits inside the page without a user gesture, so that the page has no
  // user activation until pip() gives it one.
  const ready = (tab, ids) => tab.cdp.send('Runtime.evaluate', {
    expression: `new Promise((done) => {
      const ok = () => ${JSON.stringify(ids)}.every((id) => {
        const v = document.getElementById(id);
        return v.readyState >= 1 && v.videoWidth > 0;
      });
      const check = () => (ok() ? done(true) : setTimeout(check, 20));
      check();
    })`,
    awaitPromise: true,
  });
  const nextOf = async (tab, kind) => {
    for (;;) {
      const s = await tab.next();
      if (s.kind === kind) return s.value;
    }
  };
  const pipElement = (page) => page.evaluate(() => document.pictureInPictureElement?.id ?? null);

  test('a playing video of zero size outranks a paused visible one; a second run leaves', async () => {
    const tab = await openTab(browser, server.url('pip.html'));
    try {
      await ready(tab, ['visible', 'playing']);
      assert.deepEqual(await pip(tab), { ok: true, active: true });
      assert.equal(await pipElement(tab.page), 'playing');
      assert.equal(await nextOf(tab, 'pip-state'), '1');
      assert.deepEqual(await pip(tab), { ok: true, active: false });
      assert.equal(await pipElement(tab.page), null);
      assert.equal(await nextOf(tab, 'pip-state'), '0');
    } finally {
      await tab.close();
    }
  });

  test('among paused videos the larger box wins, a barred one never', async () => {
    const tab = await openTab(browser, server.url('pip_sizes.html'));
    try {
      await ready(tab, ['small', 'large', 'barred']);
      assert.deepEqual(await pip(tab), { ok: true, active: true });
      assert.equal(await pipElement(tab.page), 'large');
      await tab.page.evaluate(resource('pip_exit.js'));
      await tab.page.waitForFunction(() => document.pictureInPictureElement === null);
    } finally {
      await tab.close();
    }
  });

  test('failures answer with their texts', async () => {
    const none = await openTab(browser, server.url('pip_none.html'));
    try {
      await ready(none, ['barred']);
      assert.deepEqual(await pip(none),
        { ok: false, error: 'Uruchom film. Ta strona może blokować PiP lub używać osadzonego odtwarzacza.' });
    } finally {
      await none.close();
    }
    const tab = await openTab(browser, server.url('pip_sizes.html'));
    try {
      await ready(tab, ['large']);
      assert.deepEqual(await pip(tab, false), { ok: false, error: 'Odtwarzacz wymaga aktywacji użytkownika.' });
      await tab.page.evaluate(() => Object.defineProperty(document, 'pictureInPictureEnabled', { value: false }));
      assert.deepEqual(await pip(tab), { ok: false, error: 'Obraz w obrazie jest niedostępny w tym odtwarzaczu.' });
      // pip_exit without picture-in-picture does nothing and throws nothing.
      assert.equal(await tab.page.evaluate(resource('pip_exit.js')), undefined);
    } finally {
      await tab.close();
    }
  });
  test('hiding the page floats the first playing video that allows it', async () => {
    for (const autoPip of [true, false]) {
      const tab = await openTab(browser, server.url('autopip.html'), { prefs: { autoPip } });
      try {
        await tab.page.waitForFunction(() => ['sound', 'barred', 'chosen', 'later']
          .every((id) => !document.getElementById(id).paused));
        await tab.page.evaluate(() => window.hide());
        assert.deepEqual(await tab.page.evaluate(() => window.requested), autoPip ? ['chosen'] : []);
      } finally {
        await tab.close();
      }
    }
  });
});

describe('cache wipe', () => {
  test('deletes every cache and reloads the page', async () => {
    const tab = await openTab(browser, server.url('cache.html'), { bridge: false });
    try {
      await tab.page.evaluate(async () => {
        await caches.open('a');
        await caches.open('b');
        window.marker = true;
      });
      const reloaded = tab.page.waitForEvent('load');
      await tab.page.evaluate(resource('cache_wipe.js'));
      await reloaded;
      assert.equal(await tab.page.evaluate(() => window.marker), undefined);
      assert.deepEqual(await tab.page.evaluate(() => caches.keys()), []);
    } finally {
      await tab.close();
    }
  });

  test('tells the user when the page has no Cache Storage', async () => {
    const tab = await openTab(browser, server.url('cache.html?sandbox'), { bridge: false });
    try {
      const dialog = tab.page.waitForEvent('dialog');
      await tab.page.evaluate(() => { window.marker = true; });
      // The alert holds the script until it is dismissed.
      const run = tab.page.evaluate(resource('cache_wipe.js'));
      const d = await dialog;
      assert.equal(d.type(), 'alert');
      assert.equal(d.message(), 'Cache Storage jest niedostępny dla tej strony.');
      await d.dismiss();
      await run;
      assert.equal(await tab.page.evaluate(() => window.marker), true);
    } finally {
      await tab.close();
    }
  });
});

describe('autofill', () => {
  const fields = (page) => page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll('input')].map((el) => [el.name, el.value])));
  const record = (page) => page.evaluate(() => ({ inputs: window.inputs, submits: window.submits }));

  test('fills the login and the one usable password field, without submitting', async () => {
    for (const [file, login, user] of [['login.html', 'user', 'alice'], ['login_email.html', 'mail', 'a@b.pl']]) {
      const tab = await openTab(browser, server.url(file), { bridge: false });
      try {
        await tab.page.evaluate(autofillScript(server.origin, user, 'sekret"\\'));
        const values = await fields(tab.page);
        assert.equal(values[login], user);
        assert.equal(values.pass, 'sekret"\\');
        assert.deepEqual(await record(tab.page), { inputs: [`${login}=${user}`, 'pass=sekret"\\'], submits: 0 });
        if (file === 'login.html') assert.equal(values.decoy, '');
      } finally {
        await tab.close();
      }
    }
  });

  // [fixture, origin given or null for the page's own, user]: nothing is filled.
  const refusals = [
    ['login_two_passwords.html', null, 'alice'],
    ['login_get.html', null, 'alice'],
    ['login_other_user.html', null, 'alice'],
    ['login_elsewhere.html', null, 'alice'],
    ['register.html', null, 'alice'],
    ['login.html', 'https://127.0.0.1', 'alice'],
  ];
  for (const [file, origin, user] of refusals) {
    test(`refuses ${file}${origin ? ` for ${origin}` : ''}`, async () => {
      const tab = await openTab(browser, server.url(file), { bridge: false });
      try {
        const before = await fields(tab.page);
        await tab.page.evaluate(autofillScript(origin ?? server.origin, user, 'sekret'));
        assert.deepEqual(await fields(tab.page), before);
        assert.deepEqual(await record(tab.page), { inputs: [], submits: 0 });
      } finally {
        await tab.close();
      }
    });
  }

  test('fills a login field that already holds the same user', async () => {
    const tab = await openTab(browser, server.url('login_other_user.html'), { bridge: false });
    try {
      await tab.page.evaluate(autofillScript(server.origin, 'bob', 'sekret'));
      assert.deepEqual(await fields(tab.page), { user: 'bob', pass: 'sekret' });
    } finally {
      await tab.close();
    }
  });
});
