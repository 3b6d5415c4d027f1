// Vault packets and the password generator, with the engine's Web Crypto.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { setup } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const keyText = Buffer.from(Array.from({ length: 32 }, (_, i) => i * 7 + 1)).toString('base64');

// The stand-in consent: a fixed key, and a new `wrapped` only for "".
function hello(name, args) {
  if (name === 'hello_key') return [args.wrapped || 'opieczętowany-' + args.profile, keyText];
  return undefined;
}

// A passphrase packet made outside the page, as the backup of another build
// would be.
async function nodePacket(pass, value, rounds) {
  const subtle = webcrypto.subtle;
  const salt = webcrypto.getRandomValues(new Uint8Array(16));
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const base = await subtle.importKey('raw', new TextEncoder().encode(pass), 'PBKDF2', false, ['deriveKey']);
  const key = await subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: rounds }, base,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const data = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(value))));
  return JSON.stringify({ v: 1, salt: [...salt], iv: [...iv], data: [...data] });
}

describe('Locker', () => {
  test('packets: fresh salts, the exact text form, the passphrase, the version', async () => {
    const s = await h.open({ answer: hello });
    const out = await s.page.evaluate(async () => {
      const first = await Locker.open('fraza-na-próbę-1', '');
      const second = await Locker.open('fraza-na-próbę-1');
      const value = { liczba: 42, tekst: 'zażółć' };
      const text = await Locker.seal(first.key, first.salt, value);
      const packet = JSON.parse(text);
      const again = await Locker.open('fraza-na-próbę-1', text);
      const wrong = await Locker.open('inna-fraza-na-próbę', text).then(() => 'opened', (e) => e.name);
      const vault = await SystemVault.seal(first.key, 'w', []);
      const version = await Locker.open('fraza-na-próbę-1', vault).then(() => 'opened', (e) => e.message);
      return {
        empty: first.rows, saltLength: first.salt.length,
        differ: first.salt.join() !== second.salt.join(),
        blanks: /\s/.test(text), head: text.slice(0, 7), keys: Object.keys(packet),
        salt: packet.salt.length, iv: packet.iv.length,
        extra: packet.data.length - new TextEncoder().encode(JSON.stringify(value)).length,
        same: JSON.stringify(again.rows) === JSON.stringify(value), saltKept: again.salt.join() === first.salt.join(),
        extractable: first.key.extractable, wrong, version,
      };
    });
    assert.deepEqual(out, {
      empty: [], saltLength: 16, differ: true, blanks: false, head: '{"v":1,', keys: ['v', 'salt', 'iv', 'data'],
      salt: 16, iv: 12, extra: 16, same: true, saltKept: true, extractable: false, wrong: 'OperationError', version: 'version',
    });
    await s.close();
  });

  test('a packet of 600,000 rounds made elsewhere opens; one of 100,000 does not', async () => {
    const s = await h.open();
    const good = await nodePacket('hasło-kopii-zapasowej', { a: [1, 2] }, 600000);
    const weak = await nodePacket('hasło-kopii-zapasowej', { a: [1, 2] }, 100000);
    const out = await s.page.evaluate(async ([g, w]) => [
      (await Locker.open('hasło-kopii-zapasowej', g)).rows,
      await Locker.open('hasło-kopii-zapasowej', w).then(() => 'opened', (e) => e.name),
    ], [good, weak]);
    assert.deepEqual(out, [{ a: [1, 2] }, 'OperationError']);
    await s.close();
  });
});

describe('Locker.generate', () => {
  test('length is held within 14 and 96, 24 for no number; classes always present; no look-alikes', async () => {
    const s = await h.open();
    const out = await s.page.evaluate(() => {
      const lengths = [10, 500, 'abc', 0, 24.9, '40', undefined, null].map((n) => Locker.generate(n).length);
      const plain = Array.from({ length: 300 }, () => Locker.generate(14, false));
      const all = Array.from({ length: 2000 }, (_, i) => Locker.generate(14 + (i % 83), i % 2 === 0));
      return {
        lengths,
        plainOnlyAlnum: plain.every((p) => /^[A-Za-z0-9]+$/.test(p)),
        lookAlikes: all.filter((p) => /[IOl01]/.test(p)).length,
        classes: all.every((p, i) => /[a-z]/.test(p) && /[A-Z]/.test(p) && /[0-9]/.test(p) && (i % 2 === 1 || /[^A-Za-z0-9]/.test(p))),
        outside: all.filter((p) => /[^A-Za-z0-9!@#$%&*\-_+=]/.test(p)).length,
      };
    });
    assert.deepEqual(out, {
      lengths: [14, 96, 24, 24, 24, 40, 24, 24], plainOnlyAlnum: true, lookAlikes: 0, classes: true, outside: 0,
    });
    await s.close();
  });
});

describe('SystemVault.open', () => {
  test('cases of the stored text', async () => {
    const s = await h.open({ answer: hello });
    const legacy = await nodePacket('stare-hasło', [{ site: 'https://a.example', login: 'ala', password: 'kot' }], 600000);
    const out = await s.page.evaluate(async (legacyText) => {
      const key = await SystemVault.importKey(btoa(String.fromCharCode(...Array.from({ length: 32 }, (_, i) => i * 7 + 1))));
      const notRows = await SystemVault.seal(key, 'opieczętowany-0', { a: 1 });
      const tampered = JSON.parse(await SystemVault.seal(key, 'opieczętowany-0', []));
      tampered.data[tampered.data.length - 1] ^= 1;
      const stored = await SystemVault.seal(key, 'opieczętowany-0', [{ site: 'https://b.example', login: 'b', password: 'c' }]);
      const outcome = (p) => p.then((v) => ({ rows: v.rows, v: JSON.parse(v.raw).v, wrapped: v.wrapped, same: v.raw === v.given }),
        (e) => (typeof e === 'string' ? e : e.message));
      const cases = {};
      const table = [
        ['empty', '', ''],
        ['v2', stored, ''],
        ['legacy', legacyText, 'stare-hasło'],
        ['legacyWrong', legacyText, 'złe-hasło'],
        ['v3', '{"v":3}', ''],
        ['number', '5', ''],
        ['noWrapped', '{"v":2,"wrapped":"","iv":[],"data":[]}', ''],
        ['notRows', notRows, ''],
        ['notJson', '{"v":2,', ''],
        ['wrongTag', JSON.stringify(tampered), ''],
      ];
      for (const [name, raw, pass] of table) {
        cases[name] = await outcome(SystemVault.open(raw, pass).then((v) => ({ ...v, given: raw })));
      }
      return cases;
    }, legacy);
    assert.deepEqual(out.empty, { rows: [], v: 2, wrapped: 'opieczętowany-0', same: false });
    assert.deepEqual(out.v2, { rows: [{ site: 'https://b.example', login: 'b', password: 'c' }], v: 2, wrapped: 'opieczętowany-0', same: true });
    assert.deepEqual(out.legacy, { rows: [{ site: 'https://a.example', login: 'ala', password: 'kot' }], v: 2, wrapped: 'opieczętowany-0', same: false });
    assert.equal(out.legacyWrong, 'Niepoprawne dotychczasowe hasło lub uszkodzone dane.');
    assert.equal(out.v3, 'Nieznany format sejfu');
    assert.equal(out.number, 'Nieznany format sejfu');
    assert.equal(out.noWrapped, 'Brak klucza sejfu');
    assert.equal(out.notRows, 'Uszkodzone dane');
    assert.equal(out.notJson, 'Uszkodzony sejf: zapisany tekst nie jest pakietem JSON.');
    assert.equal(out.wrongTag, 'Uszkodzony sejf: jego dane nie dają się odszyfrować.');
    // Consent is asked only once the old password is proved, and only for a
    // known format: empty, v2, legacy, notRows and wrongTag.
    const asked = s.shell.of('hello_key').map((c) => c.args.wrapped);
    assert.deepEqual(asked, ['', 'opieczętowany-0', '', 'opieczętowany-0', 'opieczętowany-0']);
    assert.deepEqual(Object.keys(await s.page.evaluate(() => ({ ...localStorage }))).filter((k) => k.endsWith('safe')), [], 'nothing stored');
    await s.close();
  });
});
