// The interface's questions in the real program, with a window manager: each
// is asked over a shown page, which steps aside while the question is up;
// declining does nothing and accepting acts. The questions are opened and
// answered with the real pointer.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startWindowManager, startZavo, waitFor } from "./harness.mjs";

const shots = path.join(root, "tests", "output");
const phrase = "fraza do pytań";

const posts = [];
let server;
let base;
let wm;
let app;
let shell;
let page;

const value = (expression, timeout) => app.value(shell, expression, timeout);
const visibility = () => app.value(page, "document.visibilityState");
const settled = () => value("queue.then(() => true)", 60000);

before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  wm = await startWindowManager();
  server = http.createServer((req, res) => {
    if (req.method !== "GET") posts.push([req.method, req.url]);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "access-control-allow-origin": "*",
      "access-control-allow-methods": "POST", "access-control-allow-headers": "content-type" });
    res.end(`<!doctype html><title>Strona ${req.url}</title>
      <body style="margin:0;background:#2a6;color:#fff;font:32px sans-serif"><p>Strona testowa ${req.url}</p></body>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startZavo({ args: [`${base}/a.html`] });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("the page", () => value(`queue.then(() => tabs.length === 2 && tabs[1].live && current === tabs[1])`));
  page = await app.pageTarget(`${base}/a.html`);
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
  wm?.kill("SIGTERM");
});

// A backup of a made-up profile, sealed by the interface's own code.
const backupFile = `(async () => {
  const locker = lockerReady();
  const { key, salt } = await locker.open(${JSON.stringify(phrase)});
  const packet = await locker.seal(key, salt, { version: 3, profile: "Zapas", fields: { theme: "Jasny" } });
  const files = new DataTransfer();
  files.items.add(new File([packet], "Zavo-zapas.zavo"));
  $("#backupFile").files = files.files;
  $("#backupPass").value = ${JSON.stringify(phrase)};
  return true;
})()`;

// Opens a side panel unless it is shown (a second side() would close it).
const panel = (name) => `run(() => panelShows("${name}") || side("${name}"))`;

const syncFolder = fs.mkdtempSync(path.join(os.tmpdir(), "zavo-pytania-"));

// Each question: how the interface gets ready for it, the click that asks it,
// its text, and what tells that it was acted on (false before, true after).
const questions = () => [
  {
    name: "the REST client's POST",
    ready: `${panel("tools")}.then(() => { $("#verb").value = "POST"; $("#restUrl").value = ${JSON.stringify(base + "/echo")};
      $("#payload").value = "{}"; return true; })`,
    ask: async () => app.click(shell, "#sendApi"),
    text: `POST ${base}/echo?`,
    acted: async () => posts.some(([method, url]) => method === "POST" && url === "/echo"),
  },
  {
    name: "the app rail's delete",
    ready: `(keepApps([["Poczta", ${JSON.stringify(base + "/mail.html")}]]), renderApps(), refreshLayout(), true)`,
    ask: async () => app.click(shell, "#apps button", { button: 3 }),
    text: "Usunąć skrót Poczta?",
    acted: () => value(`apps.length === 0 && store.apps === "[]"`),
  },
  {
    name: "a backup restored in a new profile",
    ready: `${panel("backup")}.then(() => ${backupFile})`,
    ask: async () => app.click(shell, "#backupLoad"),
    text: "Utworzyć nowy profil z kopii?",
    acted: () => value(`profiles.some((p) => p.name.startsWith("Zapas · kopia"))`),
  },
  {
    name: "the sync file written",
    ready: `${panel("backup")}.then(() => { $("#backupPass").value = ${JSON.stringify(phrase)}; return true; })`,
    ask: async () => {
      await app.click(shell, "#syncShare");
      await app.answerFileDialog(syncFolder + "/", { location: true, chosen: () => value(`$("#question").open`) });
    },
    text: "Zapisać 0 zakładek w profilu i w zaszyfrowanym pliku Zavo-Bookmarks.sync?",
    acted: async () => fs.existsSync(path.join(syncFolder, "Zavo-Bookmarks.sync")),
  },
  {
    name: "an international host opened beside the page",
    ready: `(() => {
      if (!tabs.some((t) => t.url.includes("xn--"))) {
        tabs.push({ id: ++seq, url: "http://xn--bcher-kva.localhost:${new URL(base).port}/b.html", title: "Bücher", private: false,
          group: current.group, live: false, keep: false, last: Date.now() });
      }
      return run(() => side("")).then(() => (draw(), true));
    })()`,
    ask: async () => app.click(shell, "#split"),
    text: "Adres zawiera nazwę międzynarodową. Otworzyć xn--bcher-kva.localhost?",
    acted: () => value(`Boolean(pair && pair.live && pair.url.includes("xn--"))`),
    done: `run(() => endPair()).then(() => true)`,
  },
  {
    name: "the history wiped",
    ready: `(() => { store.history = "1"; record(current); return ${panel("journal")}.then(() => visits.length > 0); })()`,
    ask: async () => app.click(shell, "#wipe"),
    text: "Usunąć historię tego profilu?",
    acted: () => value(`visits.length === 0 && store.visits === "[]"`),
  },
  {
    name: "a tab with an edited form closed",
    // Marked edited once its page has loaded: a new load clears the mark.
    ready: `(tabs.some((t) => t.url.endsWith("/form.html")) ? queue : run(() => newTab(${JSON.stringify(base + "/form.html")})))
      .then(() => new Promise((resolve) => { const wait = setInterval(() => {
        if (current.title !== "Strona /form.html") return;
        clearInterval(wait);
        current.dirty = true;
        resolve(run(() => side("")).then(() => true));
      }, 50); }))`,
    ask: async () => app.click(shell, "#tabs .tab.active .close"),
    text: "Formularz był edytowany. Zamknąć kartę?",
    acted: () => value(`!tabs.some((t) => t.url.endsWith("/form.html"))`),
    shown: `${base}/form.html`,
  },
];

test("every question is asked over the shown page, which steps aside; declining does nothing, accepting acts", async () => {
  let first = true;
  for (const question of questions()) {
    for (const yes of [false, true]) {
      const what = `${question.name}, ${yes ? "accepted" : "declined"}`;
      assert.equal(await value(question.ready, 60000), true, what);
      await settled();
      page = await app.pageTarget(question.shown ?? `${base}/a.html`);
      await waitFor(`the page shown before ${what}`, async () => (await visibility()) === "visible");
      await question.ask();
      await waitFor(`the question of ${what}`, () => value(`$("#question").open`));
      assert.equal(await visibility(), "hidden", `the page steps aside for ${what}`);
      if (first) {
        await value(`new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`);
        await screenshot(path.join(shots, "question-over-page.png"));
        first = false;
      }
      assert.equal(await app.answerQuestion(shell, yes), question.text, what);
      await settled();
      assert.equal(await question.acted(), yes, what);
      if (!question.shown || !yes) {
        await waitFor(`the page back after ${what}`, async () => (await visibility()) === "visible");
      }
      if (yes && question.done) await value(question.done);
    }
  }
});
