// Profile-scoped storage, the profile list and the profile panel, the
// stored selects and switches written at start.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, started, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const twoProfiles = '[{"id":0,"name":"Tavin"},{"name":"Ola","id":3}]';

describe('storage', () => {
  test('fresh storage: Tavin is active, keys are bare and the profile list stays unwritten', async () => {
    const s = await h.open({ storage: {} });
    const seen = await s.page.evaluate(() => [owner, prefix, $('#greeting').textContent, $('#accountButton').textContent,
      $('#accountButton').title]);
    // Once the first tab exists, the home texts greet by the time of day (the
    // switch is on by default) and the chrome's painting gives the account
    // button the bare name as its tooltip.
    assert.match(seen[2], /^(Dzień dobry|Dobry wieczór), Tavin!$/);
    assert.deepEqual(seen, [{ id: 0, name: 'Tavin' }, '', seen[2], 'T', 'Tavin']);
    const stored = await storage(s.page);
    assert.equal(stored.zavoProfiles, undefined);
    assert.equal(stored.zavoActive, undefined);
    assert.equal(stored.engine, 'Google');
    assert.ok(Object.keys(stored).every((key) => !key.startsWith('zavo.')));
    await s.close();
  });

  test('profile 3 sees its own keys under zavo.3.', async () => {
    const s = await h.open({
      storage: { zavoProfiles: twoProfiles, zavoActive: '3', marks: '[{"url":"https://a.example/"}]',
        'zavo.3.marks': '[{"url":"https://b.example/","title":"B"},{"url":"javascript:alert(1)"},7]' },
    });
    const seen = await s.page.evaluate(() => {
      store.later = '[]';
      return [owner.name, prefix, marks, store.marks, store.absent];
    });
    assert.deepEqual(seen, ['Ola', 'zavo.3.', [{ url: 'https://b.example/', title: 'B' }],
      '[{"url":"https://b.example/","title":"B"},{"url":"javascript:alert(1)"},7]', null]);
    const stored = await storage(s.page);
    assert.equal(stored['zavo.3.later'], '[]');
    assert.equal(stored['zavo.3.engine'], 'Google');
    assert.equal(stored.later, undefined);
    await s.close();
  });

  test('store writes text forms only, and key tests, listing and deleting touch nothing stored', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(() => {
      store.flag = true;
      store.count = 12;
      const before = localStorage.length;
      delete store.flag;
      return [store.flag, store.count, 'flag' in store, Object.keys(store), localStorage.length === before,
        enabled('flag')];
    });
    assert.deepEqual(seen, ['true', '12', false, [], true, false]);
    await s.close();
  });

  test('read gives the fallback for absent, malformed and false values, and keeps empty lists', async () => {
    const s = await h.open();
    const cases = [
      [null, '[]', []], ['0', '[]', []], ['null', '[]', []], ['false', '{}', {}], ['""', '"x"', 'x'],
      ['', '[]', []], ['{bad', '[]', []], ['[]', '{"a":1}', []], ['{}', '[]', {}], ['[1]', '[]', [1]],
    ];
    for (const [text, fallback, expected] of cases) {
      const got = await s.page.evaluate(([t, f]) => read(t, JSON.parse(f)), [text, fallback]);
      assert.deepEqual(got, expected, `read(${text})`);
    }
    await s.close();
  });

  test('siteUrl adds https, and refuses other schemes, missing hosts and credentials', async () => {
    const s = await h.open();
    const cases = [
      ['  example.org/a?b ', 'https://example.org/a?b'],
      ['HTTP://Example.org', 'http://example.org/'],
      ['localhost:8080', 'https://localhost:8080/'],
      ['ftp://example.org', 'Error: Adres'],
      ['FILE:///etc/passwd', 'Error: Adres'],
      ['https://user:pw@example.org', 'Error: Adres'],
      ['https://@example.org', 'https://example.org/'],
      ['mailto:someone@example.org', 'Error: Adres'],
      ['https://', 'TypeError'],
      ['http://[::1', 'TypeError'],
    ];
    for (const [text, expected] of cases) {
      const got = await s.page.evaluate((t) => {
        try { return siteUrl(t).href; } catch (error) { return error.name === 'TypeError' ? 'TypeError' : String(error); }
      }, text);
      assert.equal(got, expected, text);
    }
    await s.close();
  });
});

describe('profile list', () => {
  test('a zavoActive that names no profile makes the first profile active', async () => {
    for (const active of ['9', '', 'abc', '-3']) {
      const s = await h.open({ storage: { zavoProfiles: '[{"name":"Ola","id":3},{"id":0,"name":"Tavin"}]', zavoActive: active } });
      assert.deepEqual(await s.page.evaluate(() => [owner.id, prefix]), [3, 'zavo.3.'], `zavoActive ${active}`);
      await s.close();
    }
  });

  // A stored list without one usable profile record would leave no active
  // profile; it counts as absent, so the built-in list applies.
  test('a stored profile list that is no usable list falls back to the built-in one', async () => {
    const cases = ['[]', '{}', '"Tavin"', '7', '[null]', '[{"id":"1","name":"A"}]', '[{"id":1,"name":"  "}]',
      '[{"id":1.5,"name":"A"}]', '{"id":0,"name":"A"}'];
    for (const stored of cases) {
      const s = await h.open({ storage: { zavoProfiles: stored, zavoActive: '1' } });
      const seen = await s.page.evaluate(() => [profiles, owner.id, $('#greeting').textContent]);
      assert.deepEqual(seen.slice(0, 2), [[{ id: 0, name: 'Tavin' }], 0], stored);
      assert.match(seen[2], /, Tavin!$/, stored);
      assert.deepEqual(s.errors, [], stored);
      assert.equal((await storage(s.page)).zavoProfiles, stored, 'left as it was until the list changes');
      await s.close();
    }
    const s = await h.open({ storage: { zavoProfiles: '[{"id":"x"},{"id":2,"name":"Ewa"},{"id":2,"name":"Kopia"}]', zavoActive: '2' } });
    assert.deepEqual(await s.page.evaluate(() => [profiles, owner.name]), [[{ id: 2, name: 'Ewa' }], 'Ewa']);
    await s.close();
  });

  test('adding takes the largest id plus one, refuses empty and duplicate names in any case', async () => {
    const s = await h.open({ storage: { zavoProfiles: '[{"id":0,"name":"Tavin"},{"id":5,"name":"Ola"}]' } });
    const { page } = s;
    const add = (name) => page.evaluate((n) => {
      $('#newName').value = n;
      $('#addProfile').click();
      return [$('#newName').value, $('#message').hidden ? '' : $('#message').textContent];
    }, name);
    assert.deepEqual(await add('tavin'), ['tavin', 'Wybierz inną nazwę']);
    assert.deepEqual(await add('   '), ['   ', 'Wybierz inną nazwę']);
    assert.equal((await storage(page)).zavoProfiles, '[{"id":0,"name":"Tavin"},{"id":5,"name":"Ola"}]');
    await page.evaluate(() => { $('#message').hidden = true; });
    assert.deepEqual(await add('  Kuba '), ['', '']);
    assert.equal((await storage(page)).zavoProfiles,
      '[{"id":0,"name":"Tavin"},{"id":5,"name":"Ola"},{"name":"Kuba","id":6}]');
    assert.deepEqual(await page.evaluate(() => [...all('#profiles button')].map((b) => [b.textContent, b.disabled])),
      [['✓ Tavin', true], ['Ola', false], ['Kuba', false]]);
    assert.equal(await page.evaluate(() => owner.id), 0, 'a new profile is not activated');
    await s.close();

    const fresh = await h.open({ storage: { zavoProfiles: '[{"id":0,"name":"A"},{"id":1,"name":"B"},{"id":2,"name":"C"}]' } });
    await fresh.page.evaluate(() => { $('#newName').value = 'D'; $('#addProfile').click(); });
    assert.equal(await fresh.page.evaluate(() => profiles.at(-1).id), 3);
    await fresh.close();
  });

  test('renaming accepts another profile\'s name, ignores an empty one, and redraws the profile', async () => {
    const s = await h.open({ storage: { zavoProfiles: twoProfiles } });
    const seen = await s.page.evaluate(() => {
      $('#nickname').value = '   ';
      $('#rename').click();
      const unchanged = owner.name;
      $('#nickname').value = ' Ola ';
      $('#rename').click();
      return [unchanged, owner.name, $('#greeting').textContent, localStorage.getItem('zavoProfiles'),
        [...all('#profiles button')].map((b) => b.textContent)];
    });
    assert.deepEqual(seen, ['Tavin', 'Ola', 'Witaj, Ola!', '[{"id":0,"name":"Ola"},{"name":"Ola","id":3}]',
      ['✓ Ola', 'Ola']]);
    const mark = await s.page.evaluate(() => { $('#nickname').value = 'żaneta'; $('#rename').click();
      const a = $('#accountButton').textContent; $('#nickname').value = '🦊 Lis'; $('#rename').click();
      return [a, $('#accountButton').textContent]; });
    assert.deepEqual(mark, ['Ż', '🦊']);
    await s.close();
  });
});

describe('switching profile', () => {
  const liveTabs = () => {
    tabs.push({ id: 11, live: true }, { id: 12, live: false }, { id: 13, live: true });
    [...all('#profiles button')].find((b) => b.textContent === 'Ola').click();
  };

  test('closes every page view one after another, stores the choice and reloads under it', async () => {
    let inFlight = 0;
    let overlap = false;
    const s = await h.open({
      storage: { zavoProfiles: twoProfiles },
      answer: async (name, args) => {
        if (args.op !== 'close') return undefined;
        overlap ||= inFlight > 0;
        inFlight++;
        await new Promise((resolve) => setTimeout(resolve, 30));
        inFlight--;
        return '';
      },
    });
    const asked = answerQuestions(s.page);
    const reloaded = s.page.waitForEvent('load');
    await s.page.evaluate(liveTabs);
    await reloaded;
    await started(s.page);
    assert.deepEqual(s.shell.of('control', 'close').map((c) => [c.args.id, c.args.profile]), [[11, 0], [13, 0]]);
    assert.equal(overlap, false);
    assert.deepEqual(asked, ['Zamknąć wszystkie karty i przełączyć profil?']);
    // The reloaded page starts a fresh tab list: one empty tab, ids from 1.
    assert.deepEqual(await s.page.evaluate(() => [owner.name, prefix, tabs.map((t) => t.id), localStorage.getItem('zavoActive')]),
      ['Ola', 'zavo.3.', [1], '3']);
    await s.close();
  });

  test('a declined question or a view that fails to close leaves the profile as it was', async () => {
    const s = await h.open({
      storage: { zavoProfiles: twoProfiles },
      answer: (name, args) => { if (args.op === 'close' && args.id === 13) throw 'Karta jest uśpiona'; },
    });
    let answer = false;
    answerQuestions(s.page, () => answer);
    await s.page.evaluate(liveTabs);
    await s.page.evaluate(() => run(() => {}));
    assert.equal(s.shell.of('control', 'close').length, 0);

    answer = true;
    await s.page.evaluate(() => [...all('#profiles button')].find((b) => b.textContent === 'Ola').click());
    await s.page.waitForFunction(() => !$('#message').hidden);
    assert.equal(await s.page.textContent('#message'), 'Karta jest uśpiona');
    assert.deepEqual(await s.page.evaluate(() => [tabs.map((t) => t.live), localStorage.getItem('zavoActive'), owner.id]),
      [[false, false, false, true], null, 0]);
    await s.close();
  });
});

describe('start-up values', () => {
  test('selects keep stored options and return others to their defaults', async () => {
    const s = await h.open({ storage: { work: '30', theme: 'Jasny', engine: 'Yahoo', timeout: '5', pause: '' } });
    const stored = await storage(s.page);
    assert.deepEqual([stored.work, stored.theme, stored.engine, stored.timeout, stored.pause], ['25', 'Jasny', 'Google', '5', '5']);
    assert.deepEqual(await s.page.evaluate(() => [$('#work').value, $('#theme').value, document.body.classList.contains('day')]),
      ['25', 'Jasny', true]);
    await s.close();
  });

  test('the eight switches are written only when absent and act at once when changed', async () => {
    const s = await h.open({ storage: { history: '1', glass: 'true' } });
    const stored = await storage(s.page);
    assert.deepEqual(['glass', 'motion', 'widgets', 'quick', 'history', 'clean', 'lockBlur', 'chime'].map((k) => stored[k]),
      ['true', '1', '1', '1', '1', '1', '1', '1']);
    const seen = await s.page.evaluate(() => {
      const rows = ['switches', 'privacy', 'sound'].map((id) => [...document.getElementById(id).children].map((label) =>
        [label.textContent, label.querySelector('input').id, label.querySelector('input').checked]));
      const glassOff = document.body.classList.contains('solid');
      const box = $('#opt-widgets');
      box.checked = false;
      box.dispatchEvent(new Event('change'));
      return [rows, glassOff, store.widgets, $('#widgets').hidden];
    });
    assert.deepEqual(seen[0], [
      [['Efekt szkła', 'opt-glass', false], ['Animacje i powitanie', 'opt-motion', true],
        ['Widżety na starcie', 'opt-widgets', true], ['Szybkie skróty', 'opt-quick', true]],
      [['Zapisuj historię', 'opt-history', true], ['Usuwaj parametry UTM z wpisywanych adresów', 'opt-clean', true],
        ['Blokuj sejf po utracie fokusu', 'opt-lockBlur', true]],
      [['Dźwięk timera', 'opt-chime', true]],
    ]);
    assert.deepEqual(seen.slice(1), [true, '0', true], 'a switch stored as "true" reads as off');
    const engine = await s.page.evaluate(() => {
      const select = $('#engine');
      select.value = 'Brave';
      select.dispatchEvent(new Event('change'));
      return [store.engine, $('#search').placeholder];
    });
    assert.deepEqual(engine, ['Brave', 'Szukaj w Brave lub wpisz adres']);
    await s.close();
  });

  test('the home page shows today\'s date in Polish', async () => {
    const s = await h.open({ clock: { time: new Date(2026, 2, 4, 10, 0) } });
    await until(() => s.page.evaluate(() => $('#today').textContent), { what: 'date' });
    assert.equal(await s.page.textContent('#today'), 'środa, 4 marca');
    await s.close();
  });
});
