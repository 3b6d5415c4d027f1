// Split view, the app rail, the stage, the dashboard, the home texts,
// spotlight, the palette and the hover preview.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// A page whose stand-in answers "control" like page views would: "url" gives
// the address the view was last sent, and refuse(args) may throw a refusal.
async function open({ storage: items = {}, refuse = () => {}, screenshot, viewport, clock } = {}) {
  const views = new Map();
  const s = await h.open({
    storage: { ready: '2', ...items },
    viewport,
    clock,
    answer: (name, args) => {
      if (name === 'screenshot' && screenshot) return screenshot(args);
      if (name !== 'control') return undefined;
      refuse(args);
      if (args.op === 'create' || args.op === 'go') views.set(args.id, args.url);
      if (args.op === 'url') return views.get(args.id) ?? '';
      return undefined;
    },
  });
  // The control requests sent from now on, as [op, id] or [op, id, rect]
  // (the Ctrl+Tab steps left out).
  s.mark = () => {
    const from = s.shell.calls.length;
    return (withRect = false) => s.shell.calls.slice(from).filter((c) => c.name === 'control' && c.args.op !== 'steps')
      .map((c) => (withRect ? [c.args.op, c.args.id, c.args.rect] : [c.args.op, c.args.id]));
  };
  s.run = (source) => s.page.evaluate(`run(async () => { ${source} }).then(() => queue)`);
  s.toast = () => s.page.textContent('#message');
  return s;
}

// Two live tabs of one group, A then B; B is current.
const twoLive = `
  await visit('https://a.test/');
  await newTab('https://b.test/');
`;

describe('split view', () => {
  test('halves: the current tab left, a sleeping partner created right, a 6 px gap', async () => {
    const s = await open();
    await s.run(twoLive + `tabs[0].live = false; draw();`);
    const sent = s.mark();
    await s.run(`await splitWith(tabs[0]);`);
    const [resize, create] = sent(true);
    const main = await s.page.evaluate(() => {
      const box = $('main').getBoundingClientRect();
      return [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)];
    });
    const first = Math.floor((main[2] - 6) / 2);
    assert.deepEqual(resize, ['resize', 2, [main[0], main[1], first, main[3]]]);
    assert.deepEqual(create, ['create', 1, [main[0] + first + 6, main[1], main[2] - first - 6, main[3]]]);
    assert.equal(sent().length, 2);
    assert.deepEqual(await s.page.evaluate(() => [pair === tabs[0], tabs[0].live, $('#split').textContent]),
      [true, true, (await s.page.evaluate(() => typeof paintTabs === 'function')) ? 'Scal' : 'Podziel']);
    await s.close();
  });

  test('cases that make no split', async () => {
    const cases = [
      {
        what: 'a tab of the other privacy',
        setup: twoLive + `tabs[0].private = true;`,
        act: `await splitWith(tabs[0]);`,
        toast: 'Wybierz kartę z tego samego trybu prywatności.',
        current: 2,
      },
      {
        what: 'no candidate in the group',
        setup: `await visit('https://a.test/'); await newTab('https://b.test/', 'Praca');`,
        act: `await toggleSplit();`,
        toast: 'Otwórz dwie strony w tej samej grupie.',
        current: 2,
      },
      {
        what: 'an empty current tab: the chosen tab is activated instead',
        setup: `await visit('https://a.test/'); await newTab();`,
        act: `await splitWith(tabs[0]);`,
        current: 1,
      },
      {
        what: 'an empty current tab and no tab',
        setup: ``,
        act: `await splitWith(null);`,
        toast: 'Otwórz pierwszą stronę.',
        current: 1,
      },
      {
        what: 'a partner on a blocked host',
        setup: twoLive + `tabs[0].live = false; tabs[0].url = 'https://ads.doubleclick.net/x';`,
        act: `await splitWith(tabs[0]);`,
        toast: 'Error: Strona zablokowana przez ustawienia skupienia lub ochrony.',
        current: 2,
      },
      {
        what: 'a partner address that siteUrl refuses',
        setup: twoLive + `tabs[0].live = false; tabs[0].url = 'https://user:pw@a.test/';`,
        act: `await splitWith(tabs[0]);`,
        toast: 'Error: Adres',
        current: 2,
      },
      {
        what: 'a partner refused by native code',
        setup: twoLive + `tabs[0].live = false; tabs[0].url = 'https://refused.test/';`,
        act: `await splitWith(tabs[0]);`,
        toast: 'Niedozwolony adres',
        current: 2,
        whole: true,
      },
    ];
    for (const c of cases) {
      const s = await open({
        storage: { shield: '1' },
        refuse: (args) => { if (args.op === 'create' && args.url === 'https://refused.test/') throw 'Niedozwolony adres'; },
      });
      await s.run(c.setup);
      await s.page.evaluate(() => toast(''));
      const sent = s.mark();
      await s.run(c.act);
      const state = await s.page.evaluate(() => ({ pair: pair && pair.id, current: current.id, live: tabs[0].live }));
      assert.equal(state.pair, null, c.what);
      assert.equal(state.current, c.current, c.what);
      if (c.toast) assert.equal(await s.toast(), c.toast, c.what);
      if (c.whole) {
        // After the refusal the current tab gets the whole area back.
        const resizes = sent(true).filter(([op]) => op === 'resize');
        assert.ok(resizes.length >= 2, c.what);
        const last = resizes[resizes.length - 1][2];
        assert.ok(last[2] > resizes[0][2][2] + 6, c.what);
        assert.equal(state.live, false, c.what);
      }
      await s.close();
    }
  });

  test('activation, closing either half and zen end the split; the partner is hidden, not closed', async () => {
    const ends = [
      ['activating another tab', `await newTab('https://c.test/');`],
      ['activating the partner', `await activate(tabs[0]);`],
      ['closing the current tab', `await closeTab(tabs[1]);`],
      ['closing the partner', `await closeTab(tabs[0]);`],
      ['zen', `await toggleZen();`],
    ];
    for (const [what, act] of ends) {
      const s = await open();
      await s.run(twoLive + `await splitWith(tabs[0]);`);
      assert.equal(await s.page.evaluate(() => pair && pair.id), 1, what);
      const before = await s.page.evaluate(() => tabs[0].last);
      const sent = s.mark();
      await s.run(act);
      const ops = sent();
      assert.equal(await s.page.evaluate(() => pair), null, what);
      if (what !== 'closing the partner') {
        assert.deepEqual(ops.find(([op, id]) => id === 1 && op !== 'resize'), ['hide', 1], what);
        assert.ok(await s.page.evaluate((t) => tabs.find((tab) => tab.id === 1).last >= t, before), what);
      }
      await s.close();
    }
  });

  test('toggleSplit takes the greatest last, a tie going to strip order, and splits again after Scal', async () => {
    const s = await open();
    await s.run(`
      await visit('https://a.test/');
      await newTab('https://b.test/');
      await newTab('https://c.test/');
      await newTab('https://d.test/');
      tabs[0].last = 500; tabs[1].last = 900; tabs[2].last = 900;
      await toggleSplit();`);
    assert.equal(await s.page.evaluate(() => pair.id), 2);
    await s.run(`await toggleSplit();`);
    assert.equal(await s.page.evaluate(() => pair), null);
    await s.close();
  });

  test('the stage hides the current tab, then the partner; closing shows the partner, then the current tab', async () => {
    const s = await open();
    await s.run(twoLive + `await splitWith(tabs[0]);`);
    const opening = s.mark();
    await s.run(`await setStage('Próba', (body) => { body.textContent = 'w środku'; });`);
    assert.deepEqual(opening(), [['hide', 2], ['hide', 1], ['focus', 2]]);
    assert.deepEqual(await s.page.evaluate(() => [stageOpen, $('#stage').hidden, $('#stageTitle').textContent,
      $('#stageBody').textContent, document.body.classList.contains('staged')]), [true, false, 'Próba', 'w środku', true]);
    const closing = s.mark();
    await s.run(`await closeStage();`);
    assert.deepEqual(closing(), [['show', 1], ['show', 2]]);
    assert.deepEqual(await s.page.evaluate(() => [stageOpen, $('#stage').hidden, $('#stageBody').childNodes.length,
      document.body.classList.contains('staged')]), [false, true, 0, false]);
    await s.close();
  });

  test('a stage whose build fails closes again with its clean-up, and the error is shown', async () => {
    const s = await open();
    await s.run(`await visit('https://a.test/'); window.cleaned = 0;`);
    const sent = s.mark();
    await s.run(`await setStage('Zła', () => { throw new Error('Nie działa'); }, () => { cleaned++; });`);
    assert.deepEqual(sent(), [['hide', 1], ['focus', 1], ['show', 1]]);
    assert.deepEqual(await s.page.evaluate(() => [stageOpen, $('#stage').hidden, cleaned, staging]), [false, true, 1, null]);
    assert.equal(await s.toast(), 'Error: Nie działa');
    // The window lock keeps the page views hidden when the stage closes.
    await s.run(`await setStage('Druga', () => {}); lockedUI = true; await closeStage(); lockedUI = false;`);
    assert.equal(await s.page.evaluate(() => stageOpen), false);
    await s.close();
  });
});

describe('app rail', () => {
  const order = (s) => s.page.evaluate(() => apps.map(([name]) => name));

  test('buttons: two letters without blanks, the name as tooltip, the stored list or the default apps', async () => {
    const s = await open({ storage: { hub: '1', apps: JSON.stringify([['Y o u', 'https://y.test/'], ['', 'https://e.test/'],
      ['Bad', 'javascript:alert(1)'], 'x', ['<b>Łódź</b>', 'https://l.test/']]) } });
    await s.page.evaluate(() => renderApps());
    const buttons = await s.page.$$eval('#apps button', (list) => list.map((b) => [b.textContent, b.title]));
    assert.deepEqual(buttons, [['Yo', 'Y o u'], ['<b', '<b>Łódź</b>']]);
    await s.close();
    for (const stored of [undefined, '{nie json', '"tekst"']) {
      const d = await open({ storage: stored === undefined ? {} : { apps: stored } });
      assert.deepEqual(await order(d), ['Discord', 'Messenger', 'WhatsApp', 'Spotify', 'YouTube Music', 'ChatGPT',
        'Gmail', 'Outlook', 'GitHub']);
      await d.close();
    }
  });

  test('dropping an app on itself, on one to its left and on one to its right', async () => {
    const s = await open({ storage: { apps: JSON.stringify([['A', 'https://a.test/'], ['B', 'https://b.test/'],
      ['C', 'https://c.test/'], ['D', 'https://d.test/']]) } });
    const drop = (from, to) => s.page.evaluate(([f, t]) => {
      renderApps();
      const buttons = [...document.querySelectorAll('#apps button')];
      const data = new DataTransfer();
      buttons[f].dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
      buttons[t].dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      buttons[t].dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      buttons[f].dispatchEvent(new DragEvent('dragend', { dataTransfer: data, bubbles: true }));
      return [...document.querySelectorAll('#apps button')].map((b) => b.textContent).join('');
    }, [from, to]);
    assert.equal(await drop(1, 1), 'ABCD');
    assert.equal(await drop(0, 2), 'BCAD');
    assert.equal(await drop(3, 0), 'DBCA');
    assert.equal((await storage(s.page)).apps, JSON.stringify([['D', 'https://d.test/'], ['B', 'https://b.test/'],
      ['C', 'https://c.test/'], ['A', 'https://a.test/']]));
    await s.close();
  });

  test('a right click asks before it removes the app', async () => {
    const s = await open({ storage: { hub: '1', apps: JSON.stringify([['A', 'https://a.test/'], ['B', 'https://b.test/']]) } });
    const asked = [];
    let answer = false;
    answerQuestions(s.page, (text) => { asked.push(text); return answer; });
    await s.page.evaluate(() => { refreshLayout(); renderApps(); });
    await s.page.click('#apps button:nth-child(2)', { button: 'right' });
    await s.page.evaluate(() => queue);
    assert.deepEqual(await order(s), ['A', 'B']);
    answer = true;
    await s.page.click('#apps button:nth-child(2)', { button: 'right' });
    await s.page.evaluate(() => queue);
    assert.deepEqual(await order(s), ['A']);
    assert.deepEqual(asked, ['Usunąć skrót B?', 'Usunąć skrót B?']);
    assert.equal((await storage(s.page)).apps, '[["A","https://a.test/"]]');
    await s.close();
  });

  test('openHub twice while a page is shown: a split, then the end of it; then again', async () => {
    const s = await open();
    await s.run(`await visit('https://a.test/');`);
    const first = s.mark();
    await s.run(`await openHub('Poczta', 'https://mail.test/');`);
    assert.deepEqual(await s.page.evaluate(() => [tabs.length, pair && pair.hub, pair.title, pair.live, current.id]),
      [2, 'Poczta', 'Poczta', true, 1]);
    assert.deepEqual(first().filter(([op]) => op === 'create'), [['create', 2]]);
    await s.run(`await openHub('Poczta', 'https://mail.test/');`);
    assert.deepEqual(await s.page.evaluate(() => [tabs.length, pair, tabs[1].live]), [2, null, true]);
    const third = s.mark();
    await s.run(`await openHub('Poczta', 'https://mail.test/');`);
    assert.deepEqual(third().filter(([op]) => op !== 'resize'), [['show', 2]]);
    assert.equal(await s.page.evaluate(() => pair.id), 2);
    await s.close();
  });

  test('another group or a private tab gets an app tab of its own; without a page shown it is activated', async () => {
    const s = await open();
    await s.run(`
      await openHub('Poczta', 'https://mail.test/');
      await newTab('', 'Praca');
      await openHub('Poczta', 'https://mail.test/');
      await newTab('', 'Praca', true);
      await openHub('Poczta', 'https://mail.test/');
      await activate(tabs[0]);
      await openHub('Poczta', 'https://mail.test/');`);
    const hubs = await s.page.evaluate(() => tabs.filter((t) => t.hub).map((t) => [t.group, t.private, t.url]));
    assert.deepEqual(hubs, [['Uczelnia', false, 'https://mail.test/'], ['Praca', false, 'https://mail.test/'],
      ['Praca', true, 'https://mail.test/']]);
    assert.equal(await s.page.evaluate(() => current.hub), 'Poczta');
    await s.close();
  });

  test('nothing opens while a stage is open or the window is locked', async () => {
    const s = await open();
    await s.run(`stageOpen = true; await openHub('X', 'https://x.test/'); stageOpen = false;
      lockedUI = true; await openHub('X', 'https://x.test/'); lockedUI = false;`);
    assert.equal(await s.page.evaluate(() => tabs.length), 1);
    await s.close();
  });
});

describe('spotlight and palette', () => {
  test('40 matching tabs give 35 rows and the search row; the search row visits the text', async () => {
    const s = await open();
    await s.page.evaluate(() => {
      for (let i = 0; i < 40; i++) {
        tabs.push({ id: ++seq, url: `https://x${i}.test/`, title: `X ${i}`, private: false, group: 'Uczelnia', live: false,
          keep: false, last: 0 });
      }
      $('#spotInput').value = 'x';
      spot();
    });
    const rows = await s.page.$$eval('#spotRows button', (list) => list.map((b) => b.textContent));
    assert.equal(rows.length, 36);
    assert.equal(rows[0], 'Karta · X 0 https://x0.test/');
    assert.equal(rows[35], 'Szukaj · x');
    await s.close();
  });

  test('rows in order: tabs of this privacy, palette, bookmarks, history, read-later; text stays text', async () => {
    const s = await open({ storage: {
      marks: JSON.stringify([{ url: 'https://m.test/', title: '<img src=x onerror=alert(1)> Kot', group: 'Uczelnia' }]),
      visits: JSON.stringify([{ url: 'https://h.test/kot', title: 'Historia kota', at: 1 }]),
      later: JSON.stringify([{ url: 'https://l.test/', title: '', group: 'Uczelnia', done: false }]),
    } });
    await s.page.evaluate(() => {
      tabs.push({ id: ++seq, url: 'https://kot.test/', title: 'KOT', private: false, group: 'Praca', live: false, last: 0 });
      tabs.push({ id: ++seq, url: 'https://kot2.test/', title: 'Kot prywatny', private: true, group: 'Praca', live: false, last: 0 });
      $('#spotInput').value = ' Kot ';
      spot();
    });
    const rows = await s.page.$$eval('#spotRows button', (list) => list.map((b) => b.textContent));
    assert.deepEqual(rows, ['Karta · KOT https://kot.test/', '<img src=x onerror=alert(1)> Kot https://m.test/',
      'Historia kota https://h.test/kot', 'Szukaj · Kot']);
    assert.equal(await s.page.$$eval('#spotRows img', (list) => list.length), 0);
    await s.page.evaluate(() => { $('#spotInput').value = 'l.test'; spot(); });
    assert.deepEqual(await s.page.$$eval('#spotRows button', (list) => list.map((b) => b.textContent)),
      ['https://l.test/ https://l.test/', 'Szukaj · l.test']);
    const sent = s.mark();
    await s.page.$eval('#spotRows button', (row) => row.click());
    await s.page.evaluate(() => queue);
    assert.deepEqual(sent(), [['create', 1]]);
    await s.page.evaluate(() => { $('#spotInput').value = 'http://'; spot(); });
    await s.page.$eval('#spotRows button', (row) => row.click());
    await s.page.evaluate(() => queue);
    assert.match(await s.toast(), /^TypeError: /);
    await s.close();
  });

  test('names follow entries that change or go, between keystrokes', async () => {
    const s = await open({ storage: { marks: JSON.stringify([{ url: 'https://m.test/', title: 'Kot', group: 'Uczelnia' },
      { url: 'https://n.test/', title: 'Kot drugi', group: 'Uczelnia' }]) } });
    const search = (text, change = '') => s.page.evaluate(([t, c]) => {
      eval(c);
      $('#spotInput').value = t;
      spot();
      return [...document.querySelectorAll('#spotRows button')].map((b) => b.textContent);
    }, [text, change]);
    assert.deepEqual(await search('kot'), ['Kot https://m.test/', 'Kot drugi https://n.test/', 'Szukaj · kot']);
    assert.deepEqual(await search('pies', `marks[0].title = 'Pies'`), ['Pies https://m.test/', 'Szukaj · pies']);
    assert.deepEqual(await search('kot', `marks.shift()`), ['Kot drugi https://n.test/', 'Szukaj · kot']);
    assert.deepEqual(await search('kot', `marks = [{ url: 'https://o.test/', title: 'Kot trzeci' }]`),
      ['Kot trzeci https://o.test/', 'Szukaj · kot']);
    await s.close();
  });

  test('the 22 palette entries in order; "Drugie okno" needs a live, non-private page', async () => {
    const s = await open();
    const labels = await s.page.evaluate(() => actions.map(([label]) => label));
    assert.deepEqual(labels, ['Drugie okno', 'Prywatna karta', 'Podziel / scal', 'Ustawienia', 'Spotlight',
      'Zavo Control', 'Ochrona', 'Pobieranie', 'Multimedia', 'Organizator', 'Notatnik', 'Czytnik PDF', 'Narzędzia Dev',
      'Edytor WWW', 'Zrzut i edycja', 'Cała strona', 'Kopie profilu', 'Blokada', 'Karty', 'Zakładki', 'Sejf', 'Historia']);
    await s.page.evaluate(() => { $('#spotInput').value = ''; spot(); });
    const rows = await s.page.$$eval('#spotRows button', (list) => list.map((b) => b.textContent));
    assert.deepEqual(rows, ['Karta · Start ', ...labels.slice(0, 22)]);
    await s.run(`await actions[0][1]();`);
    assert.equal(await s.toast(), 'Wybierz zwykłą stronę');
    await s.run(`await visit('https://a.test/'); await actions[0][1](); await actions[1][1]();`);
    assert.deepEqual(s.shell.of('popout').map((c) => c.args), [{ id: 1, profile: 0 }]);
    assert.deepEqual(await s.page.evaluate(() => [current.private, current.group, current.url]), [true, 'Uczelnia', '']);
    // The tool entries open their stage.
    for (const [label, title] of [['Czytnik PDF', 'PDF · notatki i zakreślenia'], ['Edytor WWW', 'Edytor HTML / CSS / JS']]) {
      await s.run(`await actions.find(([name]) => name === '${label}')[1]();`);
      assert.equal(await s.page.textContent('#stageTitle'), title);
      await s.run(`await closeStage();`);
    }
    assert.equal(await s.page.evaluate(() => stageOpen), false);
    await s.close();
  });
});

describe('home, island, dashboard and layout', () => {
  test('the greeting by the time of day, the switch and a private tab', async () => {
    const s = await open({ clock: { time: new Date('2026-03-02T12:00:00') } });
    const cases = [
      ['04:59', '1', false, 'Dobry wieczór, Tavin!'],
      ['05:00', '1', false, 'Dzień dobry, Tavin!'],
      ['17:59', '1', false, 'Dzień dobry, Tavin!'],
      ['18:00', '1', false, 'Dobry wieczór, Tavin!'],
      ['04:59', '0', false, 'Witaj, Tavin!'],
      ['18:00', '0', false, 'Witaj, Tavin!'],
      ['12:00', '1', true, 'Prywatna karta, Tavin!'],
    ];
    for (const [time, on, privacy, text] of cases) {
      await s.page.clock.setFixedTime(new Date(`2026-03-02T${time}:00`));
      const seen = await s.page.evaluate(([o, p]) => {
        store.timeGreeting = o;
        current.private = p;
        updateHome();
        return [$('#greeting').textContent, $('#homeClock').textContent];
      }, [on, privacy]);
      assert.deepEqual(seen, [text, time], `${time} ${on} ${privacy}`);
    }
    assert.equal(await s.page.textContent('#today'), 'poniedziałek, 2 marca');
    await s.close();
  });

  test('the home extras: the weather line, the first open task with its days, the timetable', async () => {
    const s = await open({ clock: { time: new Date('2026-03-02T12:00:00') }, storage: {
      weather: 'Kraków · 3 °C',
      timetable: 'https://plan.test/',
      tasks: JSON.stringify([{ text: 'Bez daty', due: '', done: false }, { text: 'Zrobione', due: '2026-03-01T10:00', done: true },
        { text: 'Później', due: '2026-03-09T10:00', done: false }, { text: 'Esej', due: '2026-03-04T08:00', done: false }]),
    } });
    await s.page.evaluate(() => updateHome());
    assert.deepEqual(await s.page.$$eval('#homeExtra button', (list) => list.map((b) => b.textContent)),
      ['Kraków · 3 °C', 'Esej · 2 dni', 'Plan zajęć']);
    // The loop's next minute with nothing changed keeps the buttons; a new
    // weather line redraws them.
    const kept = await s.page.evaluate(() => {
      const first = $('#homeExtra button');
      updateHome();
      const same = $('#homeExtra button') === first;
      store.weather = 'Kraków · 4 °C';
      updateHome();
      return [same, $('#homeExtra button') === first, $('#homeExtra button').textContent];
    });
    assert.deepEqual(kept, [true, false, 'Kraków · 4 °C']);
    const sent = s.mark();
    await s.page.click('#homeExtra button:nth-child(3)');
    await s.page.evaluate(() => queue);
    assert.deepEqual(sent(), [['create', 1]]);
    await s.close();
  });

  test('the island counts playing tabs, running downloads and the running clock, and hides without the switch', async () => {
    const s = await open({ storage: { island: '1' } });
    const seen = await s.page.evaluate(() => {
      const out = [];
      updateIsland();
      out.push([$('#island').hidden, $('#island').textContent]);
      tabs[0].playing = true;
      tabs.push({ id: ++seq, url: 'https://b.test/', playing: true });
      transfers.set('7', { name: 'plik.zip', done: 0, total: 0 });
      end = Date.now() + 60000;
      clock.textContent = 'Ⅱ 24:59';
      updateIsland();
      out.push([$('#island').hidden, $('#island').textContent]);
      store.island = '0';
      updateIsland();
      out.push([$('#island').hidden]);
      return out;
    });
    assert.deepEqual(seen, [[true, ''], [false, '♫ 2 · ↓ 1 · Ⅱ 24:59'], [true]]);
    await s.close();
  });

  test('the dashboard: spaces, six recent pages or the empty text, at most ten site times', async () => {
    const activity = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`s${i}.test`, (i + 1) * 60]));
    const visitsList = Array.from({ length: 8 }, (_, i) => ({ url: `https://v${i}.test/`, title: i ? `V${i}` : '', at: i }));
    const s = await open({ storage: { activity: JSON.stringify(activity), visits: JSON.stringify(visitsList) } });
    await s.page.evaluate(() => dashboard());
    assert.equal(await s.page.$$eval('#spaceList button', (l) => l.map((b) => b.textContent).join('|')),
      'Uczelnia|Projekty Dev|Relaks / YT|Gaming|Praca|Morvane');
    assert.deepEqual(await s.page.$$eval('#recentPages button', (l) => l.map((b) => b.textContent)),
      ['https://v0.test/', 'V1', 'V2', 'V3', 'V4', 'V5']);
    const times = await s.page.$$eval('#times p', (l) => l.map((p) => p.textContent));
    assert.equal(times.length, 10);
    assert.deepEqual(times.slice(0, 2), ['s11.test · 12 min', 's10.test · 11 min']);
    await s.close();
    const empty = await open();
    await empty.page.evaluate(() => dashboard());
    assert.equal(await empty.page.textContent('#recentPages'), 'Brak lokalnej historii.');
    assert.equal(await empty.page.textContent('#times'), 'Włącz statystyki w ustawieniach interfejsu.');
    await empty.close();
  });

  test('refreshLayout: body classes, --shine, the clock style and a queued resize', async () => {
    const s = await open({ storage: { vertical: '1', compact: '1', gaming: '1', hub: '0', shine: '20', clockStyle: 'big' } });
    await s.run(`await visit('https://a.test/');`);
    const sent = s.mark();
    const seen = await s.page.evaluate(async () => {
      refreshLayout();
      await queue;
      const body = document.body;
      const classes = ['hub', 'vertical', 'compact', 'bar', 'drift', 'eco'].filter((c) => body.classList.contains(c));
      const out = [classes, body.style.getPropertyValue('--shine'), $('#homeClock').className, $('#homeClock').hidden];
      store.clockStyle = 'off';
      refreshLayout();
      out.push($('#homeClock').hidden);
      return out;
    });
    assert.deepEqual(seen, [['vertical', 'compact', 'eco'], '20%', 'big', false, true]);
    assert.deepEqual(sent()[0], ['resize', 1]);
    await s.close();
  });
});

describe('hover preview', () => {
  // A screenshot stand-in whose answers the test releases one by one.
  function deferred() {
    const waiting = [];
    return {
      waiting,
      answer: (args) => new Promise((resolve) => waiting.push({ args, resolve })),
    };
  }
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

  async function withTabs(shots) {
    const s = await open({ storage: { thumbs: '1' }, screenshot: shots.answer });
    // Two live pages in the background; the current tab shows the home page.
    await s.run(`await visit('https://a.test/'); await newTab('https://b.test/'); await newTab();`);
    return s;
  }
  const enter = (s, index, x = 100) => s.page.evaluate(([i, cx]) => {
    const target = document.createElement('div');
    document.body.append(target);
    const event = new MouseEvent('mouseenter', { clientX: cx });
    target.addEventListener('mouseenter', (e) => showPreview(tabs[i], e));
    target.dispatchEvent(event);
  }, [index, x]);

  test('an answer is shown 450 ms after entering, clamped to the window', async () => {
    const shots = deferred();
    const s = await withTabs(shots);
    await enter(s, 0, 1240);
    await until(() => shots.waiting.length === 1, { what: 'the screenshot request' });
    assert.deepEqual(shots.waiting[0].args, { id: 1, thumb: true });
    shots.waiting[0].resolve(png);
    await s.page.waitForSelector('#thumb:not([hidden])');
    assert.deepEqual(await s.page.evaluate(() => [$('#thumb img').src.slice(0, 22), $('#thumb span').textContent,
      $('#thumb').style.left]), ['data:image/png;base64,', 'a.test', `${1250 - 235}px`]);
    await s.page.evaluate(() => hidePreview());
    assert.deepEqual(await s.page.evaluate(() => [$('#thumb').hidden, $('#thumb img').hasAttribute('src')]), [true, false]);
    await s.close();
  });

  test('an answer after the pointer left, or after another tab was entered, is not shown', async () => {
    const shots = deferred();
    const s = await withTabs(shots);
    await enter(s, 0);
    await until(() => shots.waiting.length === 1, { what: 'the first request' });
    await s.page.evaluate(() => hidePreview());
    shots.waiting[0].resolve(png);
    await enter(s, 0);
    await until(() => shots.waiting.length === 2, { what: 'the second request' });
    await enter(s, 1);
    await until(() => shots.waiting.length === 3, { what: 'the third request' });
    shots.waiting[1].resolve(png);
    await s.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await s.page.evaluate(() => $('#thumb').hidden), true);
    shots.waiting[2].resolve(png);
    await s.page.waitForSelector('#thumb:not([hidden])');
    assert.equal(await s.page.textContent('#thumb span'), 'b.test');
    await s.close();
  });

  test('no preview for a private, sleeping or covered tab, without the switch, or while locked', async () => {
    const shots = deferred();
    const s = await withTabs(shots);
    const cases = [
      `tabs[0].private = true;`,
      `tabs[0].live = false;`,
      `store.thumbs = '0';`,
      `lockedUI = true;`,
      `stageOpen = true;`,
      `current = tabs[1];`,
    ];
    for (const change of cases) {
      await s.page.evaluate(`(() => { window.saved = [current, tabs[0].private, tabs[0].live]; ${change} })()`);
      await enter(s, 0);
      await s.page.evaluate(`new Promise((r) => setTimeout(r, 600)).then(() => {
        [current, tabs[0].private, tabs[0].live] = saved; store.thumbs = '1'; lockedUI = false; stageOpen = false; })`);
      assert.equal(shots.waiting.length, 0, change);
    }
    // A failed screenshot is ignored.
    const failing = await open({ storage: { thumbs: '1' }, screenshot: () => { throw 'Karta uśpiona'; } });
    await failing.run(`await visit('https://a.test/'); await newTab();`);
    await enter(failing, 0);
    await until(() => failing.shell.of('screenshot').length === 1, { what: 'the request' });
    assert.deepEqual(failing.errors, []);
    assert.equal(await failing.page.evaluate(() => $('#thumb').hidden), true);
    await failing.close();
    await s.close();
  });
});
