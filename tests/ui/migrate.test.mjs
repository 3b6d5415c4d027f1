// Bookmark import: the strict address test, the three readers, the review,
// the import into each list and its undo.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { setup, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const status = (page) => page.textContent('#importStatus');

// Loads a text as the user would: pasted (lines) or as a chosen file.
async function load(page, text, name) {
  if (name === undefined) {
    await page.evaluate((t) => { $('#importText').value = t; $('#importCheck').click(); }, text);
  } else {
    await page.setInputFiles('#importFile', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
  }
  await page.waitForFunction(() => !['', 'Odczytywanie…'].includes($('#importStatus').textContent));
  await page.evaluate(() => queue);
}

// The panel sits in the closed settings view: values are set as its events would.
const choose = (page, selector, value, kind) => page.evaluate(([q, v, k]) => {
  $(q).value = v;
  $(q).dispatchEvent(new Event(k));
}, [selector, value, kind]);

const rowTitles = (page) => page.$$eval('#importRows .importRow b', (rows) => rows.map((row) => row.textContent));

describe('Transfer.clean', () => {
  test('accepts public http(s) addresses only, normalised', async () => {
    const s = await h.open();
    const cases = [
      ['  HTTPS://Example.ORG/a b ', 'https://example.org/a%20b'],
      ['http://example.org', 'http://example.org/'],
      ['https://xn--zr-fka.pl./', 'https://xn--zr-fka.pl./'],
      ['https://żółw.pl/', 'https://xn--w-uga1v8h.pl/'],
      ['ftp://example.org/', null],
      ['example.org', null],
      ['javascript:alert(1)', null],
      ['https://user@example.org/', null],
      ['https://:pw@example.org/', null],
      ['https://zavo.localhost/index.html', null],
      ['https://files.zavo.localhost./x', null],
      ['https://IPC.zavo.localhost/', null],
      ['https://', null],
      ['https://[::1', null],
      ['https://a.example/' + 'x'.repeat(8174), 'https://a.example/' + 'x'.repeat(8174)],
      ['https://a.example/' + 'x'.repeat(8175), null],
      [null, null],
      [42, null],
    ];
    const got = await s.page.evaluate((list) => list.map(([value]) => Transfer.clean(value)), cases);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
    await s.close();
  });
});

describe('Transfer.parse', () => {
  test('HTML export: quotings, entities, folders, rejects and duplicates, read as inert text', async () => {
    let hits = 0;
    const server = createServer((request, response) => {
      if (!request.url.startsWith('/sentinel')) hits++;
      response.writeHead(200, { 'access-control-allow-origin': '*' });
      response.end('');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    const html = `\ufeff<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE><H1>Bookmarks</H1>
<img src="${base}/pixel.png"><script src="${base}/run.js"></script><link rel="stylesheet" href="${base}/s.css">
<DL><p>
  <DT><H3 ADD_DATE="1">Pasek &amp; praca</H3>
  <DL><p>
    <DT><A HREF="https://one.example/?a=1&amp;b=2" ICON="${base}/icon.png">Jeden &amp; dwa</A>
    <DT><a title="x>y" href='https://two.example/'>  Dwa&nbsp;&#x41;&#66;&#0;&bogus;  </a>
    <DT><A data-x="1" HREF=https://three.example/path>Trzy</A>
    <DT><A HREF="javascript:alert(1)">JS</A>
    <DT><A HREF="ftp://files.example/">FTP</A>
    <DT><A HREF="https://user@login.example/">Login</A>
    <DT><A HREF="/relative">Względny</A>
    <DT><A HREF="HTTPS://ONE.example/?a=1&b=2">Duplikat</A>
    <DT><A NAME="anchor">Bez adresu</A>
    <DT><H3>Głębiej</H3>
    <DL><p><DT><A HREF="https://deep.example/"></A></DL><p>
  </DL><p>
  <DT><A HREF="https://top.example/">Na górze</A>
</DL>`;
    const s = await h.open();
    const parsed = await s.page.evaluate((text) => Transfer.parse(text), html);
    assert.deepEqual(parsed, {
      result: [
        { url: 'https://one.example/?a=1&b=2', title: 'Jeden & dwa', folder: 'Pasek & praca' },
        { url: 'https://two.example/', title: 'Dwa AB&bogus;', folder: 'Pasek & praca' },
        { url: 'https://three.example/path', title: 'Trzy', folder: 'Pasek & praca' },
        { url: 'https://deep.example/', title: 'deep.example', folder: 'Pasek & praca / Głębiej' },
        { url: 'https://top.example/', title: 'Na górze', folder: 'Bez folderu' },
      ],
      ignored: 5,
    });
    // Unclosed tags and quotes over megabytes cost one pass and no stack.
    const hostile = await s.page.evaluate(() => ['<a "', '<A HREF="https://a.example/" x', '<a x'].map((unit) => {
      try {
        return Transfer.parse(unit.repeat(1e6)).result.length;
      } catch (error) {
        return String(error);
      }
    }));
    assert.deepEqual(hostile, Array(3).fill('Error: Brak prawidłowych adresów HTTP lub HTTPS.'));
    // Loaded through the panel and drawn for review, the file still fetches nothing.
    await load(s.page, html, 'bookmarks.html');
    assert.equal((await rowTitles(s.page)).length, 5);
    await s.page.evaluate((url) => fetch(url).then((r) => r.text()), base + '/sentinel');
    assert.equal(hits, 0);
    assert.equal(await s.page.evaluate(() => document.querySelectorAll('img[src*="127.0.0.1"], script[src*="pixel"]').length), 0);
    await s.close();
    server.close();
  });

  test('Chromium JSON: roots in order, folder paths, depth limit; errors of other JSON', async () => {
    const s = await h.open();
    // 60 nested folders below the bookmark bar, each holding one link.
    let folder = { type: 'folder', name: 'F60', children: [{ type: 'url', name: 'L60', url: 'https://deep.example/60' }] };
    for (let level = 59; level >= 1; level--) {
      folder = { type: 'folder', name: 'F' + level, children: [{ type: 'url', name: 'L' + level, url: `https://deep.example/${level}` }, folder] };
    }
    const deep = JSON.stringify({ roots: { bookmark_bar: folder } });
    const nested = await s.page.evaluate((text) => Transfer.parse(text), deep);
    assert.equal(nested.result.length, 48);
    assert.equal(nested.result.at(-1).url, 'https://deep.example/48');
    // The twelve links below the limit are not imported, but counted as left out.
    assert.equal(nested.ignored, 12);
    assert.equal(nested.result[1].folder, 'F1 / F2');
    const long = await s.page.evaluate(() => Transfer.parse(JSON.stringify({ roots: {
      bookmark_bar: { name: 'Pasek', children: [{ type: 'url', url: 'https://a.example/', name: '' },
        { name: 'x'.repeat(400), children: [{ type: 'url', url: 'https://b.example/', name: 'y'.repeat(300) }] }] },
      other: { name: 'Inne', children: [{ type: 'url', url: 'https://c.example/', name: ' C ' }, { type: 'url', url: 5 }] },
      synced: 'nothing',
    } })));
    assert.deepEqual(long.result.map((c) => [c.title.length > 20 ? c.title.length : c.title, c.folder.length > 20 ? c.folder.length : c.folder]),
      [['a.example', 'Pasek'], [200, 350], ['C', 'Inne']]);
    assert.equal(long.ignored, 1);

    const failures = await s.page.evaluate(() => ['{"x":1}', '{"roots":', '{"roots":{}}', '<p>nic</p>', ''].map((text) => {
      try {
        Transfer.parse(text);
        return 'parsed';
      } catch (error) {
        return error.name + ': ' + error.message;
      }
    }));
    assert.equal(failures[0], 'Error: Wybierz plik Bookmarks z profilu Chromium.');
    assert.match(failures[1], /^SyntaxError/);
    assert.deepEqual(failures.slice(2), Array(3).fill('Error: Brak prawidłowych adresów HTTP lub HTTPS.'));

    // Through the panel, the status line shows the failure table's texts.
    for (const [text, shown] of [['{"x":1}', 'Error: Wybierz plik Bookmarks z profilu Chromium.'],
      ['{"roots":', 'Nieprawidłowy plik JSON.'], ['<html></html>', 'Error: Brak prawidłowych adresów HTTP lub HTTPS.']]) {
      await load(s.page, text, 'Bookmarks');
      assert.equal(await status(s.page), shown);
      assert.equal(await s.page.isHidden('#importReview'), true);
    }
    await s.close();
  });
});

describe('import panel', () => {
  test('pasted text with CRLF and repeats is read, reviewed, imported and undone', async () => {
    const s = await h.open({ storage: { marks: JSON.stringify([{ url: 'https://known.example/', title: 'K', group: 'Uczelnia' }]) } });
    const { page } = s;
    await load(page, 'https://a.example/\r\n\r\nhttps://b.example/\r\nHTTPS://KNOWN.example\r\nhttps://a.example/\r\nnope\r\n');
    assert.equal(await page.inputValue('#importText'), '', 'the pasted text is cleared by the reset');
    assert.equal(await status(page), 'Dostępne: 2 · pominięte: 3 · zaznaczone: 2');
    assert.deepEqual(await rowTitles(page), ['a.example', 'b.example']);
    assert.equal(await page.textContent('#importPage'), '1–2 / 2');
    assert.equal(await page.textContent('#importRun'), 'Importuj (2)');
    await choose(page, '#toGroup', 'Praca', 'change');
    await page.evaluate(() => $('#importRun').click());
    await page.evaluate(() => queue);
    assert.equal(await status(page), 'Zaimportowano 2 stron do profilu Tavin.');
    const expected = [{ url: 'https://known.example/', title: 'K', group: 'Uczelnia' },
      { url: 'https://a.example/', title: 'a.example', folder: 'Bez folderu', group: 'Praca', done: false },
      { url: 'https://b.example/', title: 'b.example', folder: 'Bez folderu', group: 'Praca', done: false }];
    assert.deepEqual(JSON.parse((await storage(page)).marks), expected);
    assert.equal(await page.evaluate(() => marks.length), 3);
    assert.equal(await page.isVisible('#importUndo'), false, 'the settings view is closed, but the button is no longer hidden');
    assert.equal(await page.evaluate(() => $('#importUndo').hidden), false);

    await page.evaluate(() => $('#importUndo').click());
    await page.evaluate(() => queue);
    assert.equal(await status(page), 'Cofnięto import.');
    assert.deepEqual(JSON.parse((await storage(page)).marks), expected.slice(0, 1));
    assert.deepEqual(await page.evaluate(() => [marks.length, $('#importUndo').hidden]), [1, true]);
    await s.close();
  });

  test('undo is refused once the list changed by hand', async () => {
    const s = await h.open();
    const { page } = s;
    await load(page, 'https://a.example/');
    await page.evaluate(() => $('#importRun').click());
    await page.evaluate(() => queue);
    await page.evaluate(() => { marks.push({ url: 'https://hand.example/', title: 'R', group: 'Uczelnia' }); save(); });
    await page.evaluate(() => $('#importUndo').click());
    await page.evaluate(() => queue);
    assert.equal(await status(page), 'Lista została zmieniona. Cofnięcie mogłoby usunąć nowe dane.');
    assert.equal(JSON.parse((await storage(page)).marks).length, 2);
    assert.equal(await page.evaluate(() => $('#importUndo').hidden), false);
    await s.close();
  });

  test('quick links: free places, the refused over-selection and the {url, name} shape', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => ({ name: 'L' + i, url: `https://l${i}.example/` }));
    const s = await h.open({ storage: { links: JSON.stringify(eight) } });
    const { page } = s;
    await choose(page, '#importTarget', 'links', 'change');
    await load(page, 'https://l0.example/\nhttps://new1.example/\nhttps://new2.example/\nhttps://new3.example/', 'LINKS.TXT');
    assert.equal(await status(page), 'Dostępne: 3 · pominięte: 1 · zaznaczone: 2 · wolne miejsca: 2');
    assert.equal(await page.textContent('#importRun'), 'Importuj (2)');
    assert.equal(await page.evaluate(() => $('#toGroupLine').hidden), true);
    await page.evaluate(() => { $('#importRows input:not(:checked)').click(); });
    assert.deepEqual(await page.evaluate(() => [$('#importRun').textContent, $('#importRun').disabled]), ['Importuj (3)', true]);
    await page.evaluate(() => $('#importNone').click());
    assert.deepEqual(await page.evaluate(() => [$('#importRun').textContent, $('#importRun').disabled]), ['Importuj (0)', true]);
    await page.evaluate(() => $('#importAll').click());
    await page.evaluate(() => $('#importRun').click());
    await page.evaluate(() => queue);
    const stored = JSON.parse((await storage(page)).links);
    assert.deepEqual(stored.slice(8), [{ url: 'https://new1.example/', name: 'new1.example' }, { url: 'https://new2.example/', name: 'new2.example' }]);
    assert.equal(await page.evaluate(() => links.length), 10);
    assert.equal(await page.evaluate(() => $('#quick').textContent.includes('new2.example')), true);
    await s.close();
  });

  test('filters, paging and names cut for quick links', async () => {
    const s = await h.open();
    const { page } = s;
    const lines = Array.from({ length: 60 }, (_, i) => `https://site${i}.example/${i % 2 ? 'odd' : 'even'}`);
    await load(page, lines.join('\n'));
    assert.equal(await page.textContent('#importPage'), '1–25 / 60');
    assert.deepEqual(await page.evaluate(() => [$('#importPrev').disabled, $('#importNext').disabled]), [true, false]);
    await page.evaluate(() => { $('#importNext').click(); $('#importNext').click(); });
    assert.equal(await page.textContent('#importPage'), '51–60 / 60');
    assert.equal(await page.evaluate(() => $('#importNext').disabled), true);
    await choose(page, '#importFilter', 'ODD', 'input');
    assert.equal(await page.textContent('#importPage'), '1–25 / 30');
    assert.equal(await status(page), 'Dostępne: 60 · pominięte: 0 · zaznaczone: 30');
    await choose(page, '#importFilter', 'nothing at all', 'input');
    assert.equal(await page.textContent('#importPage'), 'Brak wyników');
    assert.equal(await page.evaluate(() => $('#importRun').disabled), true);
    await s.close();
  });

  test('browser profiles: labels as text, a refusal shown bare, a late read after Anuluj dropped', async () => {
    let release;
    const late = new Promise((resolve) => { release = resolve; });
    let refuse = true;
    const s = await h.open({
      answer: (name, args) => {
        if (name === 'bookmark_profiles') {
          if (refuse) throw 'Brak dostępu do folderu profili';
          return ['<img src=x onerror="window.hacked=1">Chrome · Default', 'Opera · Główny'];
        }
        if (name === 'bookmark_data') {
          if (args.source === 'Opera · Główny') throw 'Nie można odczytać pliku Bookmarks';
          return late;
        }
        return undefined;
      },
    });
    const { page } = s;
    await page.evaluate(() => $('#findProfiles').click());
    await until(async () => (await status(page)) === 'Brak dostępu do folderu profili', { what: 'refusal' });
    refuse = false;
    await page.evaluate(() => $('#findProfiles').click());
    await until(async () => (await status(page)) === 'Wybierz profil źródłowy.', { what: 'labels' });
    const labels = await page.$$eval('#importSources button', (list) => list.map((b) => [b.textContent, b.children.length]));
    assert.deepEqual(labels, [['<img src=x onerror="window.hacked=1">Chrome · Default', 0], ['Opera · Główny', 0]]);
    assert.equal(await page.evaluate(() => window.hacked), undefined);

    await page.evaluate(() => $('#importSources button:last-child').click());
    await until(async () => (await status(page)) === 'Nie można odczytać pliku Bookmarks', { what: 'data refusal' });

    await page.evaluate(() => $('#importSources button').click());
    await until(async () => s.shell.of('bookmark_data').length === 2, { what: 'second read' });
    await page.evaluate(() => $('#importCancel').click());
    assert.equal(await status(page), 'Anulowano.');
    release(JSON.stringify({ roots: { bar: { name: 'B', children: [{ type: 'url', url: 'https://late.example/' }] } } }));
    await page.evaluate(() => queue);
    assert.equal(await status(page), 'Anulowano.');
    assert.equal(await page.evaluate(() => $('#importReview').hidden), true);
    assert.deepEqual(s.shell.of('bookmark_data').map((c) => c.args), [{ source: 'Opera · Główny' },
      { source: '<img src=x onerror="window.hacked=1">Chrome · Default' }]);
    await s.close();
  });

  test('no profiles found, a file over 16 MB, and a full storage that changes nothing', async () => {
    const s = await h.open({ answer: (name) => (name === 'bookmark_profiles' ? [] : undefined) });
    const { page } = s;
    await page.evaluate(() => $('#findProfiles').click());
    await until(async () => (await status(page)) === 'Nie znaleziono plików Bookmarks. Użyj eksportu HTML.');
    await page.setInputFiles('#importFile', { name: 'big.html', mimeType: 'text/html', buffer: Buffer.alloc(16777217, 32) });
    await until(async () => (await status(page)) === 'Error: Limit pliku to 16 MB.', { what: 'size refusal' });

    await load(page, 'https://a.example/');
    const before = (await storage(page)).marks;
    await page.evaluate(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'marks') throw new DOMException('full', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
      $('#importRun').click();
    });
    await page.evaluate(() => queue);
    assert.equal(await status(page), 'Brak miejsca. Zaznacz mniej stron.');
    assert.equal((await storage(page)).marks, before);
    assert.deepEqual(await page.evaluate(() => [marks.length, $('#importUndo').hidden, $('#importReview').hidden]), [0, true, false]);
    await s.close();
  });

  test('read-later and a target change plan again', async () => {
    const s = await h.open({ storage: { later: JSON.stringify([{ url: 'https://a.example/', title: 'A', group: 'Uczelnia' }]) } });
    const { page } = s;
    await load(page, 'https://a.example/\nhttps://b.example/');
    assert.equal(await status(page), 'Dostępne: 2 · pominięte: 0 · zaznaczone: 2');
    await choose(page, '#importTarget', 'later', 'change');
    assert.equal(await status(page), 'Dostępne: 1 · pominięte: 1 · zaznaczone: 1');
    await page.evaluate(() => $('#importRun').click());
    await page.evaluate(() => queue);
    assert.deepEqual(JSON.parse((await storage(page)).later).map((e) => e.url), ['https://a.example/', 'https://b.example/']);
    await s.close();
  });
});
