// Timed script (not a test): the strip's redraw with 200 tabs, one keystroke
// in the bookmark search over 10,000 bookmarks in six groups, and one
// keystroke in the address field with those bookmarks and 200 history entries.
//
//   node tests/bench/strip_bench.mjs            # the interface in headless Chromium
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
//     node --experimental-websocket tests/bench/strip_bench.mjs --program   # in the real program
//
// Each figure is the median and the 95th percentile of 60 runs, measured in
// the page from the handler's start to the end of the layout it causes.
// `draw` is timed three ways: redrawn with nothing changed (after a page
// report, say), after the current tab moved to another one of the 200, and
// with 200 tabs the strip has never drawn (every element new). A new strip
// gets the buttons of the tabs around the current one at once and the rest in
// later tasks; the time until every tab has them is printed too (no limit).
// Exits with 1 when a median is over its limit.

import { inChromium, inProgram } from './in_page.mjs';

const runs = 60;

// Runs inside the interface page; returns the timings of each case.
const measure = `(async () => {
  const runs = ${runs};
  const groups = [...group.options].map((option) => option.value);
  const percentile = (list, p) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  };
  // WebKit's body.offsetHeight leaves out boxes that cannot change the body's
  // size (the strip and the panel sit in fixed boxes): a box at the end of
  // each is read as well, so their layout is part of the time.
  const settle = () => {
    document.body.offsetHeight;
    document.getElementById('plus').offsetLeft;
    document.getElementById('markResults')?.lastElementChild?.offsetTop;
  };
  const timed = (fn, prepare = () => {}) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      prepare(i);
      settle();
      const start = performance.now();
      fn(i);
      settle();
      times.push(performance.now() - start);
    }
    return { median: percentile(times, 0.5), p95: percentile(times, 0.95) };
  };

  marks = Array.from({ length: 10000 }, (_, i) => ({
    url: 'https://strona' + i + '.example/' + (i % 7 ? 'artykul' : 'wideo') + '/' + i,
    title: 'Zakładka numer ' + i + (i % 3 ? ' o nauce' : ' o grach'),
    group: groups[i % groups.length],
    ...(i % 5 ? {} : { folder: 'Import/Pasek ' + (i % 11) }),
  }));
  visits.length = 0;
  for (let i = 0; i < 200; i++) visits.push({ url: 'https://historia' + i + '.example/', title: 'Odwiedzona ' + i, at: i });
  store.suggest = '1';

  await run(() => side('marks'));
  const search = document.getElementById('markSearch');
  const words = ['z', 'za', 'zak', 'n', 'na', 'o', 'o n', 'g', 'gr', 'w', 'wi', 'import', 'i', 'p', ''];
  const panelTimes = timed((i) => {
    search.value = words[i % words.length];
    search.dispatchEvent(new Event('input'));
  });
  search.value = '';
  search.dispatchEvent(new Event('input'));
  const rows = document.querySelectorAll('#markResults .markRow').length;
  await run(() => side(''));

  const letters = ['s', 'st', 'str', 'h', 'hi', 'his', 'e', 'ex', 'o', 'od'];
  const suggestTimes = timed((i) => {
    addr.value = letters[i % letters.length];
    addr.dispatchEvent(new Event('input'));
  });
  const offered = document.querySelectorAll('#suggestions option').length;
  addr.value = '';

  const first = current;
  const fill = (round) => {
    tabs.length = 0;
    for (let i = 0; i < 200; i++) {
      tabs.push({ id: 100000 + round * 200 + i, url: 'https://karta' + i + '.example/', title: 'Karta ' + i,
        private: false, group: groups[0], live: false, keep: i % 9 === 0, pinned: i % 50 === 0, last: i });
    }
    current = tabs[100];
  };
  fill(0);
  draw();
  const drawTimes = timed(() => draw());
  const drawn = document.querySelectorAll('#tabs .tab').length;
  // Jumps far enough each time that the strip has to scroll most times.
  const switchTimes = timed(() => draw(), (i) => { current = tabs[(100 + 37 * (i + 1)) % 200]; });
  const freshTimes = timed(() => draw(), (i) => fill(i + 1));
  const completeTimes = [];
  const waiting = () => [...document.querySelectorAll('#tabs .tab')].some((element) => !element.firstElementChild);
  for (let i = 0; i < 15; i++) {
    fill(runs + i + 1);
    document.body.offsetHeight;
    const start = performance.now();
    draw();
    while (waiting()) await new Promise((resolve) => setTimeout(resolve, 0));
    settle();
    completeTimes.push(performance.now() - start);
  }
  tabs.length = 0;
  tabs.push(first);
  current = first;
  draw();

  return { panel: { ...panelTimes, rows }, suggestions: { ...suggestTimes, offered }, draw: { ...drawTimes, drawn },
    drawSwitch: switchTimes, drawFresh: freshTimes,
    drawComplete: { median: percentile(completeTimes, 0.5), p95: percentile(completeTimes, 0.95) } };
})()`;

const ready = `!document.getElementById("intro") &&
  queue.then(() => true)`;

const limits = { panel: 16, suggestions: 8, draw: 8, drawSwitch: 8, drawFresh: 8, drawComplete: Infinity };

const where = process.argv.includes('--program') ? 'the real program' : 'headless Chromium';
const result = process.argv.includes('--program') ? await inProgram(measure, ready) : await inChromium(measure);
let over = false;
console.log(`Strip, bookmarks and suggestions in ${where} (${runs} runs each):`);
for (const [name, figures] of Object.entries(result)) {
  const { median, p95, ...counts } = figures;
  const ok = median <= limits[name];
  over ||= !ok;
  console.log(`  ${name.padEnd(12)} median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms ` +
    (Number.isFinite(limits[name]) ? `(limit ${limits[name]} ms) ${ok ? 'ok' : 'OVER'}` : '(no limit)') +
    `  ${JSON.stringify(counts)}`);
}
if (result.panel.rows > 6 * 40) {
  console.log(`  the panel built ${result.panel.rows} rows, more than 40 per group`);
  over = true;
}
process.exit(over ? 1 : 0);
