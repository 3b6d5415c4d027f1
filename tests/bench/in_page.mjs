// Runs a timed script inside the interface page, in headless Chromium or in
// the real program, and gives back what the script returns.

import { setup } from '../ui/harness.mjs';
import { startZavo, waitFor } from '../e2e/harness.mjs';

export async function inChromium(script) {
  const h = await setup();
  try {
    const s = await h.open({ answer: () => undefined });
    const result = await s.page.evaluate(script);
    await s.close();
    return result;
  } finally {
    await h.close();
  }
}

// `ready` is an expression the interface answers true to once it has started.
export async function inProgram(script, ready) {
  const app = await startZavo();
  try {
    const shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
    await waitFor('start-up', async () => (await app.evaluate(shell, ready)).value);
    const out = await app.evaluate(shell, script, 120000);
    if (!out.ok) throw new Error(out.error);
    return out.value;
  } finally {
    await app.stop();
  }
}
