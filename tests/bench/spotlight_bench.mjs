// Spotlight search over a full profile, in headless Chromium: 10,000
// bookmarks, the full 200-entry history, 100 read-later entries and 50 tabs.
// Each keystroke is timed from the input event in the spotlight field to the
// rows laid out. Target: median ≤ 5 ms, 95th percentile ≤ 16 ms.
//
//   node tests/bench/spotlight_bench.mjs

import { setup } from '../ui/harness.mjs';

const words = ['kot', 'github', 'zzqx', 'żółć', 'Łódź', 'https', 'a', 'notatki', 'x9'];
const rounds = 5;

const h = await setup();
const s = await h.open({
  storage: {
    ready: '2',
    marks: JSON.stringify(Array.from({ length: 10000 }, (_, i) => ({
      url: `https://site${i}.example/path/${i}`, title: `Zakładka ${i} o kotach i psach`, group: 'Uczelnia' }))),
    visits: JSON.stringify(Array.from({ length: 200 }, (_, i) => ({
      url: `https://history${i}.example/`, title: `Strona historii ${i}`, at: i }))),
    later: JSON.stringify(Array.from({ length: 100 }, (_, i) => ({
      url: `https://later${i}.example/`, title: `Artykuł ${i}`, group: 'Uczelnia', done: false }))),
  },
});
const times = await s.page.evaluate(async ([list, count]) => {
  for (let i = 0; i < 49; i++) {
    tabs.push({ id: ++seq, url: `https://tab${i}.example/`, title: `Karta numer ${i}`, private: false, group: 'Uczelnia',
      live: false, keep: false, last: 0 });
  }
  await run(() => side('spotlight'));
  await queue;
  const field = $('#spotInput');
  const rows = $('#spotRows');
  const out = [];
  for (let round = 0; round < count; round++) {
    for (const word of list) {
      for (let n = 1; n <= word.length; n++) {
        field.value = word.slice(0, n);
        const start = performance.now();
        field.dispatchEvent(new InputEvent('input', { bubbles: true }));
        void rows.getBoundingClientRect().height;
        out.push(performance.now() - start);
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  }
  return out;
}, [words, rounds]);
await s.close();
await h.close();

const sorted = [...times].sort((a, b) => a - b);
const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
console.log(`spotlight: ${times.length} keystrokes, median ${at(0.5).toFixed(2)} ms, ` +
  `95th percentile ${at(0.95).toFixed(2)} ms, worst ${sorted[sorted.length - 1].toFixed(2)} ms`);
console.log(at(0.5) <= 5 && at(0.95) <= 16 ? 'within the target' : 'OVER THE TARGET');
