// The page policy built from the stored switches and values, and sending it.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const at = (hours, minutes) => new Date(2026, 0, 5, hours, minutes);

describe('rules', () => {
  test('the record has its fields in order, with the eight switches read as "1" only', async () => {
    const s = await h.open({ storage: { shield: '0', https: '1', gestures: 'true', autofill: '1', denyCookies: '0' } });
    const policy = await s.page.evaluate(() => rules());
    assert.deepEqual(Object.keys(policy), ['private', 'blocked', 'permissions', 'blockPopups', 'shield', 'https',
      'gestures', 'autoPip', 'noAddon', 'denyCookies', 'autofill']);
    assert.deepEqual(policy, {
      private: false, blocked: [], permissions: {}, blockPopups: false, shield: false, https: true, gestures: false,
      autoPip: false, noAddon: false, denyCookies: false, autofill: true,
    });
    const withShield = await s.page.evaluate(() => { store.shield = '1'; return rules({ id: 2, private: true }); });
    assert.equal(withShield.private, true);
    assert.equal(withShield.blocked.length, 6);
    assert.ok(withShield.blocked.every((d) => /^[a-z0-9.-]+\.[a-z]+$/.test(d)));
    await s.close();
  });

  test('distraction domains follow the daily window, which may wrap past midnight', async () => {
    const s = await h.open({ clock: { time: at(12, 0) }, storage: { shield: '0', scheduled: '1', domains: 'a.example' } });
    const { page } = s;
    const blockedAt = async (from, to, time) => {
      await page.clock.setSystemTime(time);
      return page.evaluate(([f, t]) => { store.fromTime = f; store.toTime = t; return rules().blocked.length > 0; }, [from, to]);
    };
    const cases = [
      ['22:00', '06:00', at(23, 30), true],
      ['22:00', '06:00', at(5, 59), true],
      ['22:00', '06:00', at(6, 0), false],
      ['22:00', '06:00', at(21, 59), false],
      ['22:00', '06:00', at(22, 0), true],
      ['08:00', '16:00', at(8, 0), true],
      ['08:00', '16:00', at(16, 0), false],
      ['09:30', '09:30', at(3, 0), true],
      ['', '', at(7, 59), false],
      ['', '', at(15, 59), true],
    ];
    for (const [from, to, time, expected] of cases) {
      assert.equal(await blockedAt(from, to, time), expected, `${from}-${to} at ${time.toTimeString().slice(0, 5)}`);
    }
    await page.evaluate(() => { store.scheduled = '0'; });
    assert.equal(await blockedAt('00:00', '00:00', at(12, 0)), false, 'ignored with the switch off');
    await s.close();
  });

  test('distraction domains are lower-cased and split at blanks, line breaks and commas, duplicates kept', async () => {
    const s = await h.open({ storage: { shield: '0', focusBlock: '1', domains: ' YouTube.com,x.org\n\n  y.net ,, x.org\t' } });
    const seen = await s.page.evaluate(() => {
      const idle = rules().blocked;
      end = Date.now() + 60000;
      const working = rules().blocked;
      rest = true;
      const resting = rules().blocked;
      rest = false;
      localStorage.removeItem('domains');
      const defaults = rules().blocked;
      return [idle, working, resting, defaults];
    });
    assert.deepEqual(seen[0], []);
    assert.deepEqual(seen[1], ['youtube.com', 'x.org', 'y.net', 'x.org']);
    assert.deepEqual(seen[2], []);
    assert.equal(seen[3].length, 3, 'the default list applies when the key is missing');
    await s.close();
  });

  test('distraction domains are canonical hosts: Unicode to ASCII, dots trimmed', async () => {
    const s = await h.open({ storage: { shield: '0', focusBlock: '1', domains: 'bücher.example Blocked.Example .lead.example trail.example.. ...' } });
    const blocked = await s.page.evaluate(() => { end = Date.now() + 60000; return rules().blocked; });
    assert.deepEqual(blocked, ['xn--bcher-kva.example', 'blocked.example', 'lead.example', 'trail.example']);
    await s.close();
  });

  test('stored per-site refusals pass through; anything but an object gives none', async () => {
    const s = await h.open();
    const cases = [
      ['{"https://a.example":["camera","microphone"]}', { 'https://a.example': ['camera', 'microphone'] }],
      ['{broken', {}], ['[["camera"]]', {}], ['"camera"', {}], ['null', {}],
    ];
    for (const [stored, expected] of cases) {
      const got = await s.page.evaluate((text) => { store.permissions = text; return rules().permissions; }, stored);
      assert.deepEqual(got, expected, stored);
    }
    await s.close();
  });
});

describe('pushPrefs', () => {
  test('sends "prefs" when the policy text changed, and again after a refusal', async () => {
    let refuse = false;
    const s = await h.open({
      storage: { shield: '1' },
      answer: (name, args) => { if (args.op === 'prefs' && refuse) throw 'Brak dostępu'; },
    });
    const { page } = s;
    const sent = () => s.shell.of('control', 'prefs').length;
    await page.evaluate(() => run(pushPrefs));
    assert.equal(sent(), 1);
    assert.equal(s.shell.of('control', 'prefs')[0].args.prefs.shield, true);
    await page.evaluate(() => run(pushPrefs));
    assert.equal(sent(), 1, 'an unchanged policy sends nothing');

    refuse = true;
    await page.evaluate(() => { store.https = '1'; return run(pushPrefs); });
    assert.equal(sent(), 2);
    assert.equal(await page.textContent('#message'), 'Brak dostępu');
    refuse = false;
    await page.evaluate(() => run(pushPrefs));
    assert.equal(sent(), 3, 'a refused policy is sent again');
    await page.evaluate(() => run(pushPrefs));
    assert.equal(sent(), 3);
    assert.equal(s.shell.of('control', 'prefs')[2].args.prefs.https, true);

    await page.evaluate(() => { store.permissions = '{"https://b.example":["geolocation"]}'; return run(pushPrefs); });
    assert.deepEqual(s.shell.of('control', 'prefs')[3].args.prefs.permissions, { 'https://b.example': ['geolocation'] });
    await s.close();
  });
});

describe('controls', () => {
  test('thirty switches in three groups, eight of them on by default', async () => {
    const s = await h.open();
    const table = await s.page.evaluate(() => [Object.entries(controls).map(([g, list]) => [g, list.length]),
      Object.values(controls).flat().map(([key]) => key), defaults]);
    assert.deepEqual(table[0], [['layoutOptions', 15], ['powerOptions', 5], ['privacyOptions', 10]]);
    assert.equal(new Set(table[1]).size, 30);
    assert.deepEqual(table[2], ['hub', 'timeGreeting', 'island', 'suggest', 'keepMusic', 'keepForms', 'autoEco', 'shield']);
    assert.ok(table[2].every((key) => table[1].includes(key)));
    await s.close();
  });
});
