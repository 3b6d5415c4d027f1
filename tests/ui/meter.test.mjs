// The resource meter, battery economy, the RAM budget and "Uśpij karty".

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, until } from './harness.mjs';
import { prepare } from './settings_fixture.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// The shell's answers come from `state`, which a test changes as it goes.
async function open(state, options = {}) {
  const s = await h.open({
    answer: (name) => {
      if (name === 'resources' || name === 'power') {
        const value = state[name];
        if (typeof value === 'string') throw value;
        return structuredClone(value);
      }
      return undefined;
    },
    storage: { ready: '2' },
    ...options,
  });
  await prepare(s.page);
  await s.page.evaluate(() => {
    window.__layouts = 0;
    const real = typeof refreshLayout === 'function' ? refreshLayout : null;
    window.refreshLayout = () => { window.__layouts += 1; return real ? real() : undefined; };
  });
  return s;
}

function drawn(page) {
  return page.evaluate(() => [$('#meters').textContent,
    [...document.querySelectorAll('#processRows p')].map((p) => p.textContent), $('#message').hidden ? '' : $('#message').textContent]);
}

describe('meter', () => {
  test('the 4-second refresh runs while the control centre shows, and no timer is left behind it', async () => {
    const state = { power: [1, 255], resources: { cpu: 0, free: 1, list: [], mb: 1, rate: 0 } };
    const s = await open(state, { clock: true });
    const step = (ms) => s.page.clock.runFor(ms).then(() => s.page.evaluate(() => queue.then(() => [__calls.meter, watch !== null])));
    assert.deepEqual(await step(8000), [0, false]);
    await s.page.evaluate(() => run(() => side('controlCenter')));
    assert.deepEqual(await step(8000), [3, true]);
    await s.page.evaluate(() => run(() => side('notes')));
    assert.deepEqual(await step(8000), [3, false]);
    await s.page.evaluate(() => run(() => side('controlCenter')).then(() => { lockedUI = true; }));
    assert.deepEqual(await step(8000), [4, true]);
    await s.close();
  });

  test('the figures line and the rows, first and later samples', async () => {
    const state = { resources: { cpu: 12.34, free: 2048, list: [[11, 'a', 10, 1.25], [12, 'b', 30, 0.04], [13, 'c', 10, 2]],
      mb: 50, rate: 2.5 } };
    const s = await open(state);
    const first = await s.page.evaluate(() => run(() => meter()).then((sample) => sample.list.map((row) => row[1])));
    assert.deepEqual(first, ['b', 'a', 'c']);
    assert.deepEqual(await drawn(s.page), ['50 MB RAM · pomiar CPU… · wolne 2048 MB · sieć komputera 3 KB/s',
      ['b (12) · 30 MB · 0.0%', 'a (11) · 10 MB · 1.3%', 'c (13) · 10 MB · 2.0%'], '']);
    await s.page.evaluate(() => run(() => meter()));
    assert.equal((await drawn(s.page))[0], '50 MB RAM · 12.3% CPU · wolne 2048 MB · sieć komputera 3 KB/s');

    const cases = [
      [{ cpu: null, free: 100, list: [[5, 'x', 1, null], [6, 'y', 2, 0.06]], mb: 3, rate: null },
        '3 MB RAM · —% CPU · wolne 100 MB · sieć komputera 0 KB/s', ['y (6) · 2 MB · 0.1%', 'x (5) · 1 MB · —%']],
      [{ cpu: 0, free: 1, list: [], mb: 0, rate: 0.49 }, '0 MB RAM · 0.0% CPU · wolne 1 MB · sieć komputera 0 KB/s', []],
      [{ cpu: 99.96, free: 1, list: [[1, 'z\uFFFD', 7, 100]], mb: 7, rate: 1.5 },
        '7 MB RAM · 100.0% CPU · wolne 1 MB · sieć komputera 2 KB/s', ['z\uFFFD (1) · 7 MB · 100.0%']],
    ];
    for (const [sample, line, rows] of cases) {
      state.resources = sample;
      await s.page.evaluate(() => run(() => meter()));
      assert.deepEqual(await drawn(s.page), [line, rows, ''], JSON.stringify(sample));
    }
    await s.close();
  });

  test('equal sizes keep the command\'s order, and 300 rows are all drawn', async () => {
    const list = Array.from({ length: 300 }, (_, i) => [i, `p${i}`, i % 3, 0]);
    const s = await open({ resources: { cpu: 0, free: 1, list, mb: 300, rate: 0 } });
    await s.page.evaluate(() => run(() => meter()));
    const rows = (await drawn(s.page))[1];
    assert.equal(rows.length, 300);
    const expected = [...list].sort((a, b) => b[2] - a[2]).map(([pid, name, mib]) => `${name} (${pid}) · ${mib} MB · 0.0%`);
    assert.deepEqual(rows, expected);
    await s.close();
  });

  test('a refused sample is toasted and leaves the figures and the previous sample as they were', async () => {
    const state = { resources: { cpu: 5, free: 9, list: [[1, 'a', 4, 1]], mb: 4, rate: 0 } };
    const s = await open(state);
    await s.page.evaluate(() => run(() => meter()));
    const before = await drawn(s.page);
    state.resources = 'Próbka zasobów nie powiodła się';
    await s.page.evaluate(() => run(() => meter()));
    const after = await drawn(s.page);
    assert.deepEqual(after, [before[0], before[1], 'Próbka zasobów nie powiodła się']);
    assert.equal(await s.page.evaluate(() => lastMeasure.mb), 4);
    await s.close();
  });
});

describe('battery economy and the RAM budget', () => {
  test('the economy follows a mains status of exactly 0 with autoEco on; the tooltip shows the charge', async () => {
    const state = { power: [1, 255], resources: { cpu: 0, free: 1, list: [], mb: 1, rate: 0 } };
    const s = await open(state);
    const cases = [
      // [autoEco, power, ecoBattery, tooltip, layout refreshes so far]
      ['1', [0, 42], true, 'Bateria 42%', 1],
      ['1', [0, 41], true, 'Bateria 41%', 1],
      ['1', [255, 255], false, 'Brak danych baterii', 2],
      ['1', [1, 100], false, 'Bateria 100%', 2],
      ['0', [0, 30], false, 'Bateria 30%', 2],
      ['1', [0, 101], true, 'Brak danych baterii', 3],
      ['0', [0, 101], false, 'Brak danych baterii', 4],
      ['1', null, false, 'Brak danych baterii', 4],
    ];
    for (const [autoEco, power, eco, title, layouts] of cases) {
      state.power = power;
      // Each case asks: no state reported since.
      await s.page.evaluate((v) => { store.autoEco = v; powerState = null; return run(() => energy()); }, autoEco);
      const seen = await s.page.evaluate(() => [ecoBattery, $('#release').title, __layouts, __calls.meter]);
      assert.deepEqual(seen, [eco, title, layouts, 0], JSON.stringify([autoEco, power]));
    }
    state.power = 'Brak dostępu';
    await s.page.evaluate(() => { store.autoEco = '1'; ecoBattery = true; powerState = null; return run(() => energy()); });
    assert.deepEqual(await s.page.evaluate(() => [ecoBattery, $('#message').textContent]), [true, 'Brak dostępu']);
    await s.close();
  });

  test('over the RAM budget, and only over it, tabs are put to sleep', async () => {
    const state = { power: [1, 255], resources: { cpu: 0, free: 1, list: [], mb: 512, rate: 0 } };
    const s = await open(state);
    const cases = [
      ['512', 512, 1, []],
      ['512', 513, 1, [true]],
      ['0', 9999, 0, []],
      ['abc', 9999, 0, []],
      [null, 9999, 0, []],
      ['4096', 4097, 1, [true]],
    ];
    for (const [ram, mb, samples, sleeps] of cases) {
      state.resources = { ...state.resources, mb };
      const seen = await s.page.evaluate(async (r) => {
        if (r === null) localStorage.removeItem('ram'); else store.ram = r;
        __calls.meter = 0;
        __calls.sleep = [];
        await run(() => energy());
        return [__calls.meter, __calls.sleep];
      }, ram);
      assert.deepEqual(seen, [samples, sleeps], `ram ${ram}, mb ${mb}`);
    }
    await until(() => s.page.evaluate(() => $('#message').textContent.startsWith('Uśpione karty · ')), { what: 'the toast' });
    await s.close();
  });

  test('"Uśpij karty" measures, sleeps and measures again 2.5 s later', async () => {
    const state = { resources: { cpu: 0, free: 1, list: [], mb: 500, rate: 0 } };
    const s = await open(state, { clock: true });
    await s.page.clock.pauseAt(await s.page.evaluate(() => Date.now() + 1000));
    await s.page.evaluate(() => run(() => releaseMemory()));
    assert.deepEqual(await s.page.evaluate(() => [__calls.meter, __calls.sleep]), [1, [true]]);
    state.resources = { ...state.resources, mb: 380 };
    await s.page.clock.runFor(2499);
    assert.equal(await s.page.evaluate(() => queue.then(() => __calls.meter)), 1);
    await s.page.clock.runFor(1);
    await until(() => s.page.evaluate(() => $('#message').textContent === 'Zmiana RAM procesów: -120 MB'), { what: 'the toast' });
    assert.equal(await s.page.evaluate(() => __calls.meter), 2);
    await s.close();
  });
});
