// Vault timings: one passphrase packet opened (600,000 PBKDF2 rounds) while a
// 10 ms timer keeps firing, and a CSV export previewed and saved against a
// vault of the same size (5,000 and 10,000 rows).
//
//   node tests/bench/vault_bench.mjs            headless Chromium
//   xvfb-run -a dbus-run-session -- node --experimental-websocket tests/bench/vault_bench.mjs --webkit
//                                               the real program (WebKitGTK)
//
// Targets: open at most 1 s with the page responsive; preview of 5,000
// against 5,000 under 300 ms, its save under 500 ms; 10,000 at most twice that.

import { setup } from '../ui/harness.mjs';

// Runs inside the interface page; hello_key is answered in the page.
const body = `(async () => {
  const key = btoa(String.fromCharCode(...Array.from({ length: 32 }, (_, i) => i + 1)));
  const realInvoke = invoke;
  invoke = (name, args) => name === 'hello_key' ? Promise.resolve([args.wrapped || 'bench', key]) : realInvoke(name, args);
  const out = {};

  const made = await Locker.open('fraza-do-pomiaru-1', '');
  const packet = await Locker.seal(made.key, made.salt, [{ a: 1 }]);
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  let start = performance.now();
  await Locker.open('fraza-do-pomiaru-1', packet);
  out.openMs = Math.round(performance.now() - start);
  clearInterval(timer);
  out.timerTicks = ticks;

  const csv = (n, offset) => 'url,username,password\\n' +
    Array.from({ length: n }, (_, i) => 'https://s' + (i + offset) + '.example/login,user' + i + ',p' + i).join('\\n');
  for (const n of [5000, 10000]) {
    localStorage.removeItem('safe');
    lockVault();
    await unlock();
    const rows = Array.from({ length: n }, (_, i) => ({ site: 'https://v' + i + '.example', login: 'u' + i, password: 'p' + i }));
    await commit(rows);
    const file = new File([csv(n, 0)], 'bench.csv');
    start = performance.now();
    await previewCSV(file, revision);
    out['preview' + n + 'Ms'] = Math.round(performance.now() - start);
    start = performance.now();
    await saveCSV();
    out['save' + n + 'Ms'] = Math.round(performance.now() - start);
    out['rows' + n] = safe.rows.length;
  }
  localStorage.removeItem('safe');
  lockVault();
  invoke = realInvoke;
  return out;
})()`;

async function chromium() {
  const h = await setup();
  const s = await h.open();
  await s.page.evaluate(() => { if (!$('#vaultInfo').textContent) { setupVault(); setupCSV(); } });
  const out = await s.page.evaluate(body);
  await h.close();
  return out;
}

async function webkit() {
  const { startZavo, waitFor } = await import('../e2e/harness.mjs');
  const app = await startZavo();
  try {
    const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
    await waitFor('start-up', async () => (await app.evaluate(shell, "Boolean($('#vaultInfo').textContent)")).value);
    const out = await app.evaluate(shell, body, 120000);
    if (!out.ok) throw new Error(out.error);
    return out.value;
  } finally {
    await app.stop();
  }
}

const engine = process.argv.includes('--webkit') ? 'WebKitGTK' : 'Chromium';
const result = engine === 'WebKitGTK' ? await webkit() : await chromium();
console.log(engine, JSON.stringify(result));
