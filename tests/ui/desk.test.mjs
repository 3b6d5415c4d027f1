// Saved tabs, recently closed tabs, the read-later list and the desk panel.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, storage } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

async function open(items = {}) {
  const s = await h.open({ storage: { ready: '2', ...items } });
  s.run = (source) => s.page.evaluate(`run(async () => { ${source} }).then(() => queue)`);
  s.toast = () => s.page.textContent('#message');
  return s;
}

// Makes storage refuse writes of one key, as a full storage does.
const refuseWrites = (key) => `(() => {
  const write = Storage.prototype.setItem;
  Storage.prototype.setItem = function (name, value) {
    if (name === ${JSON.stringify(key)}) throw new DOMException('full', 'QuotaExceededError');
    return write.call(this, name, value);
  };
})()`;

describe('saved tabs', () => {
  test('only non-private web tabs are saved, in their snapshot form', async () => {
    const s = await open({ resume: '1' });
    await s.run(`
      await newTab('https://a.test/', 'Praca');
      current.title = 'A';
      await newTab('https://p.test/', 'Praca', true);
      await newTab('', 'Praca', false);`);
    assert.equal((await storage(s.page)).session,
      '[{"url":"https://a.test/","title":"A","group":"Praca","keep":false,"pinned":false,"private":false}]');
    await s.close();
  });

  test('nothing is saved with resume off; the switch saves at once and empties the list when turned off', async () => {
    const s = await open({ session: 'stary' });
    await s.run(`await visit('https://a.test/');`);
    assert.equal((await storage(s.page)).session, 'stary');
    await s.page.evaluate(() => { $('#resume').checked = true; $('#resume').dispatchEvent(new Event('change')); });
    const on = await storage(s.page);
    assert.equal(on.resume, '1');
    assert.equal(JSON.parse(on.session)[0].url, 'https://a.test/');
    await s.page.evaluate(() => { $('#resume').checked = false; $('#resume').dispatchEvent(new Event('change')); });
    const off = await storage(s.page);
    assert.deepEqual([off.resume, off.session], ['0', '[]']);
    await s.close();
  });

  test('restoring checks every entry; restored tabs sleep, and no page view is made', async () => {
    const saved = [{ url: 'javascript:x' }, 5, { url: 'https://b.test/', group: 'Nope', title: 'x'.repeat(200), pinned: 1, keep: 0 },
      null, ['https://c.test/'], { url: 'ftp://d.test/' }, { url: 'https://user:pw@e.test/' },
      { url: 'HTTPS://F.test/p', group: 'Gaming', keep: true, private: true }];
    const s = await open({ resume: '1', session: JSON.stringify(saved) });
    const restored = await s.page.evaluate(() => tabs.slice(0, -1).map((tab) =>
      ({ url: tab.url, group: tab.group, title: tab.title.length, pinned: tab.pinned, keep: tab.keep, private: tab.private,
        live: tab.live })));
    assert.deepEqual(restored, [
      { url: 'https://b.test/', group: 'Uczelnia', title: 160, pinned: true, keep: false, private: false, live: false },
      { url: 'https://f.test/p', group: 'Gaming', title: 0, pinned: false, keep: true, private: false, live: false },
    ]);
    // The first tab is a fresh empty one, after the restored ones.
    assert.deepEqual(await s.page.evaluate(() => [tabs.length, current === tabs[2], current.url]), [3, true, '']);
    assert.deepEqual(s.shell.of('control', 'create'), []);
    // The next save writes the cleaned list.
    assert.equal(JSON.parse((await storage(s.page)).session).length, 2);
    await s.close();
  });

  test('a stored value that is not a list restores nothing and saving still starts', async () => {
    for (const session of ['{nie json', '{"url":"https://a.test/"}']) {
      const s = await open({ resume: '1', session });
      assert.equal(await s.page.evaluate(() => [tabs.length, sessionReady].join()), '1,true');
      await s.run(`await visit('https://a.test/');`);
      assert.equal(JSON.parse((await storage(s.page)).session).length, 1);
      await s.close();
    }
  });

  test('a storage that refuses the write keeps the former list and says so', async () => {
    const s = await open({ resume: '1', session: '[]' });
    await s.page.evaluate(refuseWrites('session'));
    await s.run(`await visit('https://a.test/');`);
    assert.equal(await s.toast(), 'Brak miejsca na zapis kart');
    assert.equal((await storage(s.page)).session, '[]');
    assert.deepEqual(await s.page.evaluate(() => [current.live, current.url]), [true, 'https://a.test/']);
    await s.close();
  });
});

describe('recently closed', () => {
  test('21 closed tabs keep the newest 20; Ctrl+Shift+T brings back the newest; private and empty tabs are not kept', async () => {
    const s = await open();
    await s.run(`
      for (let i = 1; i <= 21; i++) {
        await newTab('https://c' + i + '.test/');
        await closeTab(current);
      }
      await newTab('', undefined, true);
      await visit('https://private.test/');
      await closeTab(current);
      await newTab();
      await closeTab(current);`);
    const kept = await s.page.evaluate(() => recent.map((entry) => entry.url));
    assert.equal(kept.length, 20);
    assert.equal(kept[0], 'https://c21.test/');
    assert.equal(kept[19], 'https://c2.test/');
    const before = s.shell.calls.length;
    await s.page.locator('body').press('Control+Shift+T');
    await s.page.evaluate(() => queue);
    assert.deepEqual(await s.page.evaluate(() => [current.url, current.live, recent.length, recent[0].url]),
      ['https://c21.test/', true, 19, 'https://c20.test/']);
    assert.deepEqual(s.shell.calls.slice(before).filter((c) => c.args.op === 'create').map((c) => c.args.url),
      ['https://c21.test/']);
    await s.page.evaluate(() => $('#forgetClosed').click());
    await s.run(`await reopen();`);
    assert.equal(await s.toast(), 'Nie ma zamkniętych kart');
    await s.close();
  });
});

describe('read-later', () => {
  test('saving twice keeps one unread entry, first; private and empty tabs are refused', async () => {
    const s = await open();
    await s.run(`
      await saveLater();`);
    assert.equal(await s.toast(), 'Najpierw otwórz stronę');
    await s.run(`
      await visit('https://a.test/');
      saveLater();
      later[0].done = true;
      await newTab('https://b.test/');
      saveLater();
      await activate(tabs[0]);
      saveLater();`);
    assert.equal(await s.toast(), 'Dodano do listy „Czytaj później”');
    const stored = JSON.parse((await storage(s.page)).later);
    assert.deepEqual(stored.map((entry) => [entry.url, entry.done]), [['https://a.test/', false], ['https://b.test/', false]]);
    assert.deepEqual(Object.keys(stored[0]), ['url', 'title', 'group', 'keep', 'pinned', 'private', 'done']);
    await s.run(`await newTab('https://p.test/', undefined, true); saveLater();`);
    assert.equal(await s.toast(), 'Tryb prywatny');
    assert.equal(JSON.parse((await storage(s.page)).later).length, 2);
    await s.close();
  });

  test('a stored list that is not JSON reads as empty; a refused write keeps the stored list', async () => {
    const s = await open({ later: '[{"url":"https://a.test/"' });
    assert.equal(await s.page.evaluate(() => later.length), 0);
    await s.close();
    const full = await open({ later: '[{"url":"https://old.test/","title":"","done":false}]' });
    await full.page.evaluate(refuseWrites('later'));
    await full.run(`await visit('https://a.test/'); saveLater();`);
    assert.equal((await storage(full.page)).later, '[{"url":"https://old.test/","title":"","done":false}]');
    assert.deepEqual(await full.page.evaluate(() => later.map((entry) => entry.url)), ['https://old.test/']);
    assert.notEqual(await full.toast(), 'Dodano do listy „Czytaj później”');
    await full.close();
  });
});

describe('desk panel', () => {
  const rows = (s, box) => s.page.$$eval(`#${box} > *`, (list) => list.map((row) => {
    if (!row.classList.contains('deskRow')) return row.textContent;
    const [main, ...tools] = row.querySelectorAll('button');
    return [main.textContent, main.title, [...row.classList].filter((c) => c !== 'deskRow').join(),
      tools.map((t) => `${t.textContent}:${t.getAttribute('aria-label')}`).join(' ')];
  }));

  test('rows with their hints, buttons and classes, and the empty texts', async () => {
    const s = await open({ later: JSON.stringify([{ url: 'https://r.test:8080/a', title: '', group: 'Praca', done: true }]) });
    await s.page.evaluate(() => renderDesk());
    assert.deepEqual(await rows(s, 'openRows'), [['Nowa kartaUczelnia · Aktywna', 'Nowa karta', 'current',
      '◫:Obok aktywnej karty ◇:Chroń przed uśpieniem ×:Zamknij kartę']]);
    assert.deepEqual(await rows(s, 'pastRows'), ['Brak zamkniętych kart.']);
    assert.equal(await s.page.evaluate(() => $('#saveLater').disabled), true);
    await s.run(`
      await visit('https://a.test/');
      current.title = '<b>Ala</b>';
      await newTab('https://b.test/');
      await newTab('https://z.test/');
      await closeTab(current);
      await activate(tabs[0]);
      await call('close', tabs[1]);
      tabs[1].live = false;
      tabs[1].keep = true;
      renderDesk();`);
    assert.deepEqual(await rows(s, 'openRows'), [
      ['<b>Ala</b>Uczelnia · Aktywna', 'https://a.test/', 'current', '◫:Obok aktywnej karty ◇:Chroń przed uśpieniem ×:Zamknij kartę'],
      ['b.testUczelnia · Uśpiona', 'https://b.test/', '', '◫:Obok aktywnej karty ◆:Pozwól usypiać ×:Zamknij kartę'],
    ]);
    assert.deepEqual(await rows(s, 'readRows'), [['https://r.test:8080/ar.test:8080', 'https://r.test:8080/a', 'done',
      '↶:Oznacz jako nieprzeczytane ×:Usuń z listy']]);
    assert.deepEqual(await rows(s, 'pastRows'), [['z.testz.test', 'https://z.test/', '', '']]);
    assert.equal(await s.page.evaluate(() => $('#saveLater').disabled), false);
    assert.equal(await s.page.$$eval('#openRows b', (list) => list.length), 0);
    await s.close();
    const empty = await open();
    await empty.page.evaluate(() => { tabs.length = 0; renderDesk(); });
    assert.deepEqual([await rows(empty, 'openRows'), await rows(empty, 'readRows')], [['Brak kart'], ['Tu pojawią się zapisane linki.']]);
    await empty.close();
  });

  test('the search filters all three lists by title, address and group, with Polish capitals', async () => {
    const s = await open({ later: JSON.stringify([{ url: 'https://l.test/', title: 'ŻÓŁW w ogrodzie', group: 'Uczelnia' },
      { url: 'https://m.test/', title: 'Inne', group: 'Projekty Dev' }]) });
    await s.run(`
      await visit('https://a.test/');
      current.title = 'Zupa';
      await newTab('https://b.test/', 'Projekty Dev');
      await newTab('https://c.test/', 'Projekty Dev');
      await closeTab(current);`);
    const search = async (text) => {
      await s.page.evaluate((t) => {
        $('#query').value = t;
        $('#query').dispatchEvent(new Event('input'));
      }, text);
      return [await rows(s, 'openRows'), await rows(s, 'readRows'), await rows(s, 'pastRows')]
        .map((list) => list.map((row) => (Array.isArray(row) ? row[1] : row)));
    };
    assert.deepEqual(await search('  PROJEKTY '), [['https://b.test/'], ['https://m.test/'], ['https://c.test/']]);
    assert.deepEqual(await search('żółw'), [['Brak wyników'], ['https://l.test/'], ['Brak wyników']]);
    assert.deepEqual(await search('ZUPA'), [['https://a.test/'], ['Brak wyników'], ['Brak wyników']]);
    // Enter opens the first entry of the desk.
    await s.page.evaluate(() => {
      $('#query').value = 'ogrodzie';
      $('#query').dispatchEvent(new Event('input'));
      $('#query').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    });
    await s.page.evaluate(() => queue);
    assert.deepEqual(await s.page.evaluate(() => [current.url, current.group]), ['https://l.test/', 'Uczelnia']);
    await s.close();
  });

  test('row buttons: keep, read and remove, split beside, close, reopen', async () => {
    const s = await open({ later: JSON.stringify([{ url: 'https://l.test/', title: 'L', group: 'Uczelnia', done: false }]) });
    await s.run(`
      await visit('https://a.test/');
      await newTab('https://b.test/');
      await newTab('https://c.test/');
      await closeTab(current);
      renderDesk();`);
    const click = async (selector) => {
      await s.page.$eval(selector, (b) => b.click());
      await s.page.evaluate(() => { renderDesk(); return queue; });
    };
    await click('#openRows .deskRow:nth-child(1) button:nth-child(3)');
    assert.equal(await s.page.evaluate(() => tabs[0].keep), true);
    await click('#readRows .deskRow button:nth-child(2)');
    assert.equal(JSON.parse((await storage(s.page)).later)[0].done, true);
    await click('#openRows .deskRow:nth-child(1) button:nth-child(2)');
    assert.equal(await s.page.evaluate(() => pair && pair.url), 'https://a.test/');
    await click('#readRows .deskRow button:nth-child(3)');
    assert.equal((await storage(s.page)).later, '[]');
    await click('#pastRows .deskOpen');
    assert.deepEqual(await s.page.evaluate(() => [current.url, recent.length, tabs.length]), ['https://c.test/', 0, 3]);
    await click('#openRows .deskRow:nth-child(3) button:nth-child(4)');
    assert.equal(await s.page.evaluate(() => tabs.length), 2);
    await s.close();
  });
});

describe('chrome wiring', () => {
  test('the wheel scrolls the strip sideways unless tabs are vertical; the search arrow visits or focuses', async () => {
    const s = await open();
    await s.page.evaluate(() => {
      const strip = $('#tabs');
      strip.style.overflowX = 'auto';
      for (let i = 0; i < 30; i++) {
        const filler = document.createElement('div');
        filler.className = 'tab';
        filler.style.flex = '0 0 215px';
        strip.append(filler);
      }
    });
    const wheel = (vertical) => s.page.evaluate((v) => {
      store.vertical = v ? '1' : '0';
      const strip = $('#tabs');
      strip.scrollLeft = 0;
      const event = new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true });
      strip.dispatchEvent(event);
      return [strip.scrollLeft, event.defaultPrevented];
    }, vertical);
    assert.deepEqual(await wheel(false), [120, true]);
    assert.deepEqual(await wheel(true), [0, false]);

    await s.page.evaluate(() => { $('#search').value = '  '; $('#submitSearch').click(); });
    await s.page.evaluate(() => queue);
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'search');
    await s.page.fill('#search', 'kot.test');
    await s.page.press('#search', 'Enter');
    await s.page.evaluate(() => queue);
    await s.page.evaluate(() => { $('#submitSearch').click(); });
    await s.page.evaluate(() => queue);
    const created = s.shell.of('control', 'create').map((c) => c.args.url);
    const went = s.shell.of('control', 'go').map((c) => c.args.url);
    assert.deepEqual([created, went], [['https://kot.test/'], ['https://kot.test/']]);
    await s.close();
  });
});
