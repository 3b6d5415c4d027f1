// Start-up, the page reports, the focus clock, the launch-address test, and
// the home page's quick links and the local history.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, recordImages, setup, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const settle = (page) => page.evaluate(() => queue);

describe('start-up', () => {
  test('first tab, focus, extension, one policy, the events, then the launch address', async () => {
    const s = await h.open({ answer: (name, args) => {
      if (args.op === 'extension') return 'ready';
      if (name === 'device_action') return ' https://Launch.test/a ';
    } });
    await until(() => s.shell.of('control', 'show').length === 1, { what: 'the launch tab' });
    await settle(s.page);
    assert.deepEqual(s.shell.calls.map((c) => c.args.op ?? c.args.action).slice(0, 6),
      ['focus', 'extension', 'prefs', 'args', 'preload', 'show']);
    assert.deepEqual(s.shell.listening, ['signal', 'file', 'transfer', 'external', 'leave', 'caption', 'location', 'popup']);
    assert.equal(s.shell.of('control', 'preload')[0].args.url, 'https://launch.test/a');
    assert.equal(s.shell.of('control', 'show')[0].args.id, 2);
    assert.deepEqual(await s.page.evaluate(() => [tabs.map((t) => [t.id, t.url, t.live, t.private]), current.id,
      $('#boot').hidden, $('#addonState').textContent]),
    [[[1, '', false, false], [2, 'https://launch.test/a', true, false]], 2, true,
      'Pliki zainstalowane. WebView2 ładuje dodatek w kartach. Aktywność niepotwierdzona.']);
    assert.ok(s.consoleLines.some((l) => l.text === '[Zavo] Interfejs gotowy'));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a refused extension check reads as missing; a launch address waits while the window is locked', async () => {
    const s = await h.open({
      storage: { ready: '2', startupLock: '1' },
      route: (page) => page.addInitScript(() => { window.lockWindow = async () => { lockedUI = true; }; }),
      answer: (name, args) => {
        if (args.op === 'extension') throw 'Brak';
        if (name === 'device_action') return 'https://later.test/';
      },
    });
    assert.deepEqual(await s.page.evaluate(() => [$('#addonState').textContent, pendingUrl, tabs.length]),
      ['Brak plików dodatku. Sprawdź komunikat w terminalu.', 'https://later.test/', 1]);
    await s.close();
  });

  test('the splash waits 1,250 ms only with motion on and no reduced motion', async () => {
    for (const [options, waits] of [[{ motion: true }, true], [{ motion: true, storage: { motion: '0' } }, false],
      [{}, false]]) {
      const s = await h.open({ ...options, wait: false });
      // The extension is asked for right after the first tab, well within the wait.
      await until(() => s.shell.of('control', 'extension').length === 1, { what: 'the first tab' });
      const start = Date.now();
      assert.equal(await s.page.evaluate(() => Boolean($('#intro'))), waits, JSON.stringify(options));
      await s.page.waitForFunction(() => !$('#intro'));
      if (waits) assert.ok(Date.now() - start > 300);
      await s.close();
    }
  });

  test('the launch page loads hidden under the splash and shows when it ends; the wizard keeps it unloaded', async () => {
    const launching = (name) => { if (name === 'device_action') return 'https://launch.test/'; };
    const s = await h.open({ motion: true, wait: false, answer: launching });
    await until(() => s.shell.of('control', 'preload').length === 1, { what: 'the hidden launch page' });
    assert.equal(await s.page.evaluate(() => Boolean($('#intro')) && current.id), 1);
    assert.equal(s.shell.of('control', 'show').length, 0);
    await s.page.waitForFunction(() => !$('#intro'));
    await until(() => s.shell.of('control', 'show').length === 1, { what: 'the launch page shown' });
    assert.deepEqual(await s.page.evaluate(() => queue.then(() => [current.id, current.live, tabs.length])), [2, true, 2]);
    await s.close();

    const first = await h.open({ firstRun: true, answer: launching });
    assert.deepEqual(await first.page.evaluate(() => [wizardOpen(), pendingUrl, tabs.length]), [true, 'https://launch.test/', 1]);
    assert.equal(first.shell.of('control', 'preload').length + first.shell.of('control', 'create').length, 0);
    await first.close();
  });

  test('a refused launch-address request ends start-up on the boot line', async () => {
    const s = await h.open({ answer: (name) => { if (name === 'device_action') throw 'X'; } });
    assert.equal(await s.page.textContent('#boot'), 'Błąd interfejsu · X');
    assert.equal(await s.page.evaluate(() => $('#boot').hidden), false);
    assert.ok(!s.consoleLines.some((l) => l.text === '[Zavo] Interfejs gotowy'));
    await s.close();
  });

  test('the launch-address test', async () => {
    const s = await h.open();
    const long = 'https://a.test/' + 'x'.repeat(8192 - 15);
    const cases = [
      ['HTTPS://A.test', 'https://a.test/'],
      ['  http://a.test/x  ', 'http://a.test/x'],
      [long, long],
      [long + 'x', null],
      ['ftp://a.test/', null],
      ['https://user:pass@a.test/', null],
      ['https://:pass@a.test/', null],
      ['https://zavo.localhost/index.html', null],
      ['https://zavo.localhost./', null],
      ['https://IPC.zavo.localhost../', null],
      ['https://files.zavo.localhost/', null],
      ['https://other.zavo.localhost/', 'https://other.zavo.localhost/'],
      ['a.test', null],
      ['http://', null],
      [5, null],
      ['', null],
    ];
    const got = await s.page.evaluate((values) => values.map((v) => Transfer.clean(v)), cases.map(([v]) => v));
    assert.deepEqual(got, cases.map(([, want]) => want));
    await s.close();
  });
});

describe('page reports', () => {
  test('captions, locations and pop-ups update only live tabs, as text', async () => {
    const s = await h.open({ storage: { history: '1' },
      answer: (name, args) => (args.op === 'url' ? `https://page.test/${args.id}` : undefined) });
    await s.page.evaluate(() => run(async () => {
      await visit('https://a.test/');
      tabs.push({ id: 9, url: 'https://sleep.test/', title: 'Śpi', private: false, group: 'Uczelnia', live: false,
        keep: false, last: 0 });
      tabs.push({ id: 10, url: 'https://bg.test/', title: '', private: false, group: 'Uczelnia', live: true,
        keep: false, last: 0 });
    }));
    const title = '<img src=x onerror="window.hacked=1">' + 'x'.repeat(200);
    await s.shell.emit('caption', [1, title]);
    await s.shell.emit('caption', [9, 'Nowy']);
    await s.shell.emit('caption', [77, 'Nikt']);
    await s.shell.emit('popup', [10, 'https://popup.test/']);
    await settle(s.page);
    const state = await s.page.evaluate(() => [tabs.map((t) => [t.title, t.url]), document.querySelectorAll('#tabs img').length,
      $('#tabs .active').textContent]);
    assert.deepEqual(state[0], [[[...title].slice(0, 160).join(''), 'https://page.test/1'], ['Śpi', 'https://sleep.test/'],
      ['', 'https://bg.test/']]);
    assert.equal(state[1], 0);
    assert.equal(state[2], [...title].slice(0, 160).join('') + '×');
    assert.equal(s.shell.of('control', 'create').length, 1, 'a background pop-up opens nothing');

    await s.page.evaluate(() => { tabs[0].dirty = true; tabs[0].playing = true; tabs[0].pip = true; });
    await s.shell.emit('location', [1, 'https://ignored.test/']);
    await s.shell.emit('location', [1, 'https://ignored.test/']);
    await settle(s.page);
    const after = await s.page.evaluate(() => [tabs[0].dirty, tabs[0].playing, tabs[0].pip, visits.map((v) => v.url)]);
    assert.deepEqual(after, [false, false, false, ['https://page.test/1']]);

    await s.shell.emit('popup', [1, 'https://popup.test/']);
    await settle(s.page);
    assert.equal(s.shell.of('control', 'create').at(-1).args.url, 'https://popup.test/');
    assert.equal(await s.page.evaluate(() => window.hacked), undefined);
    await s.close();
  });

  test('the page title that comes after the load began reaches its history entry, the suggestions and an early bookmark', async () => {
    const site = 'http://127.0.0.1:8080';
    let address = site + '/a';
    const s = await h.open({ storage: { history: '1' }, answer: (name, args) => (args.op === 'url' ? address : undefined) });
    const report = async (kind, value) => {
      await s.shell.emit(kind, [1, value]);
      await settle(s.page);
    };
    const seen = () => s.page.evaluate(() => {
      addr.value = '127.0.0.1';
      suggestAddresses();
      return {
        visits: JSON.parse(store.visits).map((v) => [Object.keys(v).join(), v.url, v.title]),
        marks: marks.map((m) => m.title),
        suggested: [...$('#suggestions').options].map((o) => [o.value, o.label]),
        tab: current.title,
      };
    });
    await s.page.evaluate((url) => run(() => visit(url)), address);
    // Starred while the tab still shows its host, before the load's report.
    await s.page.evaluate(() => $('#star').click());
    await report('location', address);
    assert.deepEqual(await seen(), { visits: [['url,at,title', site + '/a', '127.0.0.1']], marks: ['127.0.0.1'],
      suggested: [[site + '/a', '127.0.0.1'], [site + '/a', '127.0.0.1']], tab: '127.0.0.1' });
    await report('caption', 'Strona A');
    assert.deepEqual(await seen(), { visits: [['url,at,title', site + '/a', 'Strona A']], marks: ['Strona A'],
      suggested: [[site + '/a', 'Strona A'], [site + '/a', 'Strona A']], tab: 'Strona A' });

    // A link to a page without a title: the entry first holds the title of
    // the page before, then none; the bookmark of the first page keeps its own.
    address = site + '/b';
    await report('location', address);
    assert.deepEqual((await seen()).visits[0], ['url,at,title', site + '/b', 'Strona A']);
    await report('caption', '');
    const untitled = await seen();
    assert.deepEqual(untitled.visits, [['url,at', site + '/b', undefined], ['url,at,title', site + '/a', 'Strona A']]);
    assert.deepEqual(untitled.marks, ['Strona A']);
    await report('caption', 'Strona B');
    assert.deepEqual((await seen()).visits.map((v) => v[2]), ['Strona B', 'Strona A']);
    assert.deepEqual((await seen()).marks, ['Strona A']);

    // A private tab's title stays out of the history.
    await s.page.evaluate(() => { current.private = true; });
    await report('caption', 'Tajne');
    assert.deepEqual((await seen()).visits.map((v) => v[2]), ['Strona B', 'Strona A']);
    await s.close();
  });
});

describe('focus clock', () => {
  test('start, pause, the break with its toast, and the reset', async () => {
    const s = await h.open({ clock: true });
    const text = () => s.page.textContent('#clock');
    assert.equal(await text(), '▷ 25:00');
    await s.page.click('#clock');
    assert.equal(await text(), 'Ⅱ 25:00');
    await s.page.clock.runFor(1000);
    assert.equal(await text(), 'Ⅱ 24:59');
    await s.page.click('#clock');
    assert.equal(await text(), '▷ 24:59');
    await s.page.clock.runFor(60000);
    assert.equal(await text(), '▷ 24:59', 'a pause keeps the time');
    await s.page.click('#clock');
    await s.page.clock.runFor(24 * 60000 + 59000);
    assert.equal(await text(), 'Ⅱ Przerwa 05:00');
    assert.equal(await s.page.textContent('#message'), 'Przerwa · 5 min');
    assert.equal(await s.page.evaluate(() => [end !== 0, rest].join()), 'true,true');
    await s.page.click('#clock', { button: 'right' });
    assert.equal(await text(), '▷ 25:00');
    assert.equal(await s.page.evaluate(() => [end, rest].join()), '0,false');
    await s.page.clock.runFor(5000);
    assert.equal(await text(), '▷ 25:00');
    // A change of the work length resets to it.
    await s.page.evaluate(() => { $('#work').value = '45'; $('#work').dispatchEvent(new Event('change')); });
    assert.equal(await text(), '▷ 45:00');
    await s.close();
  });
});

describe('quick links', () => {
  test('built-in links until the first change; adding, refusing, folders, removing', async () => {
    const s = await h.open();
    const home = () => s.page.evaluate(() => [...$('#quick').children].map((e) =>
      e.tagName === 'DETAILS' ? [e.querySelector('summary').textContent, [...e.querySelectorAll('button')].map((b) => b.textContent)]
        : [e.textContent, e.dataset.letter, e.title]));
    assert.deepEqual((await home()).map((e) => e[0]), ['Uczelnia', 'GitHub', 'MDN', 'YouTube']);
    assert.equal((await storage(s.page)).links, undefined);

    const add = (name, url, folder = '') => s.page.evaluate(([n, u, f]) => {
      $('#linkName').value = n; $('#linkUrl').value = u; $('#dialFolder').value = f;
      $('#message').hidden = true;
      $('#addLink').click();
      return $('#message').hidden ? '' : $('#message').textContent;
    }, [name, url, folder]);
    assert.equal(await add('X', 'https://user@a.test/'), 'Sprawdź adres skrótu');
    assert.equal(await add('   ', 'a.test'), 'Wpisz nazwę · maksymalnie 10 skrótów');
    assert.equal(await add('<b>x</b>', 'a.test'), '');
    assert.deepEqual(await s.page.evaluate(() => [$('#linkName').value, $('#linkUrl').value]), ['', '']);
    assert.equal(await add('Doc', 'docs.test/1', 'Praca'), '');
    assert.equal(await add('Wiki', 'wiki.test', 'Praca'), '');
    assert.deepEqual((await home()).slice(4), [['<b>x</b>', '<', 'https://a.test/'], ['Praca', ['Doc', 'Wiki']]]);
    assert.equal(await s.page.evaluate(() => $('#quick b')), null);
    assert.deepEqual(JSON.parse((await storage(s.page)).links).slice(4),
      [{ name: '<b>x</b>', url: 'https://a.test/', folder: '' }, { name: 'Doc', url: 'https://docs.test/1', folder: 'Praca' },
        { name: 'Wiki', url: 'https://wiki.test/', folder: 'Praca' }]);
    for (let i = 7; i < 10; i++) assert.equal(await add('L' + i, 'l.test'), '');
    assert.equal(await add('Jedenasty', 'l.test'), 'Wpisz nazwę · maksymalnie 10 skrótów');

    // Each "×" removes its own entry, even among equal ones.
    await s.page.evaluate(() => [...$('#links').children].find((b) => b.textContent === 'L8 ×').click());
    const names = await s.page.evaluate(() => links.map((l) => l.name));
    assert.deepEqual(names.slice(-2), ['L7', 'L9']);
    assert.equal(JSON.parse((await storage(s.page)).links).length, 9);

    await s.page.evaluate(() => [...$('#quick').children].find((b) => b.textContent === '<b>x</b>').click());
    await until(() => s.shell.of('control', 'create').length === 1, { what: 'the link to open' });
    assert.equal(s.shell.of('control', 'create')[0].args.url, 'https://a.test/');
    await s.close();
  });

  test('favicons load without a referrer and replace the badge only when they arrive', async () => {
    const s = await h.open({
      storage: { favicons: '1', links: JSON.stringify([{ name: 'Ikona', url: 'https://icon.test/a' },
        { name: 'brak', url: 'https://none.test/' }, { name: '', url: 'http://plain.test/' }]) },
      route: (page) => page.addInitScript(recordImages),
    });
    const made = await s.page.evaluate(() => __icons.map((i) => [i.src, i.referrerPolicy, i.crossOrigin]));
    assert.deepEqual(made, [['https://icon.test/favicon.ico', 'no-referrer', 'anonymous'],
      ['https://none.test/favicon.ico', 'no-referrer', 'anonymous']]);
    await s.page.evaluate(() => { __icons[0].dispatchEvent(new Event('load')); __icons[1].dispatchEvent(new Event('error')); });
    const state = await s.page.evaluate(() => [...$('#quick').children].map((b) =>
      [b.textContent, b.dataset.letter, b.classList.contains('hasIcon'), b.firstChild?.tagName ?? null]));
    assert.deepEqual(state, [['Ikona', 'I', true, 'IMG'], ['brak', 'B', false, null], ['', '↗', false, null]]);
    await s.close();
  });

  test('stored lists that are no lists, or hold bad entries, do not stop start-up', async () => {
    for (const [links, visits, wantLinks, wantVisits] of [
      ['{}', '5', ['Uczelnia', 'GitHub', 'MDN', 'YouTube'], []],
      ['5', '{"url":"https://a.test/"}', ['Uczelnia', 'GitHub', 'MDN', 'YouTube'], []],
      ['[{"url":5},{"name":"x"},null,"https://s.test/",{"url":"javascript:alert(1)","name":"J"},{"url":"https://ok.test/","name":"OK"}]',
        '[7,{"url":{}},{"url":"https://v.test/","at":1}]', ['OK'], ['https://v.test/']],
      ['not json', '[]', ['Uczelnia', 'GitHub', 'MDN', 'YouTube'], []],
    ]) {
      const s = await h.open({ storage: { links, visits } });
      assert.deepEqual(await s.page.evaluate(() => [[...$('#quick').children].map((b) => b.textContent),
        visits.map((v) => v.url), $('#boot').hidden]), [wantLinks, wantVisits, true], links);
      assert.deepEqual(s.errors, []);
      await s.close();
    }
  });
});

describe('history', () => {
  const tab = (url, title = '', extra = {}) => ({ url, title, private: false, ...extra });

  test('newest first, each address once, at most 200, nothing while off or private', async () => {
    const s = await h.open({ storage: { history: '1' }, clock: { time: new Date('2026-03-02T10:00:00') } });
    const urls = () => s.page.evaluate(() => visits.map((v) => v.url));
    await s.page.evaluate((t) => { record(t[0]); record(t[1]); record(t[0]); }, [tab('https://a.test/', 'A'), tab('https://b.test/')]);
    assert.deepEqual(await urls(), ['https://a.test/', 'https://b.test/']);
    const first = await s.page.evaluate(() => visits[0].at);
    await s.page.clock.runFor(5000);
    await s.page.evaluate((t) => record(t), tab('https://a.test/', 'A'));
    assert.equal(await s.page.evaluate(() => visits[0].at), first, 'a reload keeps the first time');
    assert.deepEqual(await s.page.evaluate(() => [visits[0].title, 'title' in visits[1]]), ['A', false]);
    await s.page.evaluate((t) => { record(t[0]); record(t[1]); record(t[2]); },
      [tab('https://p.test/', '', { private: true }), tab('about:blank'), tab('HTTPS://x.test/')]);
    assert.equal((await urls()).length, 2);
    await s.page.evaluate(() => { for (let i = 0; i < 205; i++) record({ url: `https://n${i}.test/`, title: '', private: false }); });
    const list = await urls();
    assert.equal(list.length, 200);
    assert.equal(list[0], 'https://n204.test/');
    assert.equal(list[199], 'https://n5.test/');
    assert.equal(JSON.parse((await storage(s.page)).visits).length, 200);
    await s.page.evaluate(() => { store.history = '0'; record({ url: 'https://off.test/', private: false }); });
    assert.equal((await urls())[0], 'https://n204.test/');
    await s.close();
  });

  test('the panel: rows as text, both filters, both empty texts, opening and wiping', async () => {
    let accept = false;
    const questions = [];
    const day = new Date('2026-03-02T10:00:00').getTime();
    const s = await h.open({ storage: { history: '1', visits: JSON.stringify([
      { url: 'https://a.test/', title: '<i>Alfa</i>', at: day },
      { url: 'https://b.test/beta', at: day - 86400000 },
    ]) } });
    answerQuestions(s.page, (text) => { questions.push(text); return accept; });
    const fill = (id, text) => s.page.evaluate(([i, t]) => { $('#' + i).value = t; $('#' + i).dispatchEvent(new Event('input')); }, [id, text]);
    const rows = () => s.page.evaluate(() => { renderHistory(); return [...$('#visits').children].map((p) => {
      const b = p.querySelector('button');
      return b ? [b.textContent, b.title] : p.textContent;
    }); });
    assert.deepEqual(await rows(), [['<i>Alfa</i>', 'https://a.test/'], ['https://b.test/beta', 'https://b.test/beta']]);
    assert.equal(await s.page.evaluate(() => $('#visits i')), null);
    await fill('findHistory', 'BETA');
    assert.deepEqual(await rows(), [['https://b.test/beta', 'https://b.test/beta']]);
    await fill('findHistory', 'alfa</I> HTTPS://A');
    assert.deepEqual(await rows(), [['<i>Alfa</i>', 'https://a.test/']]);
    await fill('findHistory', '');
    await fill('historyDay', '2026-03-01');
    assert.deepEqual(await rows(), [['https://b.test/beta', 'https://b.test/beta']]);
    await fill('historyDay', '2020-01-01');
    assert.deepEqual(await rows(), ['Brak wyników']);
    await s.page.evaluate(() => { store.history = '0'; });
    assert.deepEqual(await rows(), ['Zapisywanie historii jest wyłączone.']);
    await fill('historyDay', '');
    await s.page.evaluate(() => $('#visits button').click());
    await until(() => s.shell.of('control', 'create').length === 1, { what: 'the row to open' });
    assert.equal(s.shell.of('control', 'create')[0].args.url, 'https://a.test/');
    assert.equal(await s.page.evaluate(() => tabs.length), 2);

    await s.page.evaluate(() => $('#wipe').click());
    await settle(s.page);
    assert.equal(await s.page.evaluate(() => visits.length), 2);
    accept = true;
    await s.page.evaluate(() => $('#wipe').click());
    await settle(s.page);
    assert.deepEqual(questions, ['Usunąć historię tego profilu?', 'Usunąć historię tego profilu?']);
    assert.deepEqual(await s.page.evaluate(() => [visits.length, store.visits]), [0, '[]']);
    await s.close();
  });

  test('a long title or address stays inside its row of the panel', async () => {
    const long = 'https://example.test/' + 'a'.repeat(400);
    const s = await h.open({ storage: { history: '1', visits: JSON.stringify([
      { url: long, at: Date.now() }, { url: 'https://b.test/', title: 'Słowo'.repeat(80), at: Date.now() },
    ]) } });
    await s.page.evaluate(() => side('journal'));
    const boxes = await s.page.evaluate(() => [...$('#visits').querySelectorAll('button')].map((b) => {
      const row = b.parentElement.getBoundingClientRect();
      return [Math.round(b.getBoundingClientRect().right) <= Math.round(row.right), $('#visits').scrollWidth <= $('#visits').clientWidth, b.getBoundingClientRect().height < 40];
    }));
    // Inside the row, no sideways scrolling of the list, and one line each.
    assert.deepEqual(boxes, [[true, true, true], [true, true, true]]);
    await s.close();
  });
});
