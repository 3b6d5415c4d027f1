// The page skeleton: load order, the boot line, the hidden attribute, zen
// mode and the geometry that the page views' rectangle comes from.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, srcDir } from './harness.mjs';

const scriptOrder = ['appearance', 'preferences', 'profile', 'lab', 'runtime', 'workspace', 'portable', 'vault',
  'password-import', 'safe', 'migrate', 'desk', 'setup'];

let h;
before(async () => { h = await setup(); });
after(() => h.close());

describe('markup', () => {
  const html = readFileSync(join(srcDir, 'index.html'), 'utf8');

  test('style sheets and the 13 scripts load in their fixed order, then the main script', () => {
    const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    assert.deepEqual(sheets, ['glass.css', 'crystal.css', 'finish.css', 'v3.css', 'preferences.css', 'chrome.css', 'runtime.css',
      'vendor/katex.min.css']);
    const scripts = [...html.matchAll(/<script( src="([^"]+)")?>/g)].map((m) => m[2] ?? 'inline');
    assert.deepEqual(scripts, ['inline', ...scriptOrder.map((s) => s + '.js'), 'inline']);
    assert.ok(!html.includes('windows.css'));
  });

  // A second declaration of a top-level name stops the later script while it
  // loads, so each name may be declared by one script only.
  test('every top-level name is declared by exactly one script, each in strict mode', () => {
    const main = html.slice(html.lastIndexOf('<script>') + 8, html.lastIndexOf('</script>'));
    const boot = html.slice(html.indexOf('<script>') + 8, html.indexOf('</script>', html.indexOf('<script>')));
    const sources = [['boot', boot], ...scriptOrder.map((s) => [s, readFileSync(join(srcDir, s + '.js'), 'utf8')]),
      ['main', main]];
    const owners = new Map();
    for (const [name, text] of sources) {
      if (name !== 'boot') assert.match(text.trimStart(), /^'use strict';/, `${name} is not strict`);
      for (const m of text.matchAll(/^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([\w$]+)/gm)) {
        const seen = owners.get(m[1]);
        assert.ok(!seen, `${m[1]} is declared by ${seen} and ${name}`);
        owners.set(m[1], name);
      }
    }
    assert.ok(owners.size > 40);
  });

  // The scripts find every region by these ids.
  test('every region, side-panel section and named element is in the page', () => {
    const ids = `rail3 hubHome apps hubEdit thumb favbar stage stageTitle stageClose stageBody appLock lockedInfo
      unlockApp exitLocked intro chrome group tabs plus dragArea island free clock accountButton caption minimize
      maximize quit address suggestions star device pipButton zen split filePanel home homeClock today greeting boot
      searchBox search submitSearch quick homeExtra widgets asleep count dismiss wizard rail steps page progress inside
      counter heading lead contents backStep forwardStep message
      dashboard actions times recentPages spaceList appEditor defaultApps checkUpdate spotlight spotInput spotRows
      controlCenter meters sample release ram processRows powerOptions defense privacyOptions siteOrigin
      siteRestrictions fromTime toTime domains cleanLocal clearData lockApp files fileUrl fileGet folder clearFiles
      downloadRows player mediaList playerPip translatePage makeQr codeQr offlineRows reader study tools backup
      backupPass syncShare backupSave backupFile backupLoad desk query saveLater reopen openRows readRows pastRows
      forgetClosed notes subjects subjectName subjectAdd memo markdown noteView marks markSearch markResults account
      profiles nickname rename newName addProfile journal historyDay findHistory wipe visits vault locked opened
      settings settingsMenu settingsSearch settingsResults settingsContent look papers switches opacity opacityOut
      blurSize blurSizeOut hueLine hue hueOut palette swatches color reset restoreLook engineContainer engine redo
      layoutOptions keyMap shortcutHelp shortcutDetails mover toGroup passJump shortcuts memory resume delay keep gpu
      focusPrefs work pause sound priv privacy timeout addonState theme`.split(/\s+/).filter(Boolean);
    const present = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
    assert.deepEqual(ids.filter((id) => !present.has(id)), []);
    const all = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(all.filter((id, i) => all.indexOf(id) !== i), [], 'ids are unique');
    for (const op of ['back', 'forward', 'reload', 'dev', 'downloads_ui', 'selection', 'print', 'offline', 'translate',
      'source', 'cache']) assert.ok(html.includes(`data-op="${op}"`), op);
    assert.equal([...html.matchAll(/class="block" data-title=/g)].length, 15);
    assert.match(html, /<html lang="pl">/);
    assert.match(html, /<title>Zavo<\/title>/);
  });

  test('the selects offer their fixed options', async () => {
    const s = await h.open();
    const options = await s.page.evaluate(() => Object.fromEntries(
      ['group', 'toGroup', 'device', ...settings.map(([key]) => key)].map((id) =>
        [id, [...document.getElementById(id).options].map((o) => [o.value, o.text])])));
    const groups = ['Uczelnia', 'Projekty Dev', 'Relaks / YT', 'Gaming', 'Praca', 'Morvane'].map((g) => [g, g]);
    assert.deepEqual(options.group, groups);
    assert.deepEqual(options.toGroup, groups);
    assert.deepEqual(options.device, [['0', 'Desktop'], ['320', '320 px'], ['430', '430 px'], ['1024', '1024 px'],
      ['390', 'Mobile'], ['768', 'Tablet']]);
    const table = await s.page.evaluate(() => settings);
    for (const [key, , values] of table) assert.deepEqual(options[key].map(([v]) => v), values, key);
    assert.deepEqual(options.timeout.map(([, text]) => text), ['1 min', '3 min', '5 min']);
    await s.close();
  });
});

describe('boot line', () => {
  test('a clean start loads without errors and leaves the start-up text', async () => {
    const s = await h.open();
    assert.deepEqual(s.errors, []);
    assert.deepEqual(s.consoleLines.filter((l) => l.type === 'error' || l.type === 'warning'), []);
    assert.equal(await s.page.textContent('#boot'), 'Uruchamianie interfejsu…');
    assert.ok(s.consoleLines.some((l) => l.text === '[Zavo] Interfejs gotowy'));
    await s.close();
  });

  test('a script that throws while loading shows its message, and the later scripts still load', async () => {
    const s = await h.open({
      motion: true,
      wait: false,
      route: (page) => page.route('**/lab.js', (route) =>
        route.fulfill({ contentType: 'text/javascript', body: "'use strict';\nthrow new Error('Zepsuty skrypt');" })),
    });
    await s.page.waitForFunction(() => document.getElementById('boot').textContent.startsWith('Błąd'));
    assert.equal(await s.page.textContent('#boot'), 'Błąd interfejsu · Zepsuty skrypt');
    assert.equal(await s.page.$('#intro'), null);
    assert.deepEqual(await s.page.evaluate(() => [typeof invoke, typeof pushPrefs, typeof toast]),
      ['function', 'function', 'function']);
    await s.close();
  });

  test('a rejection nobody handles, outside the queue, shows its reason', async () => {
    const s = await h.open({ answer: (name) => { if (name === 'device_action') throw 'Brak dostępu'; } });
    await s.page.evaluate(() => { native('minimize'); });
    await s.page.waitForFunction(() => document.getElementById('boot').textContent !== 'Uruchamianie interfejsu…');
    assert.equal(await s.page.textContent('#boot'), 'Błąd interfejsu · Brak dostępu');
    assert.equal(await s.page.isVisible('#message'), false);
    await s.close();
  });

  test('a failing start-up goes to the boot line, not to a toast', async () => {
    const s = await h.open({
      wait: false,
      route: (page) => page.route('**/appearance.js', async (route) => {
        const body = (await (await route.fetch()).text()).replace('function setupFinish() {',
          "function setupFinish() {\n  throw new TypeError('Brak tła');");
        await route.fulfill({ contentType: 'text/javascript', body });
      }),
    });
    await s.page.waitForFunction(() => document.getElementById('boot').textContent.startsWith('Błąd'));
    assert.equal(await s.page.textContent('#boot'), 'Błąd interfejsu · TypeError: Brak tła');
    assert.equal(await s.page.isVisible('#message'), false);
    await s.close();
  });
});

// Each script calls the others' functions by name, so a function renamed in
// one script leaves its callers elsewhere without it. Start-up checks a list
// of those names first and refuses to start without them.
describe('start-up check', () => {
  // The top-level functions of every script, and the other scripts naming
  // them (comments and string literals left out).
  function crossCalls() {
    const html = readFileSync(join(srcDir, 'index.html'), 'utf8');
    const sources = [...scriptOrder.map((s) => [s, readFileSync(join(srcDir, s + '.js'), 'utf8')]),
      ['page', html.slice(html.lastIndexOf('<script>') + 8, html.lastIndexOf('</script>'))]];
    const home = new Map();
    for (const [name, text] of sources) {
      for (const m of text.matchAll(/^(?:async\s+)?function\*?\s*([\w$]+)/gm)) home.set(m[1], name);
    }
    const plain = (text) => text.replace(/\/\/.*$/gm, '').replace(/'(?:[^'\\\n]|\\.)*'/g, "''")
      .replace(/`(?:[^`\\]|\\.)*`/g, '``');
    const wanted = {};
    for (const [name, text] of sources) {
      const code = plain(text);
      for (const [fn, owner] of home) {
        if (owner === name) continue;
        const pattern = new RegExp(`(?<![.\\w$])${fn.replace('$', '\\$')}(?![\\w$]|\\s*:)`);
        if (pattern.test(code)) (wanted[owner] ??= new Set()).add(fn);
      }
    }
    return wanted;
  }

  test('every function a script takes from another is on the list, under the script that declares it', async () => {
    const s = await h.open();
    const needed = await s.page.evaluate(() => needed);
    for (const [owner, names] of Object.entries(crossCalls())) {
      for (const name of names) assert.ok((needed[owner] ?? []).includes(name), `${name} of ${owner} is not checked`);
    }
    await s.close();
  });

  for (const [script, name] of [['appearance', 'renderFinish'], ['workspace', 'listenUI'], ['desk', 'renderDesk']]) {
    test(`a renamed ${name} (${script}) is named on the boot line and nothing starts`, async () => {
      const s = await h.open({
        wait: false,
        route: (page) => page.route(`**/${script}.js`, async (route) => {
          const body = (await (await route.fetch()).text()).replace(new RegExp(`function ${name}\\(`), `function ${name}2(`);
          await route.fulfill({ contentType: 'text/javascript', body });
        }),
      });
      await s.page.waitForFunction(() => document.getElementById('boot').textContent.startsWith('Błąd'));
      assert.equal(await s.page.textContent('#boot'), `Błąd interfejsu · Brak funkcji interfejsu: ${name}.`);
      assert.deepEqual(s.shell.of('control', 'create'), []);
      await s.close();
    });
  }
});

describe('regions', () => {
  test('the hidden attribute hides every region whatever display a style sheet gives it', async () => {
    const s = await h.open();
    const shown = await s.page.evaluate(() => {
      document.body.classList.add('hub', 'bar');
      const ids = ['rail3', 'favbar', 'chrome', 'tabs', 'caption', 'home', 'searchBox', 'widgets', 'quick',
        'papers', 'settingsMenu'];
      const result = {};
      for (const id of ids) {
        const element = document.getElementById(id) ?? document.body.appendChild(Object.assign(
          document.createElement('div'), { id, className: 'row' }));
        element.style.display = 'flex';
        element.hidden = true;
        result[id] = getComputedStyle(element).display;
      }
      for (const selector of ['header', 'nav', 'main', 'aside', '#stage', '#wizard']) {
        const element = document.querySelector(selector);
        element.hidden = true;
        result[selector] = getComputedStyle(element).display;
      }
      return result;
    });
    for (const [id, display] of Object.entries(shown)) assert.equal(display, 'none', id);
    await s.close();
  });

  test('zen mode hides header, address row, side panel and rail, and the main element covers the window', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(() => {
      document.body.classList.add('hub', 'bar', 'panel');
      $('aside').hidden = false;
      document.body.classList.add('zen');
      const shown = (selector) => getComputedStyle(document.querySelector(selector)).display !== 'none';
      return {
        header: shown('header'), nav: shown('nav'), aside: shown('aside'), rail: shown('#rail3'),
        favbar: shown('#favbar'), main: area(), window: [innerWidth, innerHeight],
      };
    });
    assert.deepEqual([seen.header, seen.nav, seen.aside, seen.rail, seen.favbar], [false, false, false, false, false]);
    assert.deepEqual(seen.main, [0, 0, ...seen.window]);
    await s.close();
  });

  test('the main element sits under the chrome, beside the rail, vertical tabs and side panel', async () => {
    const s = await h.open();
    const cases = [
      [[], [0, 111, 1250, 709]],
      [['compact'], [0, 93, 1250, 727]],
      [['bar'], [0, 145, 1250, 675]],
      [['compact', 'bar'], [0, 127, 1250, 693]],
      [['hub'], [55, 111, 1195, 709]],
      [['hub', 'vertical'], [239, 111, 1011, 709]],
      [['panel'], [0, 111, 892, 709]],
    ];
    for (const [classes, rect] of cases) {
      const got = await s.page.evaluate((list) => {
        document.body.className = '';
        document.body.classList.add(...list);
        return area();
      }, classes);
      assert.deepEqual(got, rect, classes.join(' ') || 'plain');
    }
    const column = await s.page.evaluate(() => {
      document.body.className = '';
      device.value = '390';
      return area();
    });
    assert.deepEqual(column, [430, 111, 390, 709]);
    await s.close();
  });
});
