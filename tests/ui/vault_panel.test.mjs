// The vault panel: unlock, rows, autofill, clipboard, auto-lock, commits,
// the CSV import flow and the window lock.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerQuestions, setup, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const keyText = Buffer.from(Array.from({ length: 32 }, (_, i) => 255 - i)).toString('base64');

// Opens the page with a stand-in consent and the vault panel shown.
//   answer: further answers; hold: a promise hello_key waits for.
async function vaultPage(options = {}) {
  const state = { clipboard: '17', hold: null };
  const s = await h.open({
    ...options,
    answer: async (name, args) => {
      if (name === 'hello_key') {
        if (state.hold) await state.hold;
        if (state.refuse) throw state.refuse;
        return [args.wrapped || 'opieczętowany', keyText];
      }
      if (name === 'device_action' && args.action === 'clipboard') return state.clipboard;
      return options.answer ? options.answer(name, args) : undefined;
    },
  });
  s.state = state;
  await s.page.evaluate(() => {
    // Start-up wires the vault; where it has not, do it here.
    if (!$('#vaultInfo').textContent) {
      setupVault();
      setupCSV();
    }
    $('aside').hidden = false;
    $('#vault').hidden = false;
    navigator.clipboard.writeText = async (text) => { window.__clip = text; };
  });
  answerQuestions(s.page, (text) => (s.onQuestion ? s.onQuestion(text) : true));
  return s;
}

async function unlocked(s) {
  await s.page.click('#unlockVault');
  await s.page.waitForFunction(() => safe !== null || $('#feedback').textContent);
}

// Adds rows straight through commit, as the panel's own writes do.
function seed(page, rows) {
  return page.evaluate((list) => run(() => commit(list)), rows);
}

const label = (page) => page.textContent('#unlockVault');

describe('unlock', () => {
  test('labels follow the stored vault and a chosen file; a first vault is created and stored', async () => {
    const s = await vaultPage();
    const { page } = s;
    assert.equal(await label(page), 'Utwórz z Windows Hello');
    assert.equal(await page.textContent('#vaultInfo'), 'Windows Hello · Tavin');
    assert.equal(await page.isVisible('#master'), false);
    await page.setInputFiles('#csvFile', { name: 'h.csv', mimeType: 'text/csv', buffer: Buffer.from('url,username,password\n') });
    assert.equal(await label(page), 'Windows Hello → sprawdź CSV');
    assert.equal(await page.textContent('#csvNotice'), 'Plik wybrany. Potwierdź dostęp do sejfu.');
    await page.setInputFiles('#csvFile', []);
    assert.equal(await label(page), 'Utwórz z Windows Hello');
    assert.equal(await page.textContent('#csvNotice'), '');

    await unlocked(s);
    const stored = JSON.parse(await page.evaluate(() => store.safe));
    assert.equal(stored.v, 2);
    assert.equal(stored.wrapped, 'opieczętowany');
    assert.equal(await page.isVisible('#opened'), true);
    assert.equal(await page.textContent('#vaultRows'), 'Brak wpisów');
    await page.click('#lockNow');
    assert.equal(await label(page), 'Odblokuj przez Windows Hello');
    assert.equal(await page.isVisible('#opened'), false);
    await s.close();
  });

  test('a legacy vault asks for its old password; Enter unlocks; a damaged or refused vault stays locked', async () => {
    const s = await vaultPage({ storage: { safe: '{"v":1,"salt":[],"iv":[],"data":[]}' } });
    const { page } = s;
    assert.equal(await label(page), 'Przenieś do Windows Hello');
    assert.equal(await page.isVisible('#master'), true);
    assert.equal(await page.textContent('#vaultInfo'), 'Tylko raz podaj stare hasło do przeniesienia wpisów.');
    await page.fill('#master', 'stare');
    await page.press('#master', 'Enter');
    await until(() => page.textContent('#feedback'), { what: 'the failure' });
    assert.equal(await page.textContent('#feedback'), 'Error: Niepoprawne dotychczasowe hasło lub uszkodzone dane.');
    assert.equal(await page.inputValue('#master'), '');
    assert.equal(s.shell.of('hello_key').length, 0, 'no prompt before the old password is proved');

    // A damaged stored text still boots, and unlocking it only reports.
    await page.evaluate(() => { store.safe = '{'; lockVault(); });
    assert.equal(await label(page), 'Odblokuj przez Windows Hello');
    await unlocked(s);
    assert.match(await page.textContent('#feedback'), /^Error: /);
    assert.equal(await page.evaluate(() => store.safe), '{');

    await page.evaluate(() => { localStorage.removeItem('safe'); lockVault(); });
    s.state.refuse = 'Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.';
    await unlocked(s);
    assert.equal(await page.textContent('#feedback'), s.state.refuse);
    assert.equal(await page.evaluate(() => store.safe), null, 'a refused first vault stores nothing');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a blur while the consent prompt waits does not lock; a later one does, unless lockBlur is off', async () => {
    const s = await vaultPage();
    const { page } = s;
    let release;
    s.state.hold = new Promise((resolve) => { release = resolve; });
    await page.click('#unlockVault');
    await until(() => s.shell.of('hello_key').length, { what: 'the prompt' });
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    release();
    await page.waitForFunction(() => safe !== null);
    assert.notEqual(await page.evaluate(() => store.safe), null, 'the first vault was stored');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await page.evaluate(() => safe), null);
    s.state.hold = null;
    await page.evaluate(() => { store.lockBlur = '0'; });
    await unlocked(s);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await page.evaluate(() => safe !== null), true);
    await s.close();
  });
});

describe('open view', () => {
  test('the site field and "Bieżąca witryna" take the current tab origin; the wizard moves on; hiding the page locks', async () => {
    const s = await vaultPage();
    const { page } = s;
    await page.evaluate(() => {
      current = { id: 4, live: true, private: false, url: 'https://sklep.example:8443/koszyk?x=1' };
      $('#wizard').show();
      $('#forwardStep').textContent = 'Pomiń na razie →';
    });
    await unlocked(s);
    assert.equal(await page.inputValue('#site'), 'https://sklep.example:8443');
    assert.equal(await page.textContent('#forwardStep'), 'Dalej →');
    await page.evaluate(() => $('#wizard').close());
    await seed(page, [
      { site: 'https://sklep.example:8443', login: 'a', password: '1' },
      { site: 'https://sklep.example', login: 'b', password: '2' },
    ]);
    await page.click('#siteFilter');
    assert.equal(await page.inputValue('#filter'), 'https://sklep.example:8443');
    assert.equal(await page.locator('#vaultRows .vaultRow').count(), 1);
    await page.evaluate(() => {
      current = { id: 5, live: false, private: false, url: '' };
      $('#siteFilter').click();
    });
    assert.equal(await page.inputValue('#filter'), '');
    assert.equal(await page.locator('#vaultRows .vaultRow').count(), 2);

    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await page.evaluate(() => safe), null);
    await page.evaluate(() => { Object.defineProperty(crypto, 'subtle', { value: undefined, configurable: true }); });
    await page.click('#unlockVault');
    assert.equal(await page.textContent('#feedback'), 'Web Crypto jest niedostępne. Sejf pozostaje zamknięty.');
    assert.equal(await page.evaluate(() => safe), null);
    await s.close();
  });
});

describe('page loads', () => {
  test('a load in the current tab locks an open vault but leaves an unlock waiting for consent alone', async () => {
    const s = await vaultPage();
    const { page } = s;
    await page.evaluate(() => {
      const tab = { id: 9, live: true, private: false, url: 'https://a.example/', group: $('#group').value };
      tabs = [tab];
      current = tab;
    });
    let release;
    s.state.hold = new Promise((resolve) => { release = resolve; });
    await page.click('#unlockVault');
    await until(() => s.shell.of('hello_key').length, { what: 'the prompt' });
    await s.shell.emit('location', [9, 'https://a.example/next']);
    await page.evaluate(() => queue);
    release();
    await page.waitForFunction(() => safe !== null);
    await s.shell.emit('location', [9, 'https://a.example/other']);
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => safe), null);
    await s.close();
  });
});

describe('rows', () => {
  test('add trims the login and stores the origin; replace asks and moves the row to the top; delete asks', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    const messages = [];
    s.onQuestion = (text) => { messages.push(text); return !s.answerNo; };
    const put = async (site, login, secret) => {
      await page.fill('#site', site);
      await page.fill('#login', login);
      await page.fill('#secret', secret);
      await page.click('#put');
      await page.evaluate(() => queue);
    };
    await put('example.org/x', ' a ', 'pierwsze');
    await put('https://b.example', 'b', 'drugie');
    assert.deepEqual(await page.evaluate(() => safe.rows), [
      { site: 'https://b.example', login: 'b', password: 'drugie' },
      { site: 'https://example.org', login: 'a', password: 'pierwsze' },
    ]);
    assert.equal(await page.inputValue('#secret'), '');
    assert.equal(await page.textContent('#feedback'), 'Zapisano w sejfie.');

    s.answerNo = true;
    await put('example.org', 'a', 'nowe');
    assert.equal(await page.evaluate(() => safe.rows[1].password), 'pierwsze', 'cancelled replace keeps the old password');
    s.answerNo = false;
    await put('example.org', 'a', 'nowe');
    assert.deepEqual(await page.evaluate(() => safe.rows.map((r) => r.password)), ['nowe', 'drugie']);
    assert.deepEqual(messages, ['Zastąpić poprzednie hasło?', 'Zastąpić poprzednie hasło?']);

    for (const [site, login, secret, text] of [
      ['http://', 'x', 'y', 'Podaj poprawny adres strony.'],
      ['https://u:p@a.example', 'x', 'y', 'Podaj poprawny adres strony.'],
      ['a.example', '  ', 'y', 'Wpisz login i hasło.'],
      ['a.example', 'x', '', 'Wpisz login i hasło.'],
    ]) {
      await put(site, login, secret);
      assert.equal(await page.textContent('#feedback'), text, site);
    }

    const stored = await page.evaluate(() => store.safe);
    await page.click('.vaultRow button:text("Usuń")');
    await page.evaluate(() => queue);
    assert.equal(messages.at(-1), 'Usunąć ten wpis?');
    assert.deepEqual(await page.evaluate(() => safe.rows.map((r) => r.login)), ['b']);
    assert.notEqual(await page.evaluate(() => store.safe), stored);
    await s.close();
  });

  test('85 rows show 40, 80, 85; the filter, reused passwords and statistics', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    const rows = Array.from({ length: 85 }, (_, i) => ({ site: `https://s${i}.example`, login: 'u' + i, password: i < 3 ? 'same' : 'p' + i }));
    await seed(page, rows);
    const count = () => page.locator('#vaultRows .vaultRow').count();
    assert.equal(await count(), 40);
    await page.click('#vaultRows .more');
    assert.equal(await count(), 80);
    await page.click('#vaultRows .more');
    assert.equal(await count(), 85);
    assert.equal(await page.locator('#vaultRows .more').count(), 0);
    assert.equal(await page.textContent('#vaultStats'), 'Wpisy: 85 · z powtórzonym hasłem: 3');
    await page.fill('#filter', 'S1');
    assert.equal(await count(), 11);
    await page.fill('#filter', '');
    await page.check('#reusedOnly');
    assert.deepEqual(await page.locator('#vaultRows .vaultRow > span').allTextContents(),
      ['https://s0.example · u0', 'https://s1.example · u1', 'https://s2.example · u2']);
    await page.fill('#filter', 'nic takiego');
    assert.equal(await page.textContent('#vaultRows'), 'Brak wpisów');
    await s.close();
  });

  test('"Wypełnij" only for a live, non-private https tab of exactly the row origin', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    await seed(page, [{ site: 'https://bank.example', login: 'ja', password: 'tajne' }]);
    const cases = [
      [{ live: true, private: false, url: 'https://bank.example/login' }, true],
      [{ live: true, private: false, url: 'http://bank.example/login' }, false],
      [{ live: true, private: false, url: 'https://bank.example:8443/' }, false],
      [{ live: true, private: false, url: 'https://www.bank.example/' }, false],
      [{ live: true, private: true, url: 'https://bank.example/' }, false],
      [{ live: false, private: false, url: 'https://bank.example/' }, false],
    ];
    for (const [tab, shown] of cases) {
      const has = await page.evaluate((t) => {
        current = { id: 3, ...t };
        entries();
        return [...document.querySelectorAll('.vaultRow button')].some((b) => b.textContent === 'Wypełnij');
      }, tab);
      assert.equal(has, shown, JSON.stringify(tab));
    }
    await page.evaluate(() => { current = { id: 3, live: true, private: false, url: 'https://bank.example/login' }; entries(); });
    let asked = '';
    s.onQuestion = (text) => { asked = text; return true; };
    s.shell.calls.length = 0;
    await page.click('.vaultRow button:text("Wypełnij")');
    await page.evaluate(() => queue);
    // The page view steps aside for the question and comes back after the fill.
    assert.deepEqual(s.shell.of('control').map((c) => c.args.op).filter((op) => op !== 'resize'), ['hide', 'focus', 'fill', 'show']);
    assert.equal(asked, 'Przekazać login i hasło do widocznego formularza na https://bank.example?');
    const fill = s.shell.of('control', 'fill');
    assert.equal(fill.length, 1);
    assert.equal(fill[0].args.id, 3);
    assert.deepEqual(JSON.parse(fill[0].args.url), ['https://bank.example', 'ja', 'tajne']);
    assert.equal(await page.textContent('#feedback'), 'Sprawdź formularz. Zavo nie wysyła go automatycznie.');
    await s.close();
  });

  test('private notes are added, shown on demand and deleted after asking', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    await page.fill('#hiddenTitle', '  PIN  ');
    await page.fill('#hiddenBody', '1234\n5678');
    await page.click('#hiddenAdd');
    await page.evaluate(() => queue);
    assert.deepEqual(await page.evaluate(() => safe.rows), [{ site: 'zavo:private', kind: 'private', login: 'PIN', password: '1234\n5678' }]);
    assert.equal(await page.textContent('#vaultStats'), 'Wpisy: 0 · z powtórzonym hasłem: 0');
    assert.equal(await page.isVisible('#hiddenRows pre'), false);
    await page.click('#hiddenRows button:text("PIN")');
    assert.equal(await page.textContent('#hiddenRows pre'), '1234\n5678');
    await page.click('#hiddenRows button:text("×")');
    await page.evaluate(() => queue);
    assert.deepEqual(await page.evaluate(() => safe.rows), []);
    await page.fill('#hiddenTitle', 'x');
    await page.click('#lockNow');
    assert.equal(await page.inputValue('#hiddenTitle'), '');
    await s.close();
  });

  test('generate fills the password field from the length and the symbols box', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    assert.equal(await page.inputValue('#passLength'), '24');
    assert.equal(await page.isChecked('#symbols'), true);
    await page.click('#generate');
    assert.equal((await page.inputValue('#secret')).length, 24);
    await page.fill('#passLength', '5');
    await page.uncheck('#symbols');
    await page.click('#generate');
    assert.match(await page.inputValue('#secret'), /^[A-Za-z0-9]{14}$/);
    assert.equal(await page.textContent('#feedback'), 'Wygenerowano hasło. Zapisz je, aby móc je skopiować.');
    await s.close();
  });
});

describe('commit', () => {
  test('a stale stored vault locks; a lock during a write drops it; a full storage keeps the vault', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    await page.evaluate(() => { store.safe = store.safe.replace('"v":2', '"v":2 '); });
    const changed = await page.evaluate(() => store.safe);
    await seed(page, [{ site: 'https://a.example', login: 'a', password: 'b' }]);
    assert.equal(await page.textContent('#message'), 'Error: Sejf zmieniono. Odblokuj ponownie.');
    assert.equal(await page.evaluate(() => safe), null);
    assert.equal(await page.evaluate(() => store.safe), changed);

    await unlocked(s);
    const before = await page.evaluate(() => store.safe);
    await page.evaluate(async () => {
      const write = run(() => commit([{ site: 'https://a.example', login: 'a', password: 'b' }]));
      lockVault();
      await write;
    });
    assert.equal(await page.evaluate(() => store.safe), before);

    await unlocked(s);
    const full = await page.evaluate(async () => {
      const original = Storage.prototype.setItem;
      Storage.prototype.setItem = function () { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
      try {
        await run(() => commit([{ site: 'https://a.example', login: 'a', password: 'b' }]));
      } finally {
        Storage.prototype.setItem = original;
      }
      return [$('#message').textContent, safe.rows.length];
    });
    assert.deepEqual(full, ['QuotaExceededError: The quota has been exceeded.', 0]);
    assert.equal(await page.evaluate(() => store.safe), before);
    await s.close();
  });
});

describe('auto-lock', () => {
  for (const minutes of [1, 3, 5]) {
    test(`${minutes} min without activity inside the section; activity outside does not count`, async () => {
      const s = await vaultPage({ clock: true, storage: { timeout: String(minutes) } });
      const { page } = s;
      await unlocked(s);
      const open = () => page.evaluate(() => safe !== null);
      await page.clock.runFor(minutes * 60000 - 2000);
      await page.click('#filter');
      await page.clock.runFor(minutes * 60000 - 2000);
      assert.equal(await open(), true, 'a press inside re-arms');
      await page.mouse.click(5, 400);
      await page.keyboard.press('a');
      await page.clock.runFor(2500);
      assert.equal(await open(), false);
      await s.close();
    });
  }
});

describe('clipboard', () => {
  test('a password is cleared with its own sequence after 30 s; without one nothing is promised', async () => {
    const s = await vaultPage({ clock: true });
    const { page } = s;
    await unlocked(s);
    await seed(page, [{ site: 'https://a.example', login: 'ala', password: 'tajne' }]);
    await page.click('.vaultRow button:text("Kopiuj hasło")');
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => window.__clip), 'tajne');
    assert.equal(await page.textContent('#feedback'), 'Hasło w schowku. Próba wyczyszczenia za 30 s, jeśli zawartość się nie zmieni.');
    await page.evaluate(() => lockVault());
    await page.clock.runFor(29000);
    assert.equal(s.shell.of('clear_clip').length, 0);
    await page.clock.runFor(1100);
    await until(() => s.shell.of('clear_clip').length, { what: 'clear_clip' });
    assert.deepEqual(s.shell.of('clear_clip').map((c) => c.args), [{ sequence: 17 }]);

    s.state.clipboard = '0';
    await unlocked(s);
    await page.click('.vaultRow button:text("Kopiuj hasło")');
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#feedback'), 'Hasło w schowku. Zavo nie wyczyści go automatycznie.');
    await page.click('.vaultRow button:text("Kopiuj login")');
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => window.__clip), 'ala');
    assert.equal(await page.textContent('#feedback'), 'Skopiowano login.');
    await page.clock.runFor(60000);
    assert.equal(s.shell.of('clear_clip').length, 1);
    await s.close();
  });
});

describe('CSV import', () => {
  const header = 'url,username,password\n';

  test('a file chosen before the unlock is previewed, saved once, and locks drop a pending plan', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    await seed(page, [{ site: 'https://known.example', login: 'k', password: 'stare' }]);
    await page.click('#lockNow');
    const text = header + [
      'https://new.example/login,ala,1', 'https://new.example,ala,1', 'https://known.example,k,inne',
      'ftp://x.example,a,b', 'https://two.example,b,1', 'https://two.example,b,2',
    ].join('\n');
    const choose = () => page.setInputFiles('#csvFile', { name: 'hasla.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
    await choose();
    await unlocked(s);
    await page.waitForFunction(() => !$('#csvReview').hidden || $('#feedback').textContent);
    assert.equal(await page.textContent('#csvSummary'), 'Nowe wpisy: 1 · duplikaty: 1 · konflikty: 3 · nieprawidłowe: 1');
    assert.equal(await page.inputValue('#csvFile'), '');

    // A lock drops the plan; the next unlock shows no review.
    await page.click('#lockNow');
    await unlocked(s);
    assert.equal(await page.isVisible('#csvReview'), false);

    await page.click('#lockNow');
    await choose();
    await unlocked(s);
    await page.waitForFunction(() => !$('#csvReview').hidden);
    await page.click('#csvSave');
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#feedback'), 'Dodano wpisów: 1. Sprawdź logowanie, a potem usuń jawny plik CSV.');
    assert.deepEqual(await page.evaluate(() => safe.rows.map((r) => r.site + ' ' + r.login + ' ' + r.password)),
      ['https://known.example k stare', 'https://new.example ala 1']);
    assert.equal(await page.isVisible('#csvReview'), false);

    // Cancel, a file with nothing new, and a vault changed under the plan.
    const preview = (body) => page.evaluate(async (t) => {
      await previewCSV(new File([t], 'x.csv'), revision);
      return [$('#csvSummary').textContent, $('#csvReview').hidden, $('#csvSave').disabled];
    }, body);
    assert.deepEqual(await preview(header + 'https://new.example,ala,1\n'), ['Nowe wpisy: 0 · duplikaty: 1 · konflikty: 0 · nieprawidłowe: 0', false, true]);
    await page.click('#csvCancel');
    assert.equal(await page.textContent('#feedback'), 'Anulowano. Wpisy pozostały bez zmian.');
    await preview(header + 'https://third.example,c,1\n');
    await page.evaluate(() => { vaultRaw = vaultRaw + ' '; });
    await page.click('#csvSave');
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#feedback'), 'Sejf się zmienił. Wybierz CSV ponownie.');
    assert.equal(await page.evaluate(() => safe.rows.length), 2);
    await s.close();
  });

  test('"Importuj CSV" locks before the file chooser opens', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    const chooser = page.waitForEvent('filechooser');
    await page.click('#csvImport');
    await chooser;
    assert.equal(await page.evaluate(() => safe), null);
    assert.equal(await page.isVisible('#locked'), true);
    await s.close();
  });

  test('refused files and their texts, the vault unchanged', async () => {
    const s = await vaultPage();
    const { page } = s;
    await unlocked(s);
    await seed(page, [{ site: 'https://a.example', login: 'a', password: 'b' }]);
    const rows = (n) => header + Array.from({ length: n }, (_, i) => `https://h${i}.example,u,p`).join('\n');
    const win1250 = Buffer.concat([Buffer.from(header + 'https://a.example,'), Buffer.from([0xb3, 0xf3, 0xbf]), Buffer.from(',p\n')]);
    const cases = [
      ['over 8 MiB', { size: 8388609 }, 'Limit pliku to 8 MB.'],
      ['Windows-1250', { bytes: [...win1250] }, 'Nieobsługiwane kodowanie. Wybierz CSV UTF-8.'],
      ['UTF-16LE without its mark', { bytes: [0xff, 0xfe, 0x00, 0xd8] }, 'Nieobsługiwane kodowanie. Wybierz CSV UTF-8.'],
      ['101 columns', { text: Array(101).fill('x').join(',') + '\n' }, 'Zbyt wiele kolumn w pliku.'],
      ['text after a closing quote', { text: header + '"x"y,a,b\n' }, 'Nieprawidłowe cudzysłowy w CSV.'],
      ['unclosed quote', { text: header + 'https://a.example,"a,b\n' }, 'Niedomknięty cudzysłów w CSV.'],
      ['wrong columns', { text: 'site,user,pass\nhttps://a.example,a,b\n' }, 'Brak kolumn url, username lub password. Wybierz eksport haseł CSV.'],
      ['10,001 rows', { text: rows(10001) }, 'Maksymalnie 10 000 wierszy w jednym imporcie.'],
      ['blank lines only', { text: '\n  \r\n\t\n' }, 'Pusty plik.'],
      ['nothing', { text: '' }, 'Pusty plik.'],
    ];
    const before = await page.evaluate(() => store.safe);
    for (const [name, body, text] of cases) {
      const out = await page.evaluate(async (b) => {
        const file = b.size ? new File([new Uint8Array(b.size)], 'big.csv')
          : new File([b.bytes ? new Uint8Array(b.bytes) : b.text], 'x.csv');
        await previewCSV(file, revision);
        return [$('#feedback').textContent, $('#csvReview').hidden, csvPending];
      }, body);
      assert.deepEqual(out, [text, true, null], name);
    }
    assert.equal(await page.evaluate(() => store.safe), before);
    await s.close();
  });

  test('parser and planner cases', async () => {
    const s = await h.open();
    const { page } = s;
    const plan = (text, existing = []) => page.evaluate(([t, e]) => {
      try {
        return PasswordCSV.plan(t, e);
      } catch (error) {
        return error.message;
      }
    }, [text, existing]);
    const row = (site, login, password) => ({ site, login, password });

    // Delimiter, header aliases, a mark and leading blank lines.
    assert.deepEqual(await plan('\uFEFF \n\r\nName;URL;User_Name;Password\nBank;https://bank.example/x;ja;p,1\n'),
      { rows: [row('https://bank.example', 'ja', 'p,1')], invalid: 0, duplicates: 0, conflicts: 0 });
    assert.deepEqual(await plan('Witryna\tNazwa użytkownika\tHasło\r\nhttps://a.example\t\tx\r\n'),
      { rows: [row('https://a.example', '', 'x')], invalid: 0, duplicates: 0, conflicts: 0 });
    // Quoted comma, line break and doubled quote; untrimmed values.
    assert.deepEqual((await plan('url,username,password\nhttps://a.example," a ","x,\n""y"""')).rows,
      [row('https://a.example', ' a ', 'x,\n"y"')]);
    // Invalid rows: scheme, user name, empty password, column count, shell hosts.
    assert.deepEqual(await plan('url,username,password\n' + [
      'ftp://a.example,a,b', 'https://u@a.example,a,b', 'https://a.example,a,', 'https://a.example,a',
      'https://zavo.localhost.,a,b', 'https://ipc.zavo.localhost,a,b', 'https://files.zavo.localhost/x,a,b',
      'not a url,a,b', 'https://' + 'a'.repeat(8200) + '.example,a,b', 'https://ok.zavo.localhost,a,b',
    ].join('\n')), { rows: [row('https://ok.zavo.localhost', 'a', 'b')], invalid: 9, duplicates: 0, conflicts: 0 });
    // 1, 2 and 3 occurrences, and a conflict with the vault.
    const h2 = 'url,username,password\n';
    assert.deepEqual(await plan(h2 + 'https://a.example,x,1\nhttps://a.example,x,1'), { rows: [row('https://a.example', 'x', '1')], invalid: 0, duplicates: 1, conflicts: 0 });
    assert.deepEqual(await plan(h2 + 'https://a.example,x,1\nhttps://a.example,x,2'), { rows: [], invalid: 0, duplicates: 0, conflicts: 2 });
    assert.deepEqual(await plan(h2 + 'https://a.example,x,1\nhttps://a.example,x,2\nhttps://a.example,x,1'), { rows: [], invalid: 0, duplicates: 0, conflicts: 3 });
    assert.deepEqual(await plan(h2 + 'https://a.example,x,nowe\nhttps://a.example,X,1', [row('https://a.example', 'x', 'stare')]),
      { rows: [row('https://a.example', 'X', '1')], invalid: 0, duplicates: 0, conflicts: 1 });
    // Exactly 10,000 rows; a last row without a line end.
    const many = h2 + Array.from({ length: 10000 }, (_, i) => `https://h${i}.example,u,p`).join('\n');
    assert.equal((await plan(many)).rows.length, 10000);
    assert.equal(await plan(h2 + '"x"y'), 'Nieprawidłowe cudzysłowy w CSV.');

    // UTF-16LE with its mark and Windows line ends reads like its UTF-8 twin.
    const twin = 'url,username,password\r\nhttps://zażółć.example,łoś,gęś\r\n';
    const utf16 = [0xff, 0xfe, ...Buffer.from(twin, 'utf16le')];
    const out = await page.evaluate(async ([bytes, text]) => [
      PasswordCSV.plan(decodeCSV(new Uint8Array(bytes)), []),
      PasswordCSV.plan(decodeCSV(new TextEncoder().encode('\uFEFF' + text)), []),
    ], [utf16, twin]);
    assert.deepEqual(out[0], out[1]);
    assert.deepEqual(out[0].rows, [row(new URL('https://zażółć.example').origin, 'łoś', 'gęś')]);
    await s.close();
  });
});

describe('window lock', () => {
  async function lockPage(answer) {
    const s = await vaultPage({ answer });
    await s.page.evaluate(() => {
      tabs = [
        { id: 1, live: true, private: false, url: 'https://a.example/' },
        { id: 2, live: true, private: false, url: 'https://b.example/', pip: true },
        { id: 3, live: false, private: false, url: 'https://c.example/', pip: true },
      ];
      current = tabs[0];
      window.__opened = [];
      newTab = async (url, group, priv) => { window.__opened.push([url, group, priv]); };
    });
    await s.page.evaluate(() => queue);
    s.shell.calls.length = 0;
    return s;
  }
  // Rectangle updates follow every layout change and say nothing here.
  const sent = (s) => s.shell.calls.filter((c) => (c.name === 'control' && c.args.op !== 'resize') || c.name === 'device_action' || c.name === 'hello_key')
    .map((c) => c.name === 'control' ? c.args.op + ':' + c.args.id : c.args.action ?? c.name);

  test('locks once in order, refuses Escape, shows a refusal until a confirmed unlock, then reopens in order', async () => {
    const s = await lockPage();
    const { page } = s;
    await unlocked(s);
    await page.evaluate(() => run(() => side('vault')));
    assert.equal(await page.evaluate(() => !$('aside').hidden && safe === null), true);
    await unlocked(s);
    s.shell.calls.length = 0;
    await page.evaluate(() => run(lockWindow));
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => safe), null, 'the vault was locked');
    assert.equal(await page.evaluate(() => $('aside').hidden), true, 'the side panel was closed');
    // Nothing opens a panel while locked.
    await page.evaluate(() => run(() => side('vault')));
    assert.equal(await page.evaluate(() => $('aside').hidden), true);
    assert.deepEqual(sent(s), ['pip-close:2', 'hide:1', 'extras_hide', 'focus:1']);
    assert.equal(await page.evaluate(() => tabs[1].pip), false);
    assert.equal(await page.evaluate(() => [lockedUI, $('#appLock').open]).then(String), 'true,true');
    await page.evaluate(() => run(lockWindow));
    await page.evaluate(() => queue);
    assert.equal(sent(s).length, 4, 'a second lock, or a panel asked for, adds no calls');

    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    // A close forced by repeated presses comes a task later and is undone.
    const shown = await page.evaluate(() => new Promise((resolve) =>
      requestAnimationFrame(() => requestAnimationFrame(() => resolve($('#appLock').open)))));
    assert.equal(shown, true);

    s.state.refuse = 'Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.';
    await page.evaluate(() => run(unlockWindow));
    await page.evaluate(() => queue);
    assert.equal(await page.textContent('#lockedInfo'), s.state.refuse);
    assert.equal(await page.evaluate(() => lockedUI), true);

    s.state.refuse = null;
    s.shell.calls.length = 0;
    await page.evaluate(() => { pendingUrl = 'https://pierwszy.example/'; pendingUrl = 'https://ostatni.example/'; });
    await page.evaluate(() => run(unlockWindow));
    await page.evaluate(() => queue);
    assert.deepEqual(s.shell.of('hello_key').map((c) => c.args), [{ profile: 0, wrapped: '' }]);
    assert.deepEqual(sent(s), ['hello_key', 'extras_show', 'show:1']);
    assert.ok(!sent(s).some((x) => x.startsWith('pip')), 'picture-in-picture is not restored');
    assert.deepEqual(await page.evaluate(() => [lockedUI, $('#appLock').open, pendingUrl, window.__opened]),
      [false, false, '', [['https://ostatni.example/', await page.inputValue('#group'), false]]]);
    // The refusal text stays until the page reloads.
    assert.equal(await page.textContent('#lockedInfo'), 'Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.');
    await s.close();
  });

  test('a refused hide keeps the window locked, says so, and the other steps still run', async () => {
    const s = await lockPage((name, args) => { if (args.op === 'hide') throw 'Brak widoku strony'; });
    const { page } = s;
    await page.evaluate(() => run(lockWindow));
    await page.evaluate(() => queue);
    assert.equal(await page.evaluate(() => [lockedUI, $('#appLock').open]).then(String), 'true,true');
    assert.equal(await page.textContent('#lockedInfo'), 'Brak widoku strony');
    assert.deepEqual(sent(s), ['pip-close:2', 'hide:1', 'extras_hide', 'focus:1']);
    await s.close();
  });
});
