// Profile copy and restore, the folder sync of bookmarks, the wallpaper and
// the layout order. Packets are read and written here with Node's crypto.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { answerQuestions, recordImages, setup, storage, until } from './harness.mjs';
import { openPacket, openWith, packetStandIns, sealPacket } from './fixtures/packets.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const phrase = 'czternascie-zn';  // exactly 14 characters

function open(options = {}) {
  return h.open({ ...options, route: (page) => page.addInitScript(packetStandIns) });
}

// Runs a queued action as its button would and waits for the queue.
async function press(page, id) {
  await page.evaluate((name) => { document.getElementById(name).click(); return queue; }, id);
  await page.evaluate(() => queue);
}

const shown = (page) => page.evaluate(() => ($('#message').hidden ? '' : $('#message').textContent));


async function chooseFile(page, selector, name, text) {
  await page.setInputFiles(selector, { name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
}

describe('profile copy', () => {
  test('named by the UTC date, carrying only the listed keys, with a new salt and iv each time', async () => {
    const s = await open({
      timezone: 'Europe/Warsaw',
      clock: { time: new Date('2025-03-01T23:30:00Z') },
      storage: {
        zavoProfiles: '[{"id":0,"name":"Tavin"},{"id":4,"name":"Ola"}]', zavoActive: '4',
        'zavo.4.marks': '[]', 'zavo.4.folders': '["Ogólne","Fizyka",7]', 'zavo.4.note.Fizyka': 'wzory',
        'zavo.4.note.Stare': 'bez folderu', 'zavo.4.safe': '{"v":2}', 'zavo.4.startupLock': '1', 'zavo.4.erase': '1',
        'zavo.4.timeout': '5', 'zavo.4.ready': '2', 'zavo.4.wallpaper': '', 'zavo.4.dialFolders': 'x',
        'zavo.4.permissions': '{}', 'zavo.4.hub': '0', 'zavo.4.focusBlock': '1', marks: '[{"url":"https://tavin.example/"}]',
      },
    });
    const { page } = s;
    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await page.evaluate(() => { $('#backupPass').value = 'trzynascie-zn'; });
    await press(page, 'backupSave');
    assert.equal(await shown(page), 'Error: Użyj minimum 14 znaków.');
    assert.equal(await page.inputValue('#backupPass'), '');
    for (let i = 0; i < 2; i++) {
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'backupSave');
      assert.equal(await page.inputValue('#backupPass'), '');
    }
    await until(() => downloads.length === 2, { what: 'two copies' });
    assert.deepEqual(downloads.map((d) => d.suggestedFilename()), ['Zavo-2025-03-01.zavo', 'Zavo-2025-03-01.zavo']);
    const texts = await Promise.all(downloads.map(async (d) => readFile(await d.path(), 'utf8')));
    const [first, second] = texts.map((text) => openPacket(phrase, text));
    assert.deepEqual(first.value, second.value);
    assert.notDeepEqual(first.salt, second.salt);
    assert.notDeepEqual(first.iv, second.iv);
    const { version, profile, fields } = first.value;
    assert.deepEqual([version, profile], [3, 'Ola']);
    assert.deepEqual(Object.keys(first.value), ['version', 'profile', 'fields']);
    const keys = Object.keys(fields);
    for (const out of ['safe', 'startupLock', 'erase', 'timeout', 'ready', 'permissions', 'note.Stare', 'resume', 'glass']) {
      assert.ok(!keys.includes(out), out);
    }
    assert.equal(fields['note.Fizyka'], 'wzory');
    assert.equal(fields.marks, '[]');
    assert.equal(fields.wallpaper, '');
    assert.equal(fields.dialFolders, 'x');
    // Listed order: the named keys, then the switches, then the notes.
    assert.deepEqual(keys.slice(0, 3), ['marks', 'engine', 'theme']);
    assert.deepEqual(keys.slice(keys.indexOf('dialFolders'), keys.indexOf('dialFolders') + 2), ['dialFolders', 'hub']);
    assert.ok(keys.indexOf('hub') < keys.indexOf('focusBlock'));
    assert.equal(keys.at(-1), 'note.Fizyka');
    await s.close();
  });

  test('with passwords: refused while locked, silent when a lock overtakes it, rows carried otherwise', async () => {
    // No lock when the window loses the focus: only the test locks here.
    const s = await open({ storage: { lockBlur: '0' } });
    const { page } = s;
    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await page.evaluate((p) => {
      $('#portablePass').value = p;
      safe = null;
      revision = 1;
      return run(() => makeBackup(true));
    }, phrase);
    assert.equal(await shown(page), 'Error: Odblokuj sejf');
    // A lock during the key derivation: nothing saved, nothing said.
    await page.evaluate(async (p) => {
      safe = { rows: [{ site: 'https://a.example', login: 'a', password: 'p' }] };
      $('#portablePass').value = p;
      toast('');
      const derive = Locker.open;
      Locker.open = async (...args) => {
        const opened = await derive(...args);
        revision++;
        return opened;
      };
      await run(() => makeBackup(true));
      Locker.open = derive;
    }, phrase);
    assert.equal(await shown(page), '');
    await page.evaluate((p) => { $('#portablePass').value = p; return run(() => makeBackup(true)); }, phrase);
    await until(() => downloads.length > 0, { what: 'the copy' });
    assert.equal(downloads.length, 1);
    const copy = openPacket(phrase, await readFile(await downloads[0].path(), 'utf8'));
    assert.deepEqual(copy.value.secrets, [{ site: 'https://a.example', login: 'a', password: 'p' }]);
    assert.equal(await page.inputValue('#portablePass'), '');
    await s.close();
  });
});

describe('restore', () => {
  const payload = (extra = '') => `{"version":3,"profile":"Bardzo długa nazwa profilu","fields":{"marks":"[]",` +
    `"theme":"Jasny","note.Fizyka":"wzory","unknown":"u","hub":5,"__proto__":"x","safe":"{}","wallpaper":"url(\\"x\\")"}${extra}}`;
  const sealText = (text) => sealPacket(phrase, JSON.parse(text));

  test('twice gives two new profiles; only listed string fields are written; the active profile stays', async () => {
    const s = await open();
    const { page } = s;
    const asked = answerQuestions(page);
    const copy = sealText(payload());
    for (let i = 0; i < 2; i++) {
      await chooseFile(page, '#backupFile', 'Zavo-2025-03-01.zavo', copy);
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'backupLoad');
      assert.equal(await shown(page), 'Odtworzono profil. Wybierz go w menu konta.');
    }
    assert.deepEqual(asked, ['Utworzyć nowy profil z kopii?', 'Utworzyć nowy profil z kopii?']);
    const stored = await storage(page);
    assert.deepEqual(JSON.parse(stored.zavoProfiles), [{ id: 0, name: 'Tavin' },
      { id: 1, name: 'Bardzo długa naz · kopia 1' }, { id: 2, name: 'Bardzo długa naz · kopia 2' }]);
    const restored = Object.fromEntries(Object.entries(stored).filter(([key]) => key.startsWith('zavo.1.')));
    assert.deepEqual(restored, { 'zavo.1.marks': '[]', 'zavo.1.theme': 'Jasny', 'zavo.1.note.Fizyka': 'wzory',
      'zavo.1.wallpaper': 'url("x")' });
    assert.equal(stored['zavo.2.theme'], 'Jasny');
    assert.equal(await page.evaluate(() => owner.id), 0);
    assert.equal(await page.$$eval('#profiles button', (list) => list.length), 3);
    await s.close();
  });

  test('a copy\'s values are kept only where the settings could have stored them', async () => {
    const long = 'W'.repeat(400);
    const links = [
      { name: 'Dobry', url: 'https://good.example/a', folder: 'Nauka' },
      { name: 'Bez schematu', url: 'good.example' },
      { name: 'Skrypt', url: 'javascript:alert(1)' },
      { name: 'Powłoka', url: 'https://zavo.localhost/' },
      { name: 'Hasło', url: 'https://ala:tajne@h.example/' },
      { name: 7, url: 'https://number.example/' },
      { name: 'Bardzo długa nazwa skrótu ponad limit', url: 'http://plain.example' },
      ...Array.from({ length: 12 }, (_, i) => ({ name: 'n' + i, url: `https://n${i}.example/` })),
    ];
    // [key, value in the copy, value in the new profile (undefined: left out)]
    const table = [
      ['work', '-5', undefined], ['work', '45', '45'], ['pause', '1e9', undefined], ['engine', 'Evil', undefined],
      ['theme', 'Jasny', 'Jasny'], ['delay', '30', '30'], ['clockStyle', 'huge', undefined],
      ['avatar', long, undefined], ['avatar', 'ŻÓŁ', 'ŻÓŁ'], ['shine', '400', undefined], ['shine', '12', '12'],
      ['opacity', '-5', undefined], ['hue', '-180', '-180'], ['fromTime', '25:00', undefined], ['toTime', '16:30', '16:30'],
      ['university', 'javascript:alert(1)', undefined], ['timetable', 'https://plan.example/', 'https://plan.example/'],
      ['favicons', '1', '1'], ['hub', 'tak', undefined], ['city', long, long], ['memo', long, long],
      ['links', '{"nie":"lista"}', undefined],
      ['marks', JSON.stringify([{ url: 'HTTPS://A.example', title: 'A', group: 'Praca' }, { url: 'https://zavo.localhost/', title: 'Z' },
        { url: 'javascript:alert(1)' }, 'tekst']), JSON.stringify([{ url: 'https://a.example/', title: 'A', group: 'Praca' }])],
      ['later', '5', undefined],
      ['links', JSON.stringify(links), JSON.stringify([
        { name: 'Dobry', url: 'https://good.example/a', folder: 'Nauka' },
        { name: 'Bardzo długa nazwa', url: 'http://plain.example/' },
        ...Array.from({ length: 8 }, (_, i) => ({ name: 'n' + i, url: `https://n${i}.example/` })),
      ])],
    ];
    const s = await open();
    const { page } = s;
    answerQuestions(page);
    for (const [index, [key, value, expected]] of table.entries()) {
      const copy = sealPacket(phrase, { version: 3, profile: 'Kopia', fields: { [key]: value } });
      await chooseFile(page, '#backupFile', 'kopia.zavo', copy);
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'backupLoad');
      assert.equal(await shown(page), 'Odtworzono profil. Wybierz go w menu konta.', key);
      assert.equal((await storage(page))[`zavo.${index + 1}.${key}`], expected, `${key} = ${value.slice(0, 40)}`);
    }
    await s.close();
  });

  test('a profile\'s stored values start as the settings would show them; site icons only for good links', async () => {
    const s = await h.open({
      storage: {
        work: '-5', pause: '-5', avatar: 'W'.repeat(400), favicons: '1',
        links: JSON.stringify([
          { name: 'Dobry', url: 'https://good.example/' }, { name: 'Powłoka', url: 'https://zavo.localhost/' },
          { name: 'Hasło', url: 'https://ala:tajne@h.example/' }, { name: 'Zwykły', url: 'http://plain.example/' },
        ]),
      },
      route: (page) => page.addInitScript(recordImages),
    });
    const { page } = s;
    assert.equal(await page.textContent('#clock'), '▷ 25:00');
    assert.equal(await page.textContent('#accountButton'), 'T');
    await page.evaluate(() => resetClock());
    assert.equal(await page.textContent('#clock'), '▷ 25:00');
    assert.deepEqual(await page.evaluate(() => __icons.map((i) => i.src)), ['https://good.example/favicon.ico']);
    await s.close();
  });

  test('bad copies are refused with their texts and write nothing', async () => {
    const s = await open();
    const { page } = s;
    const asked = answerQuestions(page, false);
    const good = sealText(payload());
    const cases = [
      [null, 'Error: Wybierz kopię .zavo do 40 MB.'],
      [good.slice(0, 200), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      ['', 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [sealPacket('inna-fraza-kopii', {}), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [sealPacket(phrase, { version: 2, fields: {} }), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [sealPacket(phrase, { version: 3 }), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [sealPacket(phrase, [1, 2]), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [JSON.stringify({ v: 2, wrapped: 'x', iv: [], data: [] }), 'Error: Niepoprawna fraza lub uszkodzona kopia.'],
      [sealText(payload(',"secrets":{"a":1}')), ''],  // declined first
    ];
    for (const [text, expected] of cases) {
      await page.evaluate(() => toast(''));
      if (text === null) await page.setInputFiles('#backupFile', []);
      else await chooseFile(page, '#backupFile', 'kopia.zavo', text);
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'backupLoad');
      assert.equal(await shown(page), expected, String(text).slice(0, 40));
    }
    assert.deepEqual(asked, ['Utworzyć nowy profil z kopii?']);
    const stored = await storage(page);
    assert.ok(Object.keys(stored).every((key) => !key.startsWith('zavo.')));
    assert.equal(stored.zavoProfiles, undefined);
    await s.close();
  });

  test('an existing key and a full storage roll back every key written', async () => {
    const s = await open({ storage: { 'zavo.1.note.Fizyka': 'stara notatka' } });
    const { page } = s;
    answerQuestions(page);
    const copy = sealText(payload());
    await chooseFile(page, '#backupFile', 'kopia.zavo', copy);
    await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
    await press(page, 'backupLoad');
    assert.equal(await shown(page), 'Error: Profil istnieje');
    let stored = await storage(page);
    assert.deepEqual(Object.keys(stored).filter((key) => key.startsWith('zavo.')), ['zavo.1.note.Fizyka']);
    assert.equal(stored['zavo.1.note.Fizyka'], 'stara notatka');
    assert.equal(await page.evaluate(() => profiles.length), 1);

    await page.evaluate(() => {
      localStorage.removeItem('zavo.1.note.Fizyka');
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'zavoProfiles') throw new DOMException('full', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
    });
    await chooseFile(page, '#backupFile', 'kopia.zavo', copy);
    await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
    await press(page, 'backupLoad');
    assert.match(await shown(page), /QuotaExceededError/);
    stored = await storage(page);
    assert.deepEqual(Object.keys(stored).filter((key) => key.startsWith('zavo.')), []);
    assert.equal(await page.evaluate(() => profiles.length), 1);
    await s.close();
  });

  test('with passwords: the new profile gets its own vault key; a refused consent writes nothing', async () => {
    const key = Buffer.alloc(32, 7);
    let refuse = true;
    const s = await open({
      answer: (name) => {
        if (name !== 'hello_key') return undefined;
        if (refuse) throw 'Windows Hello: anulowano';
        return ['c2VhbGVk', key.toString('base64')];
      },
    });
    const { page } = s;
    answerQuestions(page);
    const rows = [{ site: 'https://a.example', login: 'ala', password: 'tajne' }];
    const copy = sealText(payload(`,"secrets":${JSON.stringify(rows)}`));
    for (const expected of ['Windows Hello: anulowano', 'Odtworzono profil. Wybierz go w menu konta.']) {
      await chooseFile(page, '#backupFile', 'kopia.zavo', copy);
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'backupLoad');
      assert.equal(await shown(page), expected);
      if (refuse) assert.ok(Object.keys(await storage(page)).every((k) => !k.startsWith('zavo.')));
      refuse = false;
    }
    assert.deepEqual(s.shell.of('hello_key').map((c) => c.args), [{ profile: 1, wrapped: '' }, { profile: 1, wrapped: '' }]);
    const vault = JSON.parse((await storage(page))['zavo.1.safe']);
    assert.deepEqual([vault.v, vault.wrapped], [2, 'c2VhbGVk']);
    assert.deepEqual(openWith(key, vault).value, rows);
    await s.close();
  });
});

describe('folder sync', () => {
  const local = [
    { url: 'https://both.example/', title: 'Lokalny', group: 'Uczelnia', done: false },
    { url: 'javascript:alert(1)', title: 'zły', group: 'Uczelnia' },
    { url: 'https://only-local.example/', title: 'L', group: 'Praca', folder: 'Pasek' },
  ];
  const remote = [
    { url: 'HTTPS://BOTH.example', title: 'Zdalny', group: 'Uczelnia', folder: 'X' },
    { url: 'https://both.example/', title: 'Inna grupa', group: 'Gaming' },
    { url: 'https://remote.example/', title: 7, group: 'Uczelnia' },
    { url: 'https://remote.example/', title: 'R', group: 'Uczelnia', folder: 3 },
    { url: 'https://nogroup.example/', title: 'N' },
    'tekst',
    null,
  ];
  const merged = [
    { url: 'https://both.example/', title: 'Lokalny', group: 'Uczelnia', folder: '' },
    { url: 'https://only-local.example/', title: 'L', group: 'Praca', folder: 'Pasek' },
    { url: 'https://both.example/', title: 'Inna grupa', group: 'Gaming', folder: '' },
    { url: 'https://remote.example/', title: 'R', group: 'Uczelnia', folder: '' },
  ];

  function syncShell(state) {
    return (name, args) => {
      if (name === 'sync_open') return state.open === undefined ? ['token-' + state.opened++, state.content] : state.open;
      if (name === 'sync_write') {
        if (state.refuse) throw state.refuse;
        state.written.push(args);
        state.content = args.content;
        return null;
      }
      return undefined;
    };
  }

  test('merges local first, writes a fresh packet each time and stores the merge', async () => {
    const state = { opened: 0, written: [], content: sealPacket(phrase, remote) };
    const s = await open({ storage: { marks: JSON.stringify(local) }, answer: syncShell(state) });
    const { page } = s;
    const asked = answerQuestions(page);
    for (let i = 0; i < 2; i++) {
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'syncShare');
      assert.equal(await shown(page), 'Scalono zakładki');
      assert.equal(await page.inputValue('#backupPass'), '');
    }
    assert.deepEqual(asked, Array(2).fill('Zapisać 4 zakładek w profilu i w zaszyfrowanym pliku Zavo-Bookmarks.sync?'));
    assert.deepEqual(state.written.map((w) => w.token), ['token-0', 'token-1']);
    const [one, two] = state.written.map((w) => openPacket(phrase, w.content));
    assert.deepEqual(one.value, merged);
    assert.deepEqual(two.value, merged);
    assert.notDeepEqual(one.salt, two.salt);
    assert.notDeepEqual(one.iv, two.iv);
    assert.deepEqual(JSON.parse((await storage(page)).marks), merged);
    assert.deepEqual(await page.evaluate(() => marks), merged);
    await s.close();
  });

  test('refusals and declines store nothing', async () => {
    const state = { opened: 0, written: [], content: '' };
    const s = await open({ storage: { marks: JSON.stringify(local) }, answer: syncShell(state) });
    const { page } = s;
    let accept = true;
    answerQuestions(page, () => accept);
    const attempt = async (pass, setup) => {
      Object.assign(state, setup);
      await page.evaluate(() => toast(''));
      await page.evaluate((p) => { $('#backupPass').value = p; }, pass);
      await press(page, 'syncShare');
      return shown(page);
    };
    assert.equal(await attempt('trzynascie-zn', {}), 'Error: Podaj frazę synchronizacji, minimum 14 znaków.');
    assert.equal(s.shell.of('sync_open').length, 0);
    assert.equal(await attempt(phrase, { open: null }), '');
    assert.equal(await attempt(phrase, { open: undefined, content: sealPacket('inna-fraza-synchro', []) }),
      'Error: Niepoprawna fraza lub uszkodzony plik.');
    assert.equal(await attempt(phrase, { content: '{"v":1,"salt":[1' }), 'Error: Niepoprawna fraza lub uszkodzony plik.');
    assert.equal(await attempt(phrase, { content: sealPacket(phrase, { marks: [] }) }), 'Error: Niepoprawna lista zakładek');
    assert.equal(await attempt(phrase, { content: '', refuse: 'Plik synchronizacji zmienił się na dysku' }),
      'Plik synchronizacji zmienił się na dysku');
    accept = false;
    assert.equal(await attempt(phrase, { refuse: undefined }), '');
    assert.equal(state.written.length, 0);
    assert.equal((await storage(page)).marks, JSON.stringify(local));
    await s.close();
  });

  test('a profile that cannot take the merge changes neither copy; a refused file write puts the profile back', async () => {
    const state = { opened: 0, written: [], content: sealPacket(phrase, remote) };
    const s = await open({ storage: { marks: JSON.stringify(local) }, answer: syncShell(state) });
    const { page } = s;
    answerQuestions(page);
    const shownMarks = await page.evaluate(() => marks);
    await page.evaluate(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'marks' && window.__full) throw new DOMException('full', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
      window.__full = true;
    });
    const attempt = async () => {
      await page.evaluate(() => toast(''));
      await page.evaluate((p) => { $('#backupPass').value = p; }, phrase);
      await press(page, 'syncShare');
      return shown(page);
    };
    assert.equal(await attempt(), 'Error: Brak miejsca na zakładki w profilu. Nie zmieniono ani profilu, ani pliku synchronizacji.');
    assert.equal(state.written.length, 0);
    assert.equal(s.shell.of('sync_write').length, 0);
    assert.equal((await storage(page)).marks, JSON.stringify(local));
    assert.deepEqual(await page.evaluate(() => marks), shownMarks);

    // The profile takes the merge, then the file refuses: the profile holds its old list again.
    await page.evaluate(() => { window.__full = false; });
    state.refuse = 'Plik zmienił się. Ponów synchronizację.';
    assert.equal(await attempt(), 'Plik zmienił się. Ponów synchronizację.');
    assert.equal((await storage(page)).marks, JSON.stringify(local));
    assert.deepEqual(await page.evaluate(() => marks), shownMarks);
    await s.close();
  });
});

describe('wallpaper and layout', () => {
  // A picture made in the page, chosen in the field as a user would.
  const choosePicture = (page, width, height, colour) => page.evaluate(async ([w, h, c]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    context.fillStyle = c;
    context.fillRect(0, 0, w, h);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const files = new DataTransfer();
    files.items.add(new File([blob], 'zdjecie.png', { type: 'image/png' }));
    $('#photo').files = files.files;
    $('#photo').dispatchEvent(new Event('change'));
    await queue;
    const stored = store.wallpaper;
    const picture = new Image();
    picture.src = stored;
    await picture.decode().catch(() => {});
    return [stored.slice(0, 16), picture.naturalWidth, picture.naturalHeight, document.body.classList.contains('photo')];
  }, [width, height, colour]);

  test('scaled to fit 1920 × 1200, stored as WebP, the accent taken from it', async () => {
    const s = await open({ storage: { adaptive: '1' } });
    const { page } = s;
    assert.deepEqual(await choosePicture(page, 4000, 3000, '#336699'), ['data:image/webp;', 1600, 1200, true]);
    assert.equal(await page.evaluate(() => store.accent), '#336699');
    assert.deepEqual(await choosePicture(page, 800, 600, '#102030'), ['data:image/webp;', 800, 600, true]);
    assert.match(await page.evaluate(() => document.body.style.getPropertyValue('--photo')), /^url\("data:image\/webp;base64,/);
    await page.evaluate(() => $('#wallpaperClear').click());
    assert.deepEqual(await page.evaluate(() => [store.wallpaper, document.body.classList.contains('photo'),
      document.body.style.getPropertyValue('--photo')]), ['', false, 'none']);
    await page.evaluate(() => { $('#photo').value = ''; $('#photo').dispatchEvent(new Event('change')); return queue; });
    assert.equal(await shown(page), 'Error: Wybierz zdjęcie do 15 MB');
    await s.close();
  });

  test('only Base64 picture addresses of the three types are applied', async () => {
    const s = await open();
    const cases = [
      ['data:image/png;base64,iVBORw0KGgo=', true],
      ['DATA:IMAGE/JPEG;BASE64,/9j/4A==', true],
      ['data:image/webp;base64,UklGRg==', true],
      ['data:image/png;base64,iVBO"); background: url("https://evil.example/', false],
      ['data:image/svg+xml;base64,PHN2Zz4=', false],
      ['data:image/png,raw', false],
      ['https://example.org/a.png', false],
      ['', false],
    ];
    const got = await s.page.evaluate((list) => list.map(([text]) => {
      store.wallpaper = text;
      wallpaper();
      return document.body.classList.contains('photo');
    }), cases);
    assert.deepEqual(got, cases.map(([, ok]) => ok));
    await s.close();
  });

  test('a dropped card lands before or after the middle of its target, and the order comes back', async () => {
    const s = await open({ storage: { layoutOrder: '{"nav":["3","99","x"]}' } });
    const drop = (page, from, to, side) => page.evaluate(([a, b, where]) => {
      const cards = [...$('#widgets').children];
      const source = cards.find((c) => c.dataset.place === a);
      const target = cards.find((c) => c.dataset.place === b);
      const box = target.getBoundingClientRect();
      const transfer = new DataTransfer();
      source.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: transfer }));
      const x = where === 'right' ? box.right - 2 : box.left + 2;
      target.firstElementChild.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, clientX: x, dataTransfer: transfer }));
      target.firstElementChild.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, clientX: x, dataTransfer: transfer }));
      return [...$('#widgets').children].map((c) => c.dataset.place);
    }, [from, to, side]);
    assert.deepEqual(await drop(s.page, '0', '2', 'left'), ['1', '0', '2']);
    assert.deepEqual(await drop(s.page, '1', '2', 'right'), ['0', '2', '1']);
    const order = JSON.parse((await storage(s.page)).layoutOrder);
    assert.deepEqual(order, { nav: ['3', '99', 'x'], '#widgets': ['0', '2', '1'] });
    const navFirst = await s.page.evaluate(() => [$('nav').lastElementChild.dataset.place,
      [...$('nav').children].filter((c) => c.draggable).length, $('#address').draggable]);
    assert.equal(navFirst[0], '3');
    assert.equal(navFirst[2], false);
    await s.close();
    const again = await open({ storage: { layoutOrder: JSON.stringify(order) } });
    assert.deepEqual(await again.page.evaluate(() => [...$('#widgets').children].map((c) => c.dataset.place)), ['0', '2', '1']);
    await again.close();
  });
});
