// The downloads panel, page signals, the media panel and the page tools.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, storage, until } from './harness.mjs';
import { bringUp, setFlag, setTabs } from './runtime_helpers.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const rows = (page) => page.$$eval('#downloadRows > *', (elements) =>
  elements.map((element) => (element.tagName === 'P' ? element.textContent : [...element.querySelectorAll('button')].map((b) => b.textContent).join('|'))));

describe('downloads panel', () => {
  test('progress figures, pause and cancel for direct downloads only, shared page rows', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    await s.shell.emit('transfer', ['t1', 'a.bin', 'start', 0, 0]);
    await s.shell.emit('transfer', ['t1', 'a.bin', 'progress', 1, 200]);
    await s.shell.emit('transfer', ['t2', 'b.bin', 'progress', 512, 2048]);
    await s.shell.emit('transfer', ['t3', 'c.bin', 'progress', 1536, 0]);
    await s.shell.emit('file', ['https://x.test/f.zip', '/home/u/f.zip', 'start']);
    await s.shell.emit('file', ['https://x.test/f.zip', '/home/u/f(1).zip', 'start']);
    await s.shell.emit('file', ['https://x.test/g.zip', '', 'start']);
    assert.deepEqual(await rows(page), [
      'a.bin · 1%', 'Wstrzymaj|Anuluj',
      'b.bin · 25%', 'Wstrzymaj|Anuluj',
      'c.bin · 2 KB', 'Wstrzymaj|Anuluj',
      '/home/u/f(1).zip · 0 KB',
      'https://x.test/g.zip · 0 KB',
    ]);

    // "Wznów" shows at once and survives later progress.
    await page.evaluate(() => side('files'));
    await page.click('#downloadRows button:text("Wstrzymaj")');
    await until(() => s.shell.of('transfer_state').length === 1);
    assert.equal((await rows(page))[1], 'Wznów|Anuluj');
    await s.shell.emit('transfer', ['t1', 'a.bin', 'progress', 100, 200]);
    assert.deepEqual((await rows(page)).slice(0, 2), ['a.bin · 50%', 'Wznów|Anuluj']);
    await page.click('#downloadRows button:text("Wznów")');
    await page.click('#downloadRows button:text("Anuluj")');
    await page.evaluate(() => queue);
    assert.deepEqual(s.shell.of('transfer_state').map((c) => c.args), [
      { id: 't1', mode: 1 }, { id: 't1', mode: 0 }, { id: 't1', mode: 2 },
    ]);
    assert.match((await rows(page))[0], /^a\.bin/, 'a cancelled download stays until its error event');

    // The first end of a shared page download removes its row.
    await s.shell.emit('file', ['https://x.test/f.zip', '/home/u/f.zip', 'done']);
    await s.shell.emit('transfer', ['t1', 'a.bin', 'error', 100, 100]);
    const after = await rows(page);
    assert.ok(!after.some((text) => text.includes('f(1).zip · 0 KB')));
    assert.match(after.at(-2), /^Nie ukończono · a\.bin · \d{1,2}\.\d{2}\.\d{4}, \d{2}:\d{2}:\d{2}$/);
    assert.match(after.at(-1), /^Pobrano · \/home\/u\/f\.zip · /);
    assert.deepEqual(JSON.parse((await storage(page)).downloads).map((line) => line.split(' · ')[0]), ['Nie ukończono', 'Pobrano']);
    assert.equal(await page.evaluate(() => transfers.size), 3);
    await s.close();
  });

  test('the history keeps 100 lines, newest first; names are text; clearing asks nothing', async () => {
    const stored = Array.from({ length: 100 }, (_, i) => `Pobrano · plik${i} · 1.01.2026, 10:00:00`);
    const s = await h.open({ storage: { downloads: JSON.stringify(stored) } });
    await bringUp(s);
    const { page } = s;
    const asked = answerQuestions(page);
    const name = '<img src=x onerror=window.__owned=1>';
    await s.shell.emit('transfer', ['t9', name, 'done', 5, 5]);
    const history = JSON.parse((await storage(page)).downloads);
    assert.equal(history.length, 100);
    assert.ok(history[0].startsWith('Pobrano · ' + name + ' · '));
    assert.equal(history[99], stored[98], 'the oldest line dropped');
    assert.equal(await page.$$eval('#downloadRows img', (list) => list.length), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await page.evaluate(() => { document.getElementById('clearFiles').click(); return queue; });
    assert.deepEqual([(await storage(page)).downloads, await rows(page), asked], ['[]', [], []]);
    await s.close();
  });

  test('a malformed stored history reads as empty and is not lost until it changes', async () => {
    const s = await h.open({ storage: { downloads: '{"oops":' } });
    await bringUp(s);
    assert.deepEqual(await rows(s.page), []);
    assert.equal((await storage(s.page)).downloads, '{"oops":');
    await s.close();
  });

  test('a refused write toasts its error and keeps the old history', async () => {
    const s = await h.open({ storage: { downloads: '["Pobrano · stary · 1.01.2026, 10:00:00"]' } });
    await bringUp(s);
    const { page } = s;
    await page.evaluate(() => {
      const write = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'downloads' || key === 'offline') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        return write.call(this, key, value);
      };
    });
    await s.shell.emit('transfer', ['t1', 'nowy.bin', 'done', 1, 1]);
    assert.equal(await page.textContent('#message'), 'QuotaExceededError: The quota has been exceeded.');
    assert.deepEqual(await rows(page), ['Pobrano · stary · 1.01.2026, 10:00:00']);
    assert.equal((await storage(page)).downloads, '["Pobrano · stary · 1.01.2026, 10:00:00"]');
    await page.evaluate(() => { document.getElementById('clearFiles').click(); return queue; });
    assert.deepEqual(await rows(page), ['Pobrano · stary · 1.01.2026, 10:00:00']);
    await s.close();
  });

  test('the address field: https in front, bad text refused, a refusal toasted', async () => {
    const s = await h.open({
      answer: (name, args) => { if (name === 'direct_download' && args.url.startsWith('http:')) throw 'Wybierz publiczny adres HTTPS'; },
    });
    await bringUp(s);
    const { page } = s;
    await page.evaluate(() => side('files'));
    const get = async (text) => {
      await page.fill('#fileUrl', text);
      await page.click('#fileGet');
    };
    await get('example.org/f.zip');
    await until(() => s.shell.of('direct_download').length === 1);
    assert.deepEqual(s.shell.of('direct_download')[0].args, { url: 'https://example.org/f.zip' });
    assert.equal(await page.inputValue('#fileUrl'), 'example.org/f.zip');
    for (const bad of ['https://user:pw@x.test/a', 'http://']) {
      await get(bad);
      assert.equal(await page.textContent('#message'), 'Sprawdź adres HTTPS', bad);
    }
    await get('http://x.test/a');
    await until(async () => (await page.textContent('#message')) === 'Wybierz publiczny adres HTTPS');
    await s.close();
  });
});

describe('page signals', () => {
  test('status and pip-state pass the lock; other kinds wait for it', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    const [front, back] = await setTabs(page, [{ url: 'https://a.test/', live: true, current: true }, { url: 'https://b.test/', live: true }]);
    await setFlag(page, 'lockedUI', true);
    // The strip shows what each signal changed, so each one redrew it.
    const backLabel = () => page.evaluate(() => queue.then(() => document.querySelectorAll('#tabs .tab')[1].textContent));
    await s.shell.emit('signal', [back, 'status', '1,1']);
    assert.match(await backLabel(), /^♫ /);
    await s.shell.emit('signal', [back, 'pip-state', '1']);
    assert.match(await backLabel(), /^▣ /);
    await s.shell.emit('signal', [front, 'reload', '']);
    await s.shell.emit('signal', [front, 'blocked', '']);
    const state = await page.evaluate(() => queue.then(() => [tabs[1].playing, tabs[1].dirty, tabs[1].pip, panel.hidden]));
    assert.deepEqual(state, [true, true, true, true]);
    assert.deepEqual(s.shell.of('control', 'reload'), []);
    assert.equal(await page.isVisible('#message'), false);
    await setFlag(page, 'lockedUI', false);
    await s.shell.emit('signal', [front, 'reload', '']);
    await s.shell.emit('signal', [back, 'reload', '']);
    await s.shell.emit('signal', [back, 'zen', '']);
    await s.shell.emit('signal', [front, 'spot', '']);
    await s.shell.emit('signal', [999, 'spot', '']);
    await s.shell.emit('signal', [front, 'nonsense', '']);
    const words = await page.evaluate(() => queue.then(() => [document.body.classList.contains('zen'),
      panel.hidden, panel.dataset.name]));
    assert.deepEqual([s.shell.of('control', 'reload').map((c) => c.args.id), ...words], [[front], false, false, 'spotlight'],
      'a background tab sends no words and no zen');
    await s.close();
  });

  test('blocked, back, zen-exit and source reach their targets from the front tabs only', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    const [front, back] = await setTabs(page, [{ url: 'https://a.test/', live: true, current: true }, { url: 'https://b.test/', live: true }]);
    await page.evaluate(() => {
      window.__zen = 0;
      window.toggleZen = async () => { window.__zen += 1; };
      document.body.classList.add('zen');
    });
    await s.shell.emit('signal', [front, 'blocked', '']);
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#message'), 'Blokada nawigacji · sprawdź ustawienia ochrony');
    for (const id of [back, front]) {
      await s.shell.emit('signal', [id, 'zen-exit', '']);
      await s.shell.emit('signal', [id, 'back', '']);
      await s.shell.emit('signal', [id, 'source', '<p>x</p>']);
    }
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => window.__zen), 1);
    assert.deepEqual(s.shell.of('control', 'back').map((c) => c.args.id), [front]);
    assert.equal(await page.evaluate(() => [panel.hidden, panel.dataset.name].join()), 'false,tools');
    // The page's markup is shown as text.
    assert.deepEqual(await page.evaluate(() => [$('#toolResult').textContent, $('#toolResult').childElementCount]),
      ['<p>x</p>', 0]);
    await s.close();
  });

  test('upgrade: https only, and a redirect loop ends with a toast', async () => {
    const s = await h.open({ clock: true });
    await bringUp(s);
    const { page } = s;
    await page.clock.pauseAt(Date.now() + 1000);
    const [id] = await setTabs(page, [{ url: 'http://loop.test/', live: true }]);
    const goes = () => s.shell.of('control', 'go').map((c) => c.args.url);
    const upgrade = async (value) => {
      await s.shell.emit('signal', [id, 'upgrade', value]);
      await page.evaluate(() => queue);
    };
    await upgrade('http://loop.test/');
    await upgrade('ftp://loop.test/');
    assert.deepEqual(goes(), []);
    await upgrade('https://loop.test/');
    assert.deepEqual(goes(), ['https://loop.test/']);
    await page.clock.runFor(2000);
    await upgrade('https://loop.test/');
    assert.deepEqual(goes(), ['https://loop.test/'], 'the same address within 10 s is not sent again');
    assert.equal(await page.textContent('#message'), 'Witryna nie obsługuje HTTPS');
    await upgrade('https://other.test/');
    await page.clock.runFor(10001);
    await upgrade('https://other.test/');
    assert.deepEqual(goes(), ['https://loop.test/', 'https://other.test/', 'https://other.test/']);
    await s.close();
  });

  test('offline keeps one entry per address, at most 30, and nothing for private tabs', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    const asked = answerQuestions(page);
    const [id] = await setTabs(page, [{ url: 'https://p0.test/', title: 'P0', live: true }]);
    const save = async (url, text) => {
      await page.evaluate((address) => { tabs[0].url = address; tabs[0].title = address.slice(8, 10); }, url);
      await s.shell.emit('signal', [id, 'offline', text]);
      await page.evaluate(() => queue);
    };
    await save('https://p0.test/', 'first');
    await save('https://p0.test/', 'second');
    let list = JSON.parse((await storage(page)).offline);
    assert.deepEqual(list, [{ text: 'second', title: 'p0', url: 'https://p0.test/' }]);
    for (let i = 1; i <= 30; i += 1) await save(`https://p${i}.test/`, 'page ' + i);
    list = JSON.parse((await storage(page)).offline);
    assert.equal(list.length, 30);
    assert.equal(list[0].url, 'https://p30.test/');
    assert.ok(!list.some((entry) => entry.url === 'https://p0.test/'), 'the 31st page pushes out the oldest');
    assert.equal(asked[0], 'Zachować lokalnie tekst strony (do 32 000 znaków)?');
    await page.evaluate(() => { tabs[0].private = true; });
    const count = asked.length;
    await s.shell.emit('signal', [id, 'offline', 'secret']);
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#message'), 'Tryb prywatny');
    assert.equal(asked.length, count);
    await s.close();
  });

  test('selection goes to the notes; translate asks and opens the translator', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    const asked = answerQuestions(page);
    const [id] = await setTabs(page, [{ url: 'https://a.test/x', live: true, group: 'Praca' }]);
    await s.shell.emit('signal', [id, 'selection', '']);
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#message'), 'Zaznacz tekst na stronie.');
    await s.shell.emit('signal', [id, 'selection', 'ważne zdanie']);
    await page.evaluate(() => queue);
    assert.ok((await page.inputValue('#memo')).endsWith('\n\n> ważne zdanie\nhttps://a.test/x'));
    assert.equal(await page.evaluate(() => [panel.hidden, panel.dataset.name].join()), 'false,notes');

    await s.shell.emit('signal', [id, 'translate', 'dzień & noc']);
    await page.evaluate(() => queue);
    await page.evaluate(() => { current = tabs[0]; document.getElementById('translatePage').click(); });
    await page.evaluate(() => queue);
    assert.deepEqual(asked.slice(1), ['Przesłać zaznaczenie do Tłumacza Google?', 'Przesłać URL do Tłumacza Google?']);
    const opened = await page.evaluate(() => tabs.slice(1).map((tab) => [tab.url, tab.group]));
    assert.deepEqual(opened, [
      ['https://translate.google.com/?sl=auto&tl=pl&text=dzie%C5%84%20%26%20noc', 'Praca'],
      ['https://translate.google.com/translate?sl=auto&tl=pl&u=https%3A%2F%2Fa.test%2Fx', 'Praca'],
    ]);
    await s.close();
  });
});

describe('media panel and page tools', () => {
  test('picture-in-picture: a sleeping tab, the answer, and the refusal on this engine', async () => {
    let pip = () => '{"active":true}';
    const s = await h.open({ answer: (name, args) => (name === 'control' && args.op === 'pip' ? pip() : undefined) });
    await bringUp(s);
    const { page } = s;
    await setTabs(page, [{ url: 'https://v.test/', live: false }]);
    await page.evaluate(() => run(() => togglePip()));
    assert.equal(await page.textContent('#message'), 'Otwórz film i rozpocznij odtwarzanie.');
    await page.evaluate(() => { current.live = true; return run(() => togglePip()); });
    assert.deepEqual([await page.textContent('#message'), await page.evaluate(() => current.pip)], ['Obraz w obrazie włączony', true]);
    pip = () => { throw 'Obraz w obrazie jest niedostępny w tym odtwarzaczu.'; };
    await page.evaluate(() => run(() => togglePip()));
    assert.equal(await page.textContent('#message'), 'Obraz w obrazie: Obraz w obrazie jest niedostępny w tym odtwarzaczu.');
    pip = () => 'nie json';
    await page.evaluate(() => run(() => togglePip()));
    assert.match(await page.textContent('#message'), /^Obraz w obrazie: /);
    await s.close();
  });

  test('the media list, the volume slider, the offline reader and the QR code', async () => {
    const s = await h.open({ storage: { offline: JSON.stringify([{ text: '<b>tekst</b>', title: 'Artykuł', url: 'https://r.test/' }]) } });
    await bringUp(s);
    const { page } = s;
    const [first, second] = await setTabs(page, [
      { url: 'https://a.test/', title: 'Strona A', live: true, current: true },
      { url: 'https://b.test/', title: 'Muzyka', live: true, playing: true, pip: true, volume: 30 },
      { url: 'https://c.test/', title: 'Cicho', live: true },
    ]);
    await page.evaluate(() => side('player'));
    const lines = await page.$$eval('#mediaList .media', (list) => list.map((row) =>
      [row.querySelector('p').textContent, [...row.querySelectorAll('button')].map((b) => b.textContent).join('|'), row.querySelector('input').value]));
    assert.deepEqual(lines, [
      ['Strona A', '▶ / Ⅱ|Wycisz / włącz|Obraz w obrazie', '100'],
      ['♫ Muzyka', '▶ / Ⅱ|Wycisz / włącz|Zamknij PiP', '30'],
    ]);
    await page.click('#mediaList .media:nth-child(2) button:text("▶ / Ⅱ")');
    await page.$eval('#mediaList .media:nth-child(2) input', (slider) => {
      slider.value = '55';
      slider.dispatchEvent(new Event('change'));
    });
    await page.evaluate(() => queue);
    assert.deepEqual(s.shell.of('control').filter((c) => ['play', 'volume'].includes(c.args.op)).map((c) => [c.args.op, c.args.id, c.args.url]),
      [['play', second, ''], ['volume', second, '55']]);
    assert.equal(await page.evaluate(() => tabs[1].volume), 55);
    assert.ok(first);

    await page.click('#offlineRows button:text("Artykuł")');
    assert.equal(await page.textContent('#reader'), 'https://r.test/\n\n<b>tekst</b>');
    assert.equal(await page.$$eval('#reader b', (list) => list.length), 0);
    await page.click('#offlineRows button:text("×")');
    assert.deepEqual([await page.textContent('#reader'), (await storage(page)).offline], ['', '[]']);

    await page.click('#makeQr');
    await until(() => page.$('#codeQr svg'));
    const size = await page.$eval('#codeQr svg', (svg) => svg.getAttribute('width'));
    assert.ok(parseFloat(size) > 100, size);
    await page.evaluate(() => { current.url = ''; $('#codeQr').replaceChildren(); document.getElementById('makeQr').click(); return queue; });
    assert.equal(await page.$('#codeQr svg'), null, 'no code on an empty tab');
    await s.close();
  });

  test('per-site refusals: block and unblock Camera leaves an empty list and sends the policy', async () => {
    const s = await h.open({ storage: { permissions: '[1,2]' } });
    await bringUp(s);
    const { page } = s;
    await setTabs(page, [{ url: '', live: false }]);
    await page.evaluate(() => side('defense'));
    assert.equal(await page.textContent('#siteOrigin'), 'Wybierz kartę');
    assert.equal(await page.$$eval('#siteRestrictions label', (list) => list.length), 0);
    await page.evaluate(() => side(''));
    await page.evaluate(() => { current.url = 'https://a.test/path?q=1'; current.live = true; });
    await page.evaluate(() => side('defense'));
    assert.equal(await page.textContent('#siteOrigin'), 'https://a.test');
    assert.deepEqual(await page.$$eval('#siteRestrictions label span', (list) => list.map((e) => e.textContent)),
      ['Blokuj · Kamera', 'Blokuj · Mikrofon', 'Blokuj · Lokalizacja', 'Blokuj · Powiadomienia']);
    const box = page.locator('#siteRestrictions label:has-text("Kamera") input');
    await box.check();
    await page.evaluate(() => queue);
    assert.equal((await storage(page)).permissions, '{"https://a.test":["Camera"]}');
    assert.deepEqual(s.shell.of('control', 'prefs').at(-1).args.prefs.permissions, { 'https://a.test': ['Camera'] });
    await box.uncheck();
    await page.evaluate(() => queue);
    assert.equal((await storage(page)).permissions, '{"https://a.test":[]}');
    await s.close();
  });
});

describe('clearing site data', () => {
  test('a live tab clears its folder; the other folder goes through a throw-away view', async () => {
    const s = await h.open();
    await bringUp(s);
    const { page } = s;
    answerQuestions(page);
    const [, live] = await setTabs(page, [{ url: 'https://p.test/', live: true, private: true }, { url: 'https://a.test/', live: true, current: true }]);
    const start = s.shell.calls.length;
    await page.evaluate(() => { document.getElementById('clearData').click(); return queue; });
    const clearing = ['create', 'clear', 'close', 'prefs'];
    const seen = s.shell.calls.slice(start).filter((c) => c.name === 'control' && clearing.includes(c.args.op))
      .map((c) => [c.args.op, c.args.id, c.args.prefs.noAddon, c.args.op === 'create' ? c.args.url : '']);
    const spare = seen[1][1];
    assert.deepEqual(seen, [
      ['clear', live, false, ''],
      ['create', spare, true, 'https://clear.zavo.invalid/'],
      ['clear', spare, true, ''],
      ['close', spare, true, ''],
      ['prefs', live, false, ''],
    ]);
    assert.ok(!(await page.evaluate(() => tabs.map((tab) => tab.id))).includes(spare), 'the throw-away view has no tab');
    // The question is asked with the shown page out of its way.
    assert.deepEqual(s.shell.calls.slice(start).filter((c) => c.name === 'control').slice(0, 3).map((c) => [c.args.op, c.args.id]),
      [['hide', live], ['focus', live], ['show', live]]);
    assert.equal(await page.textContent('#message'), 'Usunięto dane witryn');
    await s.close();
  });

  test('after the add-on switch changed, no tab is taken for either folder; a refused clear still closes', async () => {
    const s = await h.open({
      answer: (name, args) => { if (name === 'control' && args.op === 'clear' && !args.prefs.noAddon) throw 'Błąd czyszczenia'; },
    });
    await bringUp(s);
    const { page } = s;
    answerQuestions(page);
    await setTabs(page, [{ url: 'https://a.test/', live: true }]);
    await page.evaluate(() => { document.getElementById('opt-noAddon').click(); return queue; });
    const start = s.shell.calls.length;
    await page.evaluate(() => { document.getElementById('clearData').click(); return queue; });
    const clearing = ['create', 'clear', 'close', 'prefs'];
    const seen = s.shell.calls.slice(start).filter((c) => c.name === 'control' && clearing.includes(c.args.op))
      .map((c) => [c.args.op, c.args.prefs.noAddon]);
    assert.deepEqual(seen, [
      ['create', false], ['clear', false], ['close', false],
      ['create', true], ['clear', true], ['close', true],
      ['prefs', true],
    ]);
    assert.equal(await page.textContent('#message'), 'Błąd czyszczenia');
    await s.close();
  });
});
