// The interface page inside the real program: served from the asset store,
// started without a boot error, its vendor scripts found, a screenshot of the
// window for a person to look at (tests/output/interface.png), and the window
// renderer picked for a CPU rasteriser.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startZavo, waitFor } from "./harness.mjs";

let app;
let shell;

before(async () => {
  // Xvfb has no GPU buffers to share: without this the web view's frames never
  // reach the X screen that the screenshot reads.
  app = await startZavo({ env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1" } });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
});
after(async () => app?.stop());

const value = async (expression) => {
  const out = await app.evaluate(shell, expression);
  assert.equal(out.ok, true, `${expression}: ${out.error}`);
  return out.value;
};

test("the page starts with its full skeleton and no boot error", async () => {
  await waitFor("the splash to go", () => value(`!document.getElementById("intro") && typeof queue === "object"`));
  await value(`queue.then(() => true)`);
  // Start-up hides the boot line once it has subscribed to the native events.
  assert.deepEqual(await value(`[document.getElementById("boot").hidden, document.getElementById("boot").textContent]`),
    [true, "Uruchamianie interfejsu…"]);
  assert.equal(await value(`document.getElementById("greeting").textContent`), "Witaj, Tavin!");
  const regions = await value(`["rail3", "thumb", "favbar", "stage", "appLock", "chrome", "home", "wizard", "message",
    "settings", "account", "vault"].filter((id) => !document.getElementById(id))`);
  assert.deepEqual(regions, []);
  const sheets = await value(`[...document.styleSheets].filter((s) => s.href)
    .map((s) => [s.href.replace(/^.*\\//, ""), s.cssRules.length > 0])`);
  assert.deepEqual(sheets, ["glass.css", "crystal.css", "finish.css", "v3.css", "preferences.css", "chrome.css",
    "runtime.css", "katex.min.css"].map((name) => [name, true]));
  assert.equal(await value(`isSecureContext && typeof localStorage.getItem`), "function");
  assert.equal(await value(`localStorage.getItem("accent")`), "#c5c5c5");
});

test("glass surfaces are drawn over the graphite background", async () => {
  const look = await value(`(() => {
    const chrome = getComputedStyle(document.getElementById("chrome"));
    const layer = getComputedStyle(document.body, "::before");
    return [document.body.dataset.paper, chrome.backdropFilter || chrome.webkitBackdropFilter, layer.backgroundImage,
      document.querySelector("#chrome i.logo").getBoundingClientRect().width];
  })()`);
  assert.equal(look[0], "graphite");
  assert.match(look[1], /blur\(23px\)/);
  assert.match(look[2], /graphite\.svg/);
  assert.equal(look[3], 25);
});

test("the queue, profiles, storage and the page policy work in the program's engine", async () => {
  const seen = await value(`(async () => {
    await run(() => { throw new Error("Adres"); });
    const failed = document.getElementById("message").textContent;
    const newName = document.getElementById("newName");
    newName.value = "Ola";
    document.getElementById("addProfile").click();
    const list = localStorage.getItem("zavoProfiles");
    const policy = Object.keys(rules());
    const sent = await call("prefs").then(() => "sent", (error) => typeof error);
    const tint = getComputedStyle(document.body).getPropertyValue("--tint").trim() !== "";
    const chrome = getComputedStyle(document.getElementById("chrome")).backgroundColor;
    return { failed, list, policy, sent, tint, chrome, url: siteUrl("example.org").href };
  })()`);
  assert.equal(seen.failed, "Error: Adres");
  assert.equal(seen.list, '[{"id":0,"name":"Tavin"},{"name":"Ola","id":1}]');
  assert.deepEqual(seen.policy, ["private", "blocked", "permissions", "blockPopups", "shield", "https", "gestures",
    "autoPip", "noAddon", "denyCookies", "autofill"]);
  assert.ok(["sent", "string"].includes(seen.sent), seen.sent);
  assert.equal(seen.tint, true);
  assert.match(seen.chrome, /rgba\(16, 16, 16, 0\.34\)|color\(srgb .* \/ 0\.34\)/);
  assert.equal(seen.url, "https://example.org/");
});

test("vendor scripts load from the asset store, and a missing one fails with its name", async () => {
  assert.equal(await value(`library("qrcode.js").then(() => typeof qrcode)`), "function");
  const missing = await app.evaluate(shell, `library("brak.js")`);
  assert.equal(missing.ok, false);
  assert.match(missing.error, /^Brak biblioteki brak\.js\. /);
  assert.doesNotMatch(await value(`document.getElementById("boot").textContent`), /Błąd interfejsu/);
});

test("the interface runs only its own scripts: injected inline script, handlers, eval and remote scripts are refused", async () => {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end("window.__ran.push('remote')");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const seen = await value(`new Promise((resolve) => {
      window.__ran = [];
      const refused = [];
      addEventListener("securitypolicyviolation", function on(e) {
        refused.push(e.effectiveDirective);
        if (refused.length < 3) return;
        removeEventListener("securitypolicyviolation", on);
        // eval from a task of the page, not from the inspector's own evaluation.
        setTimeout(() => {
          let evaluated;
          try { evaluated = eval("1 + 1"); } catch (error) { evaluated = error.name; }
          resolve({ refused: refused.sort(), ran: window.__ran, evaluated });
        });
      });
      const inline = document.createElement("script");
      inline.textContent = "window.__ran.push('inline')";
      document.body.append(inline);
      const button = document.createElement("button");
      button.setAttribute("onclick", "window.__ran.push('handler')");
      document.body.append(button);
      button.click();
      button.remove();
      const remote = document.createElement("script");
      remote.src = "http://127.0.0.1:${server.address().port}/remote.js";
      document.head.append(remote);
    })`);
    assert.deepEqual(seen, { refused: ["script-src-attr", "script-src-elem", "script-src-elem"], ran: [], evaluated: "EvalError" });
    assert.deepEqual(requests, []);
  } finally {
    server.close();
  }
});

test("a screenshot of the window shows the interface", async () => {
  const out = path.join(root, "tests", "output");
  fs.mkdirSync(out, { recursive: true });
  const file = path.join(out, "interface.png");
  fs.rmSync(file, { force: true });
  // The splash has gone; give the compositor a frame after the last change.
  await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
  await screenshot(file);
  // A blank window compresses to a few hundred bytes; the drawn interface does not.
  assert.ok(fs.statSync(file).size > 50000, `screenshot of ${fs.statSync(file).size} bytes`);
});

test("on Xvfb's CPU rasteriser the windows are drawn by GTK's cairo renderer", async () => {
  // Xvfb offers only Mesa's llvmpipe. The program picks the renderer in its own
  // process before its first window; the engine's network process, a direct
  // child started afterwards, inherits the choice, so it can be read there.
  const children = fs.readdirSync(`/proc/${app.child.pid}/task`)
    .flatMap((tid) => fs.readFileSync(`/proc/${app.child.pid}/task/${tid}/children`, "utf8").trim().split(/\s+/))
    .filter(Boolean);
  const network = children.find((pid) =>
    path.basename(fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]) === "WebKitNetworkProcess");
  assert.ok(network, "the network process");
  const environment = fs.readFileSync(`/proc/${network}/environ`, "utf8").split("\0");
  assert.ok(environment.includes("GSK_RENDERER=cairo"), environment.filter((e) => e.startsWith("GSK_")).join(" "));
});

test("a cairo renderer the user chose leaves the program's process without Mesa's rasteriser threads", async () => {
  await app.stop();
  app = await startZavo({ env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1", GSK_RENDERER: "cairo" } });
  const pid = app.child.pid;
  const names = fs.readdirSync(`/proc/${pid}/task`).map((tid) => fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim());
  assert.deepEqual(names.filter((name) => name.startsWith("llvmpipe")), [], names.join(" "));
  // The hold is given back before the engine's processes start: they draw with OpenGL.
  const children = fs.readdirSync(`/proc/${pid}/task`)
    .flatMap((tid) => fs.readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim().split(/\s+/))
    .filter(Boolean);
  for (const child of children) {
    const environment = fs.readFileSync(`/proc/${child}/environ`, "utf8").split("\0");
    assert.ok(!environment.some((e) => e.startsWith("LP_NUM_THREADS=")), `process ${child}`);
  }
});
