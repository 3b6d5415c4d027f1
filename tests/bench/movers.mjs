#!/usr/bin/env node
// Timings of the bookmark import and the sync merge in the interface page:
//   node tests/bench/movers.mjs [rounds]            headless Chromium
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/bench/movers.mjs --webkit [rounds]
//                                                   the real program (WebKitGTK)
// - parse: Transfer.parse of a 10,000-link HTML export (about 1.7 MB) and of a
//   Bookmarks JSON file with the same links;
// - load: the same export chosen in the import panel, read, parsed, planned
//   against 10,000 stored bookmarks and its first review page drawn
//   (budget with parsing: 300 ms);
// - page: one redraw of the review after a filter change (budget: 50 ms);
// - merge: 10,000 local and 10,000 remote bookmarks merged, without the two
//   key derivations (budget: 200 ms).
// Prints the median and the range of each. The test command does not run it.

import { setup } from '../ui/harness.mjs';

const rounds = Math.max(5, Number(process.argv.slice(2).find((a) => /^\d+$/.test(a))) || 7);

// Runs inside the interface page and answers the timings of one round.
const body = `(async () => {
  const exportText = (count) => {
    const rows = [];
    for (let i = 0; i < count; i++) {
      if (i % 500 === 0) rows.push('<DT><H3 ADD_DATE="1700000000">Folder ' + i / 500 + '</H3>\\n<DL><p>');
      // Every fourth link carries a small icon, as exports of real profiles do.
      const icon = i % 4 ? '' : ' ICON="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="';
      rows.push('<DT><A HREF="https://site' + i + '.example.org/path/to/page?id=' + i + '&amp;ref=bookmarks" ADD_DATE="1700000000"' +
        icon + '>Strona numer ' + i + ' &amp; opis</A>');
      if (i % 500 === 499) rows.push('</DL><p>');
    }
    return '<!DOCTYPE NETSCAPE-Bookmark-file-1>\\n<TITLE>Bookmarks</TITLE>\\n<H1>Bookmarks</H1>\\n<DL><p>\\n' + rows.join('\\n') + '\\n</DL><p>\\n';
  };
  const jsonText = (count) => {
    const folders = [];
    for (let f = 0; f < count / 500; f++) {
      folders.push({ type: 'folder', name: 'Folder ' + f, children: Array.from({ length: 500 }, (_, j) => {
        const i = f * 500 + j;
        return { type: 'url', name: 'Strona numer ' + i, url: 'https://site' + i + '.example.org/path/to/page?id=' + i };
      }) });
    }
    return JSON.stringify({ roots: { bookmark_bar: { type: 'folder', name: 'Pasek', children: folders } } });
  };
  const htmlText = window.benchHtml ||= exportText(10000);
  const jsonData = window.benchJson ||= jsonText(10000);
  marks = Array.from({ length: 10000 }, (_, i) => ({ url: 'https://stored' + i + '.example.net/', title: 'S' + i, group: 'Praca' }));
  const out = { size: htmlText.length };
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

  const local = Array.from({ length: 10000 }, (_, i) => ({ url: 'https://l' + i + '.example/', title: 'L' + i, group: 'Praca', done: false }));
  const remote = Array.from({ length: 10000 }, (_, i) => ({ url: 'https://l' + i * 2 + '.example/', title: 'R' + i, group: i % 2 ? 'Praca' : 'Gaming', folder: 'X' }));
  t = performance.now();
  mergeMarks(local, remote);
  out.merge = performance.now() - t;
  return out;
})()`;

async function chromium(evaluate) {
  const h = await setup();
  const s = await h.open();
  try {
    return await evaluate((expression) => s.page.evaluate(expression));
  } finally {
    await h.close();
  }
}

async function webkit(evaluate) {
  const { startZavo, waitFor } = await import('../e2e/harness.mjs');
  const app = await startZavo();
  try {
    const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
    await waitFor('start-up', async () => (await app.evaluate(shell, "!document.getElementById('intro')")).value);
    return await evaluate(async (expression) => {
      const out = await app.evaluate(shell, expression, 120000);
      if (!out.ok) throw new Error(out.error);
      return out.value;
    });
  } finally {
    await app.stop();
  }
}

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms (${sorted[0].toFixed(1)}–${sorted.at(-1).toFixed(1)})`;
};

const engine = process.argv.includes('--webkit') ? 'WebKitGTK' : 'Chromium';
const times = { parseHtml: [], parseJson: [], load: [], page: [], merge: [] };
let size = 0;
await (engine === 'WebKitGTK' ? webkit : chromium)(async (evaluate) => {
  for (let round = 0; round < rounds; round++) {
    const got = await evaluate(body);
    size = got.size;
    for (const key of Object.keys(times)) times[key].push(got[key]);
  }
});
console.log(`${engine}: HTML export ${(size / 1e6).toFixed(2)} MB, 10,000 links; ${rounds} rounds`);
console.log(`parse HTML export          ${stats(times.parseHtml)}`);
console.log(`parse Bookmarks JSON       ${stats(times.parseJson)}`);
console.log(`load, plan and first page  ${stats(times.load)}   (budget 300 ms)`);
console.log(`review redraw              ${stats(times.page)}   (budget 50 ms)`);
console.log(`sync merge 10,000 + 10,000 ${stats(times.merge)}   (budget 200 ms)`);
