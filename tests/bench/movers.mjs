#!/usr/bin/env node
// Timings of the bookmark import and the sync merge in the interface page
// (headless Chromium, as the interface tests run it):
//   node tests/bench/movers.mjs [rounds]
// - parse: Transfer.parse of a 10,000-link HTML export (about 1.5 MB) and of a
//   Bookmarks JSON file with the same links;
// - load: the same export chosen in the import panel, read, parsed, planned
//   against 10,000 stored bookmarks and its first review page drawn
//   (budget with parsing: 300 ms);
// - page: one redraw of the review after a filter change (budget: 50 ms);
// - merge: 10,000 local and 10,000 remote bookmarks merged, without the two
//   key derivations (budget: 200 ms).
// Prints the median and the range of each. The test command does not run it.

import { setup } from '../ui/harness.mjs';

const rounds = Math.max(5, Number(process.argv[2]) || 7);

function exportText(count) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    if (i % 500 === 0) rows.push(`<DT><H3 ADD_DATE="1700000000">Folder ${i / 500}</H3>\n<DL><p>`);
    // Every fourth link carries a small icon, as exports of real profiles do.
    const icon = i % 4 ? '' : ' ICON="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="';
    rows.push(`<DT><A HREF="https://site${i}.example.org/path/to/page?id=${i}&amp;ref=bookmarks" ADD_DATE="1700000000"${icon}>` +
      `Strona numer ${i} &amp; opis</A>`);
    if (i % 500 === 499) rows.push('</DL><p>');
  }
  return `<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n${rows.join('\n')}\n</DL><p>\n`;
}

function jsonText(count) {
  const folders = [];
  for (let f = 0; f < count / 500; f++) {
    folders.push({ type: 'folder', name: 'Folder ' + f, children: Array.from({ length: 500 }, (_, j) => {
      const i = f * 500 + j;
      return { type: 'url', name: `Strona numer ${i}`, url: `https://site${i}.example.org/path/to/page?id=${i}` };
    }) });
  }
  return JSON.stringify({ roots: { bookmark_bar: { type: 'folder', name: 'Pasek', children: folders } } });
}

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms (${sorted[0].toFixed(1)}–${sorted.at(-1).toFixed(1)})`;
};

const html = exportText(10000);
const json = jsonText(10000);
const stored = Array.from({ length: 10000 }, (_, i) => ({ url: `https://stored${i}.example.net/`, title: 'S' + i, group: 'Praca' }));
const h = await setup();
const s = await h.open({ storage: { marks: JSON.stringify(stored) } });
const times = { parseHtml: [], parseJson: [], load: [], page: [], merge: [] };
for (let round = 0; round < rounds; round++) {
  const got = await s.page.evaluate(async ([htmlText, jsonData]) => {
    const out = {};
    let t = performance.now();
    Transfer.parse(htmlText);
    out.parseHtml = performance.now() - t;
    t = performance.now();
    Transfer.parse(jsonData);
    out.parseJson = performance.now() - t;

    const files = new DataTransfer();
    files.items.add(new File([htmlText], 'bookmarks.html', { type: 'text/html' }));
    t = performance.now();
    $('#importFile').files = files.files;
    $('#importFile').dispatchEvent(new Event('change'));
    await queue;
    out.load = performance.now() - t;
    if ($('#importRows').children.length !== 25) throw new Error('no review page');

    t = performance.now();
    $('#importFilter').value = 'numer 9';
    $('#importFilter').dispatchEvent(new Event('input'));
    out.page = performance.now() - t;
    $('#importCancel').click();

    const local = Array.from({ length: 10000 }, (_, i) => ({ url: `https://l${i}.example/`, title: 'L' + i, group: 'Praca', done: false }));
    const remote = Array.from({ length: 10000 }, (_, i) => ({ url: `https://l${i * 2}.example/`, title: 'R' + i, group: i % 2 ? 'Praca' : 'Gaming', folder: 'X' }));
    t = performance.now();
    mergeMarks(local, remote);
    out.merge = performance.now() - t;
    return out;
  }, [html, json]);
  for (const key of Object.keys(times)) times[key].push(got[key]);
}
console.log(`HTML export: ${(html.length / 1e6).toFixed(2)} MB, 10,000 links; ${rounds} rounds`);
console.log(`parse HTML export          ${stats(times.parseHtml)}`);
console.log(`parse Bookmarks JSON       ${stats(times.parseJson)}`);
console.log(`load, plan and first page  ${stats(times.load)}   (budget 300 ms)`);
console.log(`review redraw              ${stats(times.page)}   (budget 50 ms)`);
console.log(`sync merge 10,000 + 10,000 ${stats(times.merge)}   (budget 200 ms)`);
await s.close();
await h.close();
