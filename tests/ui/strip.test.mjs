// The tab strip and the chrome that follows the current tab, groups, and the
// bookmarks: star, counter, panel and bar.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// Replaces the window's tabs with records built from specs; the tab at index
// `at` becomes current and the strip is drawn.
function setTabs(page, specs, at = 0) {
  return page.evaluate(([list, index]) => {
    tabs.length = 0;
    for (const spec of list) {
      tabs.push({ id: ++seq, url: '', title: '', private: false, group: 'Uczelnia', live: false, keep: false,
        last: 0, ...spec });
    }
    current = tabs[index];
    draw();
  }, [specs, at]);
}

// Wide enough for three tabs in the strip, so every drop target is visible.
const wide = { width: 1900, height: 820 };
const labels = (page) => page.$$eval('#tabs .tab .label', (nodes) => nodes.map((n) => n.textContent));
const titles = (page) => page.evaluate(() => tabs.map((tab) => tab.title));
const markList = (n, group = 'Uczelnia', start = 0) => Array.from({ length: n }, (_, i) => (
  { url: `https://m${start + i}.test/`, title: `Strona ${start + i}`, group }));

describe('strip', () => {
  test('labels carry their prefixes in order; the counters follow the tabs', async () => {
    const s = await h.open();
    const { page } = s;
    const cases = [
      [{ private: true, pinned: true, pip: true, playing: true, keep: true, live: true, url: 'https://a.test/',
        title: 'Tytuł' }, true, '◉ ⚑ ▣ ◫ ◆ Tytuł'],
      [{ keep: true, url: 'https://a.test/', title: 'Śpi' }, false, '◆ Śpi'],
      [{ url: 'https://a.test/', title: 'Śpi' }, false, '☾ Śpi'],
      [{ live: true, pip: true, playing: true, url: 'https://a.test/', title: 'Film' }, false, '▣ Film'],
      [{ live: true, playing: true, url: 'https://a.test/' }, false, '♫ https://a.test/'],
      [{}, false, 'Nowa karta'],
    ];
    for (const [spec, partner, expected] of cases) {
      await setTabs(page, [{}, spec]);
      await page.evaluate((p) => { pair = p ? tabs[1] : null; draw(); }, partner);
      assert.deepEqual((await labels(page)).sort(), ['Nowa karta', expected].sort());
    }
    await page.evaluate(() => { pair = null; });

    const counters = [
      [[], '0 uśpionych kart', '0 zapisanych'],
      [[{ url: 'https://a.test/' }], '1 uśpiona karta', '1 zapisana'],
      [[{ url: 'https://a.test/' }, { url: 'https://b.test/' }], '2 uśpionych kart', '2 zapisanych'],
    ];
    for (const [sleeping, asleep, count] of counters) {
      await page.evaluate((n) => { marks = Array.from({ length: n }, (_, i) => ({ url: `https://m${i}.test/`, title: '', group: 'Praca' })); }, sleeping.length);
      await setTabs(page, [{}, ...sleeping]);
      assert.deepEqual([await page.textContent('#asleep'), await page.textContent('#count')], [asleep, count]);
      // The home cards say each count once, under their heading.
      const cards = await page.$$eval('#widgets .card', (nodes) => nodes.slice(1).map((n) => n.innerText.replace(/\s+/g, ' ')));
      assert.deepEqual(cards, [`Pamięć ${asleep}`, `Zakładki ${count}`]);
    }
    await s.close();
  });

  test('drag and drop takes the target index; pinned tabs are drawn first and unpinning restores the place', async () => {
    const s = await h.open({ viewport: wide });
    const { page } = s;
    const specs = ['A', 'B', 'C'].map((title) => ({ title, url: `https://${title.toLowerCase()}.test/` }));
    const drops = [[0, 2, ['B', 'C', 'A']], [2, 0, ['C', 'A', 'B']], [1, 2, ['A', 'C', 'B']]];
    for (const [from, to, order] of drops) {
      await setTabs(page, specs);
      const strip = page.locator('#tabs .tab');
      await strip.nth(from).dragTo(strip.nth(to));
      assert.deepEqual(await titles(page), order, `${from} onto ${to}`);
      assert.deepEqual((await labels(page)).map((l) => l.replace('☾ ', '')), order);
    }

    await setTabs(page, specs);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      $('#tabs').children[2].dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true, 'the context menu is suppressed');
    assert.deepEqual(await labels(page), ['⚑ ☾ C', '☾ A', '☾ B']);
    assert.deepEqual(await titles(page), ['A', 'B', 'C'], 'pinning leaves the strip order');
    await page.locator('#tabs .tab').first().click({ button: 'right' });
    assert.deepEqual(await labels(page), ['☾ A', '☾ B', '☾ C']);
    await s.close();
  });

  test('only the current group is drawn; a drop there reorders the whole list', async () => {
    const s = await h.open({ viewport: wide });
    const { page } = s;
    await setTabs(page, [{ title: 'A' }, { title: 'X', group: 'Praca' }, { title: 'B' }, { title: 'C' }]);
    assert.deepEqual(await labels(page), ['A', 'B', 'C']);
    const strip = page.locator('#tabs .tab');
    await strip.nth(0).dragTo(strip.nth(2));
    assert.deepEqual(await titles(page), ['X', 'B', 'C', 'A']);
    await s.close();
  });

  test('a redraw updates the elements it keeps and drops the rest; their buttons still act', async () => {
    const s = await h.open({ viewport: wide });
    const { page, shell } = s;
    await setTabs(page, [{ title: 'A', url: 'https://a.test/', live: true }, { title: 'B', url: 'https://b.test/' }, { title: 'C' }]);
    const after = await page.evaluate(() => {
      const [a, b] = $('#tabs').children;
      tabs[1].title = 'B2';
      tabs[1].url = 'https://b2.test/';
      tabs[1].keep = true;
      current = tabs[1];
      tabs.pop();
      $('#tabs').prepend(document.createElement('div'));
      draw();
      const strip = [...$('#tabs').children];
      return [strip[0] === a, strip[1] === b, strip.map((e) => e.id || e.className), b.firstChild.textContent, b.title];
    });
    assert.deepEqual(after, [true, true, ['tab', 'tab active', 'plus'], '◆ B2',
      'https://b2.test/ · Prawy klik przypina']);
    await page.locator('#tabs .tab .label').first().click();
    await until(() => shell.of('control', 'show').length === 1, { what: 'show' });
    assert.equal(await page.evaluate(() => current.title), 'A');
    await page.locator('#tabs .tab .close').nth(1).click();
    await page.evaluate(() => queue);
    assert.deepEqual(await labels(page), ['A']);
    await s.close();
  });


  test('a large new strip: every tab has its box in place at once, the buttons around the current one first', async () => {
    const s = await h.open({ viewport: wide });
    const { page } = s;
    const specs = Array.from({ length: 120 }, (_, i) => ({ title: `T${i}${i % 3 ? '' : ' o dłuższym tytule'}`,
      url: `https://t${i}.test/` }));
    const first = await page.evaluate((list) => {
      tabs.length = 0;
      for (const spec of list) tabs.push({ id: ++seq, private: false, group: 'Uczelnia', live: false, keep: false, last: 0, ...spec });
      current = tabs[60];
      draw();
      const boxes = [...document.querySelectorAll('#tabs .tab')];
      const built = boxes.map((element) => Boolean(element.firstElementChild));
      window.bareWidths = [0, 119].map((i) => boxes[i].getBoundingClientRect().width);
      // A redraw before the rest is built, with the current tab far away.
      current = tabs[5];
      tabs[100].title = 'Zmieniony';
      draw();
      return [boxes.length, built[60], built[48], built[72], built[0], built[119], $('#tabs .active').firstChild.textContent];
    }, specs);
    assert.deepEqual(first, [120, true, true, true, false, false, '☾ T5']);
    await until(() => page.evaluate(() => [...document.querySelectorAll('#tabs .tab')].every((element) => element.firstElementChild)),
      { what: 'every tab built' });
    // A tab waiting for its buttons already had the size they give it.
    const widths = await page.evaluate(() => {
      const boxes = [...document.querySelectorAll('#tabs .tab')];
      return [0, 119].map((i, n) => Math.abs(boxes[i].getBoundingClientRect().width - bareWidths[n]));
    });
    assert.ok(widths.every((gap) => gap <= 1), `sizes changed by ${widths}`);
    const strip = await labels(page);
    assert.equal(strip.length, 120);
    assert.deepEqual([strip[0], strip[100], strip[119]], ['☾ T0 o dłuższym tytule', '☾ Zmieniony', '☾ T119']);
    await page.locator('#tabs .tab .label').nth(110).click();
    await until(() => page.evaluate(() => current === tabs[110]), { what: 'activated' });
    await s.close();
  });
  test('tabs take their label\'s width; the current tab, "+" and the other controls stay in view', async () => {
    // Window width, tab count, the current tab's index.
    const cases = [[960, 1, 0], [960, 3, 2], [960, 8, 3], [960, 30, 29], [1250, 3, 1], [1250, 8, 7],
      [1250, 30, 12], [1920, 8, 0], [1920, 30, 29]];
    for (const [width, count, at] of cases) {
      const s = await h.open({ viewport: { width, height: 800 } });
      const { page } = s;
      await setTabs(page, Array.from({ length: count }, (_, i) => ({ url: `http://127.0.0.1/${i}`,
        title: i % 2 ? `S${i}` : `Strona ${i} o tytule dłuższym niż miejsce na karcie` })), at);
      const seen = await page.evaluate(() => {
        const box = (node) => node.getBoundingClientRect();
        const strip = box($('#tabs'));
        // "+" may stand a pixel past the strip's edge, where the strip cuts it.
        const inside = (node, slack = 0.5) => box(node).left >= strip.left - slack && box(node).right <= strip.right + slack;
        const elements = [...document.querySelectorAll('#tabs .tab')];
        const account = $('#accountButton');
        const active = box($('#tabs .active'));
        return {
          widths: [...new Set(elements.map((node) => Math.round(box(node).width)))].sort((a, b) => a - b),
          active: inside($('#tabs .active')),
          plus: inside($('#plus'), 1.5),
          apart: active.right <= box($('#plus')).left + 0.5 || active.left >= box($('#plus')).right - 0.5,
          account: [box(account).width, box(account).height, account.scrollWidth <= account.clientWidth],
        };
      });
      const label = `${width} px, ${count} tabs`;
      assert.deepEqual(seen.widths, count === 1 ? [215] : [100, 215], label);
      assert.deepEqual([seen.active, seen.plus, seen.apart], [true, true, true], label);
      assert.deepEqual(seen.account, [31, 31, true], label);
      await s.close();
    }
    // Three tabs of short titles fit the default window without scrolling.
    const s = await h.open();
    await setTabs(s.page, [{ title: 'Strona A' }, { title: 'Strona B' }, { title: 'Strona C' }], 2);
    assert.equal(await s.page.evaluate(() => $('#tabs').scrollLeft), 0);
    await s.close();
  });
  test('tooltips, and the hover preview where it exists', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [{}, { private: true, url: 'https://a.test/', title: '<b>x</b>' }]);
    const tips = await page.$$eval('#tabs .tab', (nodes) => nodes.map((n) => n.title));
    assert.deepEqual(tips, ['Nowa karta · Prawy klik przypina', 'Prywatna · https://a.test/ · Prawy klik przypina']);
    assert.equal(await page.locator('#tabs b').count(), 0, 'a title is text');

    await page.evaluate(() => {
      window.seen = [];
      window.showPreview = (tab, event) => seen.push(['show', tab.id, event.type]);
      window.hidePreview = () => seen.push(['hide']);
    });
    const id = await page.evaluate(() => tabs[1].id);
    await page.locator('#tabs .tab').nth(1).hover();
    await page.mouse.move(600, 600);
    assert.deepEqual(await page.evaluate(() => seen.filter((e) => e[0] === 'show' || e[0] === 'hide').slice(-2)),
      [['show', id, 'pointerover'], ['hide']]);
    await s.close();
  });
});

describe('chrome', () => {
  test('private styling, account button, placeholder, split label and star follow the current tab', async () => {
    const s = await h.open({ storage: { zavoProfiles: JSON.stringify([{ id: 0, name: 'ewa' }]) } });
    const { page } = s;
    const chrome = () => page.evaluate(() => ({
      private: document.body.classList.contains('private'),
      account: $('#accountButton').textContent,
      tip: $('#accountButton').title,
      placeholder: addr.placeholder,
      split: $('#split').textContent,
      star: $('#star').disabled,
    }));
    await setTabs(page, [{ private: true }]);
    assert.deepEqual(await chrome(), {
      private: true, account: '◉', tip: 'Karta prywatna · pliki pobrane i ręcznie zapisane pozostają',
      placeholder: 'Prywatna karta · wpisz adres', split: 'Podziel', star: true,
    });
    await setTabs(page, [{}, { url: 'https://b.test/' }]);
    await page.evaluate(() => { pair = tabs[1]; draw(); });
    assert.deepEqual(await chrome(), {
      private: false, account: 'E', tip: 'ewa', placeholder: 'Wpisz adres lub wyszukaj · Ctrl+L', split: 'Scal',
      star: false,
    });
    await page.evaluate(() => { pair = null; store.avatar = '☺'; draw(); });
    assert.equal((await chrome()).account, '☺');
    await s.close();
  });

  test('the site glow hashes the host name, and is gone without the switch or an address', async () => {
    const s = await h.open();
    const { page } = s;
    const shadow = () => page.evaluate(() => getComputedStyle($('#chrome nav')).boxShadow);
    await page.evaluate(() => { store.ambient = '1'; });
    await setTabs(page, [{ url: 'https://ab/x' }]);
    assert.equal(await shadow(), 'rgba(71, 112, 235, 0.35) 0px -2px 8px 0px inset');
    assert.equal(await page.evaluate(() => hostHue('https://example.com/')), [...'example.com'].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 0));
    await setTabs(page, [{}]);
    assert.equal(await page.evaluate(() => $('#chrome nav').style.boxShadow), '');
    await setTabs(page, [{ url: 'https://ab/x' }]);
    await page.evaluate(() => { store.ambient = '0'; draw(); });
    assert.equal(await page.evaluate(() => $('#chrome nav').style.boxShadow), '');
    await s.close();
  });
});

describe('groups and keep', () => {
  test('a group brings back its most recent tab, ties in strip order; an empty group gets a new tab', async () => {
    const s = await h.open();
    const { page } = s;
    const cases = [
      [[{ title: 'cur' }, { group: 'Praca', title: 'a', last: 5 }, { group: 'Praca', title: 'b', last: 9 },
        { group: 'Praca', title: 'c', last: 9 }], 'Praca', 'b'],
      [[{ title: 'cur' }, { group: 'Praca', title: 'a', last: 5 }], 'Praca', 'a'],
    ];
    for (const [specs, name, expected] of cases) {
      await setTabs(page, specs);
      await page.selectOption('#group', name);
      await page.evaluate(() => queue);
      assert.equal(await page.evaluate(() => current.title), expected);
      assert.deepEqual(await labels(page), specs.filter((t) => t.group === name).map((t) => t.title));
    }

    for (const privacy of [true, false]) {
      await setTabs(page, [{ private: privacy, title: 'cur' }]);
      await page.selectOption('#group', 'Gaming');
      await page.evaluate(() => queue);
      assert.deepEqual(await page.evaluate(() => [tabs.length, current.group, current.private, current.url, group.value]),
        [2, 'Gaming', privacy, '', 'Gaming']);
    }
    await s.close();
  });

  test('the keep box protects the current tab', async () => {
    const s = await h.open();
    const { page } = s;
    await setTabs(page, [{ url: 'https://a.test/', title: 'A' }]);
    assert.equal(await page.textContent('label:has(#keep) span'), 'Chroń tę kartę przed uśpieniem');
    await page.evaluate(() => { $('#keep').click(); });
    assert.deepEqual([await page.evaluate(() => current.keep), (await labels(page))[0]], [true, '◆ A']);
    await page.evaluate(() => { $('#keep').click(); });
    assert.deepEqual([await page.evaluate(() => current.keep), (await labels(page))[0]], [false, '☾ A']);
    await s.close();
  });
});

describe('bookmarks', () => {
  test('stored bookmarks keep only web addresses, show as text, and the next save writes the cleaned list', async () => {
    const stored = '[{"url":"javascript:alert(1)"},{"url":"https://a.test/","title":"<img src=x onerror=alert(1)>"},7,' +
      'null,{"url":5},{"url":"HTTPS://b.test/"},{"url":"http:","title":"x","group":"Praca"}]';
    const s = await h.open({ storage: { marks: stored } });
    const { page } = s;
    assert.deepEqual(await page.evaluate(() => marks.map((m) => m.url)), ['https://a.test/', 'http:']);
    await page.evaluate(() => { marks[0].group = 'Uczelnia'; });
    await page.evaluate(() => run(() => side('marks')));
    assert.equal(await page.locator('#markResults img').count(), 0);
    assert.equal(await page.locator('#markResults .markOpen').first().textContent(), '<img src=x onerror=alert(1)>');
    await page.evaluate(() => save());
    assert.deepEqual(JSON.parse((await storage(page)).marks).map((m) => m.url), ['https://a.test/', 'http:']);
    await s.close();

    for (const bad of ['{"url":"https://a.test/"}', 'nie json', '']) {
      const t = await h.open({ storage: { marks: bad } });
      assert.equal(await t.page.evaluate(() => marks.length), 0);
      if (bad === 'nie json') assert.ok(t.consoleLines.some((l) => l.type === 'warning' && /Zakładki/.test(l.text)));
      assert.deepEqual(t.errors, []);
      await t.close();
    }
  });

  test('the star toggles the bookmark of this group and address; nothing on an empty or private tab', async () => {
    const s = await h.open();
    const { page } = s;
    const star = () => page.evaluate(() => { $('#star').click(); return [marks.map((m) => m.group), $('#star').textContent]; });
    await setTabs(page, [{ url: 'https://a.test/', title: 'A' }, { url: 'https://a.test/', title: 'A', group: 'Praca' }]);
    assert.deepEqual(await star(), [['Uczelnia'], '★']);
    await page.evaluate(() => { current = tabs[1]; draw(); });
    assert.equal(await page.textContent('#star'), '☆', 'each group has its own star');
    assert.deepEqual(await star(), [['Uczelnia', 'Praca'], '★']);
    assert.deepEqual(await star(), [['Uczelnia'], '☆']);
    assert.deepEqual(JSON.parse((await storage(page)).marks), [{ url: 'https://a.test/', title: 'A', group: 'Uczelnia' }]);

    await setTabs(page, [{}]);
    assert.deepEqual(await star(), [['Uczelnia'], '☆']);
    await setTabs(page, [{ private: true, url: 'https://p.test/' }]);
    assert.equal(await page.evaluate(() => $('#star').disabled), true);
    await page.evaluate(() => toggleMark());
    assert.equal(await page.evaluate(() => marks.length), 1);
    await s.close();
  });

  test('the panel lists every group in order, filters, pages by 40 and removes that very bookmark', async () => {
    const s = await h.open();
    const { page } = s;
    await page.evaluate((list) => {
      marks = list;
      marks.push({ url: 'https://same.test/', title: 'Ta sama', group: 'Praca', folder: 'Import/Pasek' });
      marks.push({ url: 'https://same.test/', title: 'Ta sama', group: 'Gaming' });
    }, markList(95));
    await page.evaluate(() => run(() => side('marks')));
    const sections = () => page.$$eval('#markResults > *', (nodes) => nodes.map((n) => n.tagName === 'H3' ? n.textContent
      : n.classList.contains('note') ? n.textContent : n.querySelectorAll('.markRow').length));
    assert.deepEqual(await sections(), ['Uczelnia', 40, 'Projekty Dev', 'Brak zakładek', 'Relaks / YT', 'Brak zakładek',
      'Gaming', 1, 'Praca', 1, 'Morvane', 'Brak zakładek']);
    await page.click('#markResults .markMore');
    assert.equal((await sections())[1], 80);
    await page.click('#markResults .markMore');
    assert.equal((await sections())[1], 95);
    assert.equal(await page.locator('#markResults .markMore').count(), 0);

    await page.fill('#markSearch', 'IMPORT/pa');
    assert.deepEqual(await sections(), ['Uczelnia', 'Brak zakładek', 'Projekty Dev', 'Brak zakładek', 'Relaks / YT',
      'Brak zakładek', 'Gaming', 'Brak zakładek', 'Praca', 1, 'Morvane', 'Brak zakładek']);
    const row = page.locator('#markResults .markOpen');
    assert.deepEqual([await row.getAttribute('title'), await row.locator('small').textContent()],
      ['https://same.test/', 'Import/Pasek']);
    await page.fill('#markSearch', 'same.test');
    await page.locator('#markResults .markRow').nth(0).locator('.markRemove').click();
    assert.deepEqual(await page.evaluate(() => marks.filter((m) => m.url === 'https://same.test/').map((m) => m.group)),
      ['Praca'], 'the Gaming bookmark goes, the Praca one with the same address stays');
    assert.equal(JSON.parse((await storage(page)).marks).length, 96);

    // A keystroke keeps the rows that stay in the results; a bookmark whose
    // shown fields changed gets its row drawn again.
    await page.fill('#markSearch', 'strona 1');
    const kept = await page.evaluate(() => {
      const before = document.querySelector('#markResults .markRow');
      const search = $('#markSearch');
      search.value = 'trona 1';
      search.dispatchEvent(new Event('input'));
      const same = document.querySelector('#markResults .markRow') === before;
      marks.find((mark) => mark.title === 'Strona 10').title = 'Zmieniona 10';
      search.value = '/m10.';
      search.dispatchEvent(new Event('input'));
      return [same, document.querySelector('#markResults .markOpen').textContent];
    });
    assert.deepEqual(kept, [true, 'Zmieniona 10']);
    await s.close();
  });

  test('a panel of many new rows shows the first ones at once and the rest in the next tasks', async () => {
    const s = await h.open();
    const { page } = s;
    const first = await page.evaluate(() => {
      const groups = [...group.options].map((option) => option.value);
      marks = Array.from({ length: 300 }, (_, i) => ({ url: `https://m${i}.test/`, title: `Strona ${i}`, group: groups[i % 6] }));
      return run(() => side('marks')).then(() => [...document.querySelectorAll('#markResults .markList')]
        .map((list) => list.querySelectorAll('.markRow').length));
    });
    assert.deepEqual(first, [40, 20, 0, 0, 0, 0]);
    await until(() => page.evaluate(() => document.querySelectorAll('#markResults .markRow').length === 240),
      { what: 'every row' });
    const rows = await page.$$eval('#markResults .markList', (lists) => lists.map((list) =>
      [list.querySelectorAll('.markRow').length, list.querySelector('.markOpen').textContent, Boolean(list.querySelector('.markMore'))]));
    assert.deepEqual(rows.map(([n, , more]) => [n, more]), Array(6).fill([40, true]));
    assert.deepEqual(rows.map(([, text]) => text), ['Strona 0', 'Strona 1', 'Strona 2', 'Strona 3', 'Strona 4', 'Strona 5']);
    await s.close();
  });

  test('the panel opens a new tab in the bookmark\'s group; the bar opens in the current tab, at most 50', async () => {
    const s = await h.open();
    const { page, shell } = s;
    // The layout refresh shows the bar through this class.
    await page.evaluate((list) => { marks = list; store.bar = '1'; document.body.classList.add('bar'); draw(); }, [...markList(60), ...markList(2, 'Praca', 100)]);
    assert.equal(await page.locator('#favbar button').count(), 50);
    assert.equal(await page.locator('#favbar button').first().getAttribute('title'), 'https://m0.test/');
    const first = await page.evaluate(() => current.id);
    await page.click('#favbar button >> nth=3');
    await until(() => shell.of('control', 'create').length === 1, { what: 'create' });
    assert.deepEqual(shell.of('control', 'create')[0].args.id, first);
    assert.equal(shell.of('control', 'create')[0].args.url, 'https://m3.test/');
    assert.equal(await page.evaluate(() => tabs.length), 1);

    await page.evaluate(() => run(() => side('marks')));
    await page.locator('#markResults h3:text("Praca") + .markList .markOpen').first().click();
    await until(() => shell.of('control', 'create').length === 2, { what: 'second create' });
    assert.deepEqual(await page.evaluate(() => [tabs.length, current.group, current.url, current.id !== tabs[0].id]),
      [2, 'Praca', 'https://m100.test/', true]);
    assert.deepEqual(await page.$$eval('#favbar button', (b) => b.map((x) => x.textContent)), ['Strona 100', 'Strona 101']);

    await page.evaluate(() => { marks = []; draw(); });
    assert.equal(await page.textContent('#favbar'), 'Dodaj zakładkę gwiazdką na pasku adresu.');
    await page.evaluate(() => { store.bar = '0'; marks = [{ url: 'https://a.test/', title: '', group: 'Praca' }]; draw(); });
    assert.equal(await page.evaluate(() => $('#favbar').childElementCount), 0);
    await s.close();
  });

  test('the bar follows its bookmarks, the switch and the group from one redraw to the next', async () => {
    const s = await h.open();
    const { page } = s;
    await page.evaluate(() => { marks = [{ url: 'https://a.test/', title: 'Jeden', group: 'Uczelnia' }]; store.bar = '1'; draw(); });
    const bar = () => page.$$eval('#favbar > *', (nodes) => nodes.map((n) => n.textContent + (n.title ? ' ' + n.title : '')));
    const steps = [
      ['renamed in place', () => { marks[0].title = 'Raz'; }, ['Raz https://a.test/']],
      ['moved in place', () => { marks[0].url = 'https://b.test/'; }, ['Raz https://b.test/']],
      ['switched off', () => { store.bar = '0'; }, []],
      ['switched on', () => { store.bar = '1'; }, ['Raz https://b.test/']],
      ['another group', () => { current.group = 'Praca'; }, ['Dodaj zakładkę gwiazdką na pasku adresu.']],
      ['a bookmark there', () => { marks.push({ url: 'https://c.test/', title: '', group: 'Praca' }); }, ['https://c.test/ https://c.test/']],
    ];
    for (const [what, change, expected] of steps) {
      await page.evaluate((source) => { (0, eval)('(' + source + ')')(); draw(); }, change.toString());
      assert.deepEqual(await bar(), expected, what);
    }
    await s.close();
  });

  test('a full storage keeps the stored list and says so', async () => {
    const s = await h.open({ storage: { marks: '[{"url":"https://kept.test/","title":"","group":"Uczelnia"}]' } });
    const { page } = s;
    await setTabs(page, [{ url: 'https://new.test/' }]);
    const outcome = await page.evaluate(() => {
      const original = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'marks') throw new DOMException('full', 'QuotaExceededError');
        return original.call(this, key, value);
      };
      $('#star').click();
      Storage.prototype.setItem = original;
      return [marks.map((m) => m.url), $('#message').textContent, $('#star').textContent];
    });
    assert.deepEqual(outcome, [['https://kept.test/'], 'Brak miejsca na zapis zakładek', '☆']);
    await s.close();
  });

  test('a title with a right-to-left override reads as written wherever it is shown, and moves nothing beside it', async () => {
    const name = '\u202Egnp.exe';
    const s = await h.open({ storage: { history: '1', visits: JSON.stringify([{ url: 'https://a.test/', title: name, at: 1 }]) } });
    const shown = await s.page.evaluate((title) => {
      // The characters of an element as they are laid out: line by line, left to right.
      const visual = (element) => {
        const boxes = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        while (walker.nextNode()) {
          const node = walker.currentNode;
          for (let i = 0; i < node.data.length; ++i) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const box = range.getBoundingClientRect();
            if (box.width) boxes.push([Math.round(box.top), box.left, node.data[i]]);
          }
        }
        return boxes.sort((a, b) => a[0] - b[0] || a[1] - b[1]).map((box) => box[2]).join('');
      };
      tabs.length = 0;
      tabs.push({ id: ++seq, url: 'https://a.test/', title, private: false, group: 'Uczelnia', live: false, keep: true, last: 0 });
      current = tabs[0];
      marks = [{ url: 'https://a.test/', title, group: 'Uczelnia', folder: title + ' 2' }];
      store.bar = '1';
      document.body.classList.add('bar');
      draw();
      transfers.set('web:1', { name: title, done: 2048, total: 0 });
      const out = { strip: visual($('#tabs .tab .label')), bar: visual($('#favbar > button')) };
      const panels = [['row', 'marks', '#markResults .markOpen'], ['history', 'journal', '#visits button'],
        ['download', 'files', '#downloadRows .transfer']];
      return panels.reduce((before, [key, panel, selector]) => before.then(async () => {
        await run(() => side(panel));
        renderHistory();
        showTransfers();
        out[key] = visual($(selector));
      }), Promise.resolve()).then(() => ({ ...out, stored: marks[0].title === title }));
    }, name);
    assert.deepEqual(shown, { strip: '◆ gnp.exe', row: 'gnp.exegnp.exe 2', bar: 'gnp.exe', history: 'gnp.exe',
      download: 'gnp.exe · 2 KB', stored: true });
    await s.close();
  });
});
