// Timed script (not a test): opening the settings view with every slot
// filled, one search keystroke over all 15 blocks, and drawing a resource
// sample of 300 process rows.
//
//   node tests/bench/settings_bench.mjs            # the interface in headless Chromium
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
//     node --experimental-websocket tests/bench/settings_bench.mjs --program   # in the real program
//
// Each figure is the median and the 95th percentile of its runs, measured in
// the page up to the end of the layout the step causes. The opening includes
// the stage's own "focus" request to native code. Exits with 1 when a median
// is over its limit.

import { inChromium, inProgram } from './in_page.mjs';

const measure = `(async () => {
  const percentile = (list, p) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  };
  const figures = (times) => ({ median: percentile(times, 0.5), p95: percentile(times, 0.95) });
  // WebKit's body.offsetHeight leaves out boxes that cannot change the body's
  // size (the stage and the side panel are fixed boxes): the last box of what
  // was drawn is read as well, so its layout is part of the time.
  const settle = (selector) => {
    document.body.offsetHeight;
    const boxes = document.querySelectorAll(selector);
    if (boxes.length) boxes[boxes.length - 1].offsetTop;
  };

  const opening = [];
  for (let i = 0; i < 30; i++) {
    const start = performance.now();
    await run(() => fullSettings('Wszystkie'));
    settle('#settings [data-pref-source]');
    opening.push(performance.now() - start);
    await run(() => closeStage());
  }
  const slots = document.querySelectorAll('#settings [data-pref-source]').length;

  await run(() => fullSettings('Wszystkie'));
  const box = document.getElementById('settingsSearch');
  const words = ['h', 'ha', 'has', 'hasl', 'hasla', 'r', 'ra', 'ram', 'g', 'go', 'goo', 'm', 'mo', 'mot', 'motyw',
    'karty', 'k', 'ws', 'zzzz', 'pobieranie'];
  const search = [];
  for (let i = 0; i < 60; i++) {
    const start = performance.now();
    box.value = words[i % words.length];
    box.dispatchEvent(new Event('input'));
    settle('#settings [data-pref-source]');
    search.push(performance.now() - start);
  }
  await run(() => closeStage());

  await run(() => side('controlCenter'));
  const list = Array.from({ length: 300 }, (_, i) => [1000 + i, 'WebKitWebProcess-' + i, (i * 37) % 500, (i % 13) / 3]);
  const sample = { cpu: 12.5, free: 4096, list, mb: 2048, rate: 12.5 };
  const drawing = [];
  for (let i = 0; i < 60; i++) {
    const start = performance.now();
    meterDraw({ ...sample, list: [...list] }, sample);
    settle('#processRows p');
    drawing.push(performance.now() - start);
  }
  const rows = document.querySelectorAll('#processRows p').length;
  await run(() => side(''));

  return { open: { ...figures(opening), slots }, search: figures(search), meter: { ...figures(drawing), rows } };
})()`;

const ready = 'queue.then(() => true)';

const limits = { open: 150, search: 16, meter: 16 };

const program = process.argv.includes('--program');
const result = program ? await inProgram(measure, ready) : await inChromium(measure);
let over = false;
console.log(`Settings view and resource meter in ${program ? 'the real program' : 'headless Chromium'}:`);
for (const [name, figures] of Object.entries(result)) {
  const { median, p95, ...counts } = figures;
  const ok = median <= limits[name];
  over ||= !ok;
  console.log(`  ${name.padEnd(7)} median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms ` +
    `(limit ${limits[name]} ms) ${ok ? 'ok' : 'OVER'}  ${JSON.stringify(counts)}`);
}
process.exit(over ? 1 : 0);
