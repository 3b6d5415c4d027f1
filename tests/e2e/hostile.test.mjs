// Hostile pages and careless callers against the real program: every route
// a page or a forged call has to the commands, and what must never happen
// (a crash, a command run, a file written that nobody allowed).
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { startZavo, waitFor } from "./harness.mjs";

let app;
let shell;
let server;
let site;
const pages = new Map();

async function invoke(name, args = {}) {
  return app.evaluate(shell, `zavoShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
}

function alive() {
  assert.equal(app.exited, null, `the program ended: ${JSON.stringify(app.exited)}\n${app.stderr.slice(-4000)}`);
}

before(async () => {
  server = http.createServer((req, res) => {
    const page = pages.get(req.url.split("?")[0]);
    if (!page) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, page.headers ?? { "content-type": "text/html; charset=utf-8" });
    res.end(typeof page.body === "function" ? page.body(req) : page.body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo();
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("the shell bridge", async () => (await app.evaluate(shell, "typeof zavoShell")).value === "object");
});

after(async () => {
  await app?.stop();
  server?.close();
});

test("command names are matched as their whole text", async () => {
  for (const name of ["power\u0000junk", "power\ud800junk", "power\udc00", "shell:event|listen\u0000x", "shell:event|listen\ud800"]) {
    const out = await invoke(name, { event: "tab" });
    assert.equal(out.ok, false, JSON.stringify(name));
    assert.match(out.error, /^Nie ma polecenia o nazwie/, JSON.stringify(name));
  }
  assert.equal((await invoke("power")).ok, true);
  alive();
});

const control = (op, id, url = "", rect = [0, 0, 400, 300], prefs = {}) =>
  invoke("control", { op, id, profile: 0, url, rect, prefs });

test("page views of sizes no window can show are clamped, not fatal", async () => {
  pages.set("/big", { body: "<!doctype html><title>duża</title><p>x" });
  for (const [op, rect] of [["create", [0, 0, 40000, 40000]], ["resize", [0, 0, 32768, 100]], ["show", [4000000000, 5, 100000, 4294967295]]]) {
    const out = await control(op, 901, `${site}/big`, rect);
    assert.deepEqual(out, { done: true, ok: true, value: "" }, op);
  }
  await app.target(/\/big$/);
  alive();
  assert.equal((await control("close", 901)).ok, true);
});
