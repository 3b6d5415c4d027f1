// The first-run wizard: its steps, the borrowed controls, live renaming, the
// summary and the finish.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, storage, until } from './harness.mjs';
import { prepare, stageShown } from './settings_fixture.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// A fresh profile: start-up opens the wizard where that is built; elsewhere
// the test opens it as start-up would.
async function fresh(options = {}) {
  const s = await h.open({ firstRun: true, ...options });
  await prepare(s.page);
  await s.page.evaluate(() => (document.getElementById('wizard').open ? queue : run(() => configure())));
  return s;
}

function view(page) {
  return page.evaluate(() => [$('#counter').textContent, $('#heading').textContent, $('#backStep').disabled,
    $('#forwardStep').textContent, document.querySelector('#progress i').style.width,
    [...document.querySelectorAll('#steps button.on')].map((b) => b.textContent)]);
}

function goTo(page, n) {
  return page.evaluate((index) => { document.querySelectorAll('#steps button')[index].click(); return queue; }, n);
}

describe('steps', () => {
  test('a fresh profile opens at step 01 of 09 with back disabled and "Dalej →"', async () => {
    const s = await fresh();
    assert.deepEqual(await view(s.page), ['KROK 01   /   09', 'Twoja Zavo', true, 'Dalej →', '11.1111%',
      ['01\u3000Profil']]);
    const seen = await s.page.evaluate(() => [$('#wizard').open, $('#wizard').matches(':modal'),
      $('#nickname').parentElement.id, document.activeElement.id,
      $('#contents').textContent.includes('Nazwa widoczna na stronie startowej.'),
      [...document.querySelectorAll('#steps button')].map((b) => b.textContent)]);
    assert.deepEqual(seen.slice(0, 5), [true, true, 'contents', 'nickname', true]);
    assert.deepEqual(seen[5], ['01　Profil', '02　Wyszukiwarka', '03　Wygląd', '04　Import i start', '05　Prywatność',
      '06　Karty i pamięć', '07　Skupienie', '08　Hasła', '09　Podsumowanie']);
    await s.close();
  });

  test('each step borrows its controls and puts the previous ones back', async () => {
    const s = await fresh();
    const homes = () => s.page.evaluate(() => ['engine', 'look', 'palette', 'mover', 'shortcuts', 'priv', 'memory',
      'focusPrefs'].map((id) => document.getElementById(id).closest('#contents, #settings').id));
    const expected = [
      [1, 'KROK 02   /   09', ['engine']],
      [2, 'KROK 03   /   09', ['look', 'palette']],
      [3, 'KROK 04   /   09', ['mover', 'shortcuts']],
      [4, 'KROK 05   /   09', ['priv']],
      [5, 'KROK 06   /   09', ['memory']],
      [6, 'KROK 07   /   09', ['focusPrefs']],
    ];
    const ids = ['engine', 'look', 'palette', 'mover', 'shortcuts', 'priv', 'memory', 'focusPrefs'];
    for (const [n, counter, inside] of expected) {
      await s.page.click('#forwardStep');
      await s.page.evaluate(() => queue);
      const [shown] = await view(s.page);
      assert.equal(shown, counter);
      assert.deepEqual(await homes(), ids.map((id) => (inside.includes(id) ? 'contents' : 'settings')), `step ${n}`);
    }
    assert.equal(await s.page.evaluate(() => $('#nickname').closest('section').id), 'account');
    await goTo(s.page, 2);
    assert.ok(await s.page.evaluate(() => $('#preview').textContent === 'Nowa kartaPodgląd motywu i akcentu'));
    await s.page.click('#backStep');
    assert.equal((await view(s.page))[0], 'KROK 02   /   09');
    await s.close();
  });

  test('step 8 without a vault offers to skip, Escape leaves the dialog open, and leaving sends the vault back hidden', async () => {
    const s = await fresh();
    await goTo(s.page, 7);
    const [counter, heading, , forward, width] = await view(s.page);
    assert.deepEqual([counter, heading, forward, width], ['KROK 08   /   09', 'Przenieś swoje hasła', 'Pomiń na razie →',
      '88.8889%']);
    assert.deepEqual(await s.page.evaluate(() => [$('#vault').parentElement.id, $('#vault').hidden]), ['contents', false]);
    await s.page.keyboard.press('Escape');
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.evaluate(() => $('#wizard').open), true);
    // A question asked over the wizard is declined by Escape; the wizard stays.
    answerQuestions(s.page, null);
    await s.page.evaluate(() => { window.answer = ask('Usunąć ten wpis?'); });
    await until(() => s.page.evaluate(() => $('#question').open), { what: 'the question' });
    await s.page.keyboard.press('Escape');
    assert.deepEqual(await s.page.evaluate(async () => [await window.answer, $('#wizard').open]), [false, true]);
    const locks = await s.page.evaluate(() => __calls.lockVault);
    await goTo(s.page, 2);
    assert.deepEqual(await s.page.evaluate(() => [$('#vault').parentElement.tagName, $('#vault').hidden]), ['ASIDE', true]);
    assert.ok(await s.page.evaluate((n) => __calls.lockVault > n, locks));
    assert.equal((await view(s.page))[0], 'KROK 03   /   09');
    await s.close();
  });

  test('with a stored vault step 8 reads "Dalej →"', async () => {
    const s = await fresh({ storage: { safe: '{"v":2}' } });
    await goTo(s.page, 7);
    assert.equal((await view(s.page))[3], 'Dalej →');
    await s.close();
  });
});

describe('look', () => {
  test('the dialog is at most 890 × 620 px and 94% × 93% of the window, with 32 px corners', async () => {
    const s = await fresh();
    const size = () => s.page.evaluate(() => {
      const box = $('#wizard').getBoundingClientRect();
      return [Math.round(box.width), Math.round(box.height), getComputedStyle($('#wizard')).borderTopLeftRadius];
    });
    assert.deepEqual(await size(), [890, 620, '32px']);
    await s.page.setViewportSize({ width: 800, height: 500 });
    assert.deepEqual(await size(), [752, 465, '32px']);
    const footer = await s.page.evaluate(() => {
      const dialog = $('#wizard').getBoundingClientRect();
      const forward = $('#forwardStep').getBoundingClientRect();
      return forward.bottom <= dialog.bottom && forward.top >= dialog.top;
    });
    assert.ok(footer, 'the forward button stays inside the dialog');
    await s.close();
  });
});

describe('profile name', () => {
  test('typing renames at once, an emptied field keeps the name, and leaving the step presses rename', async () => {
    const s = await fresh();
    await s.page.fill('#nickname', 'Ola');
    const live = await s.page.evaluate(() => [$('#greeting').textContent, JSON.parse(localStorage.zavoProfiles)[0].name]);
    assert.deepEqual(live, ['Witaj, Ola!', 'Ola']);
    await s.page.fill('#nickname', '   ');
    assert.deepEqual(await s.page.evaluate(() => [$('#greeting').textContent, owner.name]), ['Witaj, Ola!', 'Ola']);
    await s.page.fill('#nickname', 'Ola Nowak');
    await s.page.click('#forwardStep');
    await s.page.evaluate(() => queue);
    const after = await s.page.evaluate(() => [owner.name, $('#nickname').value, $('#accountButton').title,
      $('#profiles').textContent]);
    assert.deepEqual(after, ['Ola Nowak', 'Ola Nowak', 'Profil · Ola Nowak', '✓ Ola Nowak']);
    await s.close();
  });

  test('opening the wizard writes no profile list by itself', async () => {
    const s = await fresh();
    assert.equal((await storage(s.page)).zavoProfiles, undefined);
    await s.close();
  });
});

describe('summary and finish', () => {
  test('the summary reads the stored choices', async () => {
    const s = await fresh({ storage: { delay: '0', theme: 'Jasny', paper: 'aurora', history: '1' } });
    await s.page.evaluate(() => { $('#delay').value = '0'; });
    await goTo(s.page, 8);
    const rows = await s.page.evaluate(() => [...document.querySelectorAll('#contents .summary p')].map((p) =>
      [p.children[0].textContent, p.querySelector('b').textContent]));
    assert.deepEqual(rows, [['Profil', 'Tavin'], ['Wyszukiwanie', 'Google'], ['Motyw', 'Jasny · Aurora'],
      ['Historia', 'Włączona'], ['Usypianie kart', 'Wyłączone'], ['Pomodoro', '25 / 5 min'], ['Sejf', 'Do skonfigurowania']]);
    assert.deepEqual((await view(s.page)).slice(0, 4), ['KROK 09   /   09', 'Wszystko gotowe', false, 'Otwórz Zavo →']);
    await s.page.evaluate(() => { $('#delay').value = '15'; });
    await goTo(s.page, 8);
    assert.equal(await s.page.evaluate(() => document.querySelectorAll('.summary b')[4].textContent), '15 min');
    await s.close();
  });

  test('finishing stores ready, closes the dialog and opens only the later launch address', async () => {
    const s = await fresh();
    await s.page.evaluate(() => {
      window.__opened = [];
      const real = newTab;
      window.newTab = (...args) => { __opened.push(args); return real(...args); };
    });
    await s.shell.emit('external', 'https://first.example/');
    await s.shell.emit('external', 'https://second.example/');
    await goTo(s.page, 8);
    assert.deepEqual(await s.page.evaluate(() => [__opened, pendingUrl]), [[], 'https://second.example/']);
    await s.page.evaluate(() => { window.__closed = new Promise((r) => $('#wizard').addEventListener('close', r, { once: true })); });
    await s.page.click('#forwardStep');
    await s.page.evaluate(() => queue.then(() => __closed));
    const seen = await s.page.evaluate(() => [localStorage.ready, $('#wizard').open,
      pendingUrl, __opened, $('#look').closest('.block').dataset.title]);
    assert.deepEqual(seen, ['2', false, '', [['https://second.example/', 'Uczelnia', false]], 'Wygląd']);
    const created = s.shell.of('control', 'create').map((c) => c.args.url);
    assert.deepEqual(created, ['https://second.example/']);
    await s.close();
  });

  test('"Konfiguruj ponownie" closes the settings view first; finishing again leaves ready at "2"', async () => {
    const s = await h.open({ storage: { ready: '2' } });
    await prepare(s.page);
    assert.equal(await s.page.evaluate(() => $('#wizard').open), false);
    await s.page.evaluate(() => run(() => fullSettings('Ogólne')));
    await s.page.click('#redo');
    await s.page.evaluate(() => queue);
    assert.equal(await stageShown(s.page), false);
    assert.deepEqual(await s.page.evaluate(() => [$('#wizard').open, $('#redo').closest('.block').dataset.title,
      $('#settings').hidden, preferenceOpen]), [true, 'Strona startowa', true, false]);
    assert.equal((await view(s.page))[0], 'KROK 01   /   09');
    // Settings refuse to open while the wizard is up.
    await s.page.evaluate(() => run(() => fullSettings('Hasła')));
    assert.equal(await stageShown(s.page), false);
    await goTo(s.page, 8);
    await s.page.click('#forwardStep');
    await until(() => s.page.evaluate(() => !$('#wizard').open), { what: 'the wizard to close' });
    assert.deepEqual(await s.page.evaluate(() => [localStorage.ready, document.activeElement.id]), ['2', 'search']);
    await s.close();
  });
});
