#!/usr/bin/env node
// Timed runs of two lab tools in headless Chromium (not a test):
//   node tests/bench/lab_bench.mjs
// - the notes preview of a 50,000-character note with 200 formulas, once the
//   libraries are loaded (goal: at most 300 ms);
// - a page turn of an A4 PDF at scale 2 (goal: at most 250 ms).
// Prints the median and the slowest of the runs.

import { setup } from '../ui/harness.mjs';
import { pdfWithId } from '../ui/fixtures/pdf.mjs';

const runs = 15;
const h = await setup();
const summary = (label, times, goal) => {
  times.sort((a, b) => a - b);
  const median = times[times.length >> 1];
  console.log(`${label}: median ${median.toFixed(1)} ms, slowest ${times[times.length - 1].toFixed(1)} ms (goal ≤ ${goal} ms)`);
};
try {
  const s = await h.open();
  const preview = await s.page.evaluate(async (count) => {
    // 250 characters a formula: 200 of them in 50,000 characters.
    const part = ('Akapit z **wyróżnieniem** i wzorem $\\frac{a_i}{b^2} + \\sqrt{x}$, dalej zwykły tekst notatki' +
      ' o fizyce, który ciągnie się przez kilka zdań bez żadnych wzorów, jak w prawdziwym zeszycie. ').padEnd(249, '.') + ' ';
    let text = '';
    while (text.length < 50000) text += (text.length % 2000 < part.length ? '\n\n## Rozdział\n\n' : '') + part;
    const formulas = text.split('$').length >> 1;
    document.getElementById('memo').value = text.slice(0, 50000);
    await notePreview(); // loads the libraries
    const times = [];
    for (let i = 0; i < count; ++i) {
      const start = performance.now();
      await notePreview();
      times.push(performance.now() - start);
    }
    return { times, formulas };
  }, runs);
  summary(`preview (${preview.formulas} formulas)`, preview.times, 300);

  const bytes = [...pdfWithId('BENCH', Array.from({ length: runs + 2 }, () => [595, 842]))];
  await s.page.evaluate(() => {
    window.setStage = async (title, build) => build(document.getElementById('stageBody'));
  });
  await s.page.evaluate(() => pdfStage());
  const turns = await s.page.evaluate(async ([data, count]) => {
    const input = document.getElementById('pdfFile');
    const list = new DataTransfer();
    list.items.add(new File([new Uint8Array(data)], 'a4.pdf'));
    input.files = list.files;
    input.dispatchEvent(new Event('change'));
    await queue;
    const times = [];
    for (let i = 0; i < count; ++i) {
      const start = performance.now();
      document.getElementById('pdfNext').click();
      await queue;
      times.push(performance.now() - start);
    }
    return { times, width: document.getElementById('pdfBase').width };
  }, [bytes, runs]);
  summary(`PDF page turn (A4 at ${turns.width} px wide)`, turns.times, 250);
  await s.close();
} finally {
  await h.close();
}
