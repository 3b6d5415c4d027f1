import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { runZavo, startZavo, waitFor } from "./harness.mjs";

const launchAddress = "HTTPS://Example.COM:443/a/../start";

let app;
let shell;

before(async () => {
  app = await startZavo({ args: ["--some-option", "not-an-address", launchAddress] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  // Record every "external" event the interface receives, in order.
  const listening = await app.evaluate(
    shell,
    `(window.__external = [], zavoShell.listen("external", (e) => window.__external.push(e.payload)).then(() => true))`,
  );
  assert.equal(listening.ok, true, JSON.stringify(listening));
});
after(async () => app?.stop());

async function externalPayloads() {
  const out = await app.evaluate(shell, `window.__external`);
  assert.equal(out.ok, true, JSON.stringify(out));
  return out.value;
}

test("the first start answers its public address, as typed, on device_action args", async () => {
  const out = await app.evaluate(shell, `zavoShell.invoke("device_action", {action: "args"})`);
  assert.deepEqual(out, { done: true, ok: true, value: launchAddress });
});

test("a second launch hands its public addresses to the interface in order", async () => {
  const second = await runZavo({
    home: app.home,
    args: ["https://first.example/a?b=1", "/tmp/not-an-address.html", "about:blank", "http://Second.Example./x",
      "https://zavo.localhost/", "https://user@third.example/"],
  });
  assert.equal(second.code, 0, second.stderr);
  const payloads = await waitFor("two external events", async () => {
    const p = await externalPayloads();
    return p.length >= 2 ? p : null;
  });
  assert.deepEqual(payloads, ["https://first.example/a?b=1", "http://Second.Example./x"]);
  assert.equal(app.exited, null);
});

test("a second launch without addresses sends nothing", async () => {
  const before = (await externalPayloads()).length;
  const second = await runZavo({ home: app.home, args: ["/tmp/page.html"] });
  assert.equal(second.code, 0, second.stderr);
  // A later launch with an address shows the first one was handled and sent nothing.
  const marker = await runZavo({ home: app.home, args: ["https://marker.example/"] });
  assert.equal(marker.code, 0, marker.stderr);
  const payloads = await waitFor("the marker event", async () => {
    const p = await externalPayloads();
    return p.length > before ? p : null;
  });
  assert.deepEqual(payloads.slice(before), ["https://marker.example/"]);
});
