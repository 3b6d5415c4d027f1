// The lab in the real program: the notes preview and the calculator, the HTML
// editor's frame kept away from the network and the bridge, the REST client,
// the PDF annotator, whole-page and screen captures, and saved pictures that
// never replace each other, against a loopback server.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { root, screenshot, startZavo, tempHome, waitFor, xdotool } from "./harness.mjs";
import { pdfWithId } from "../ui/fixtures/pdf.mjs";

const requests = [];
let server;
let base;
let app;
let shell;

const shots = path.join(root, "tests", "output");

const value = (expression, timeout) => app.value(shell, expression, timeout);

const click = (selector) => app.click(shell, selector);

before(async () => {
  server = http.createServer((req, res) => {
    requests.push(req.url);
    const cors = { "access-control-allow-origin": "*" };
    if (req.url === "/page.html") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      return res.end(`<!doctype html><title>Strona do zrzutu</title>
        <body style="margin:0;background:#246;color:#fff;font:40px sans-serif"><p>Cała strona</p></body>`);
    }
    res.writeHead(200, { ...cors, "content-type": "text/plain" });
    res.end("odpowiedź " + req.url);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  fs.mkdirSync(shots, { recursive: true });
  const home = tempHome();
  fs.writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${path.join(home, "downloads")}"\n`);
  app = await startZavo({ home, env: { ZAVO_TEST_MOCK_CAPTURE: "1" } });
  shell = await app.target(/^zavo:\/\/zavo\.localhost\//);
  await waitFor("start-up", () => value(`!document.getElementById("intro") && typeof bindLab === "function" && typeof current === "object"`));
  await value(`queue.then(() => true)`);
});
after(async () => {
  await app?.stop();
  server?.close();
});

test("the notes preview renders a formula and the calculator answers in its worker", async () => {
  const seen = await value(`(async () => {
    await run(() => side("notes"));
    const memo = document.getElementById("memo");
    memo.value = "# Fizyka\\n\\nEnergia: $E = mc^2$ i **masa**";
    memo.dispatchEvent(new Event("input"));
    document.getElementById("markdown").click();
    await queue;
    document.getElementById("expression").value = "sqrt(81) + sin(pi/2)";
    document.getElementById("evaluate").click();
    await queue;
    for (let i = 0; i < 200 && !document.getElementById("answer").textContent; ++i) await new Promise((r) => setTimeout(r, 20));
    // The converters' throw-away workers start from blob: addresses.
    document.getElementById("toolMode").value = "RegExp";
    document.getElementById("toolText").value = "ab ab";
    document.getElementById("pattern").value = "b";
    document.getElementById("encode").click();
    await queue;
    const view = document.getElementById("noteView");
    return [view.querySelectorAll(".katex").length, view.querySelector("h1")?.textContent, document.getElementById("answer").textContent,
      store.memo.startsWith("# Fizyka"), document.getElementById("toolResult").textContent];
  })()`);
  assert.deepEqual(seen, [1, "Fizyka", "10", true, "1 · b\n4 · b"]);
  await screenshot(path.join(shots, "lab-notes.png"));
  await value(`run(() => side("notes"))`);
});

test("the interface answers while the preview works on notes that once froze it; each ends bounded", async () => {
  const notes = {
    // 1,200 nested list items (about 1.44 MB, as a backup can carry).
    nested: `Array.from({ length: 1200 }, (_, i) => " ".repeat(i * 2) + "- item " + i + "\\n").join("")`,
    brackets: `"[".repeat(50000)`,
    columns: `"|" + "a|".repeat(5000) + "\\n|" + "-|".repeat(5000) + "\\n|" + "b|".repeat(5000) + "\\n"`,
  };
  const ends = {};
  for (const [name, note] of Object.entries(notes)) {
    await value(`(() => {
      document.getElementById("memo").value = ${note};
      document.getElementById("markdown").click();
      window.__previewed = false;
      queue.then(() => { window.__previewed = true; });
      return true;
    })()`);
    // Round trips to the page while the preview works.
    let slowest = 0;
    for (let done = false; !done;) {
      const start = Date.now();
      done = await value(`window.__previewed`);
      slowest = Math.max(slowest, Date.now() - start);
    }
    assert.ok(slowest < 1000, `${name}: the page took ${slowest} ms to answer`);
    ends[name] = await value(`(() => { const view = document.getElementById("noteView");
      return view.querySelector("td") ? view.querySelectorAll("td").length : view.textContent; })()`);
  }
  // The engine's Markdown parser needs far longer than the limit for the first two.
  const late = "Podgląd przerwany: przetwarzanie notatki trwało dłużej niż 5 s.";
  assert.deepEqual(ends, { nested: late, brackets: late, columns: 5000 });
});

test("the editor's frame reaches neither the loopback server nor the bridge", async () => {
  requests.length = 0;
  await value(`run(() => editorStage())`);
  await value(`(() => {
    document.getElementById("scratch").value = ${JSON.stringify(`<p id=out>…</p><script>
      const seen = [];
      try { seen.push(typeof parent.zavoShell) } catch (e) { seen.push("parent closed") }
      try { seen.push(typeof window.webkit.messageHandlers.zavoBridge) } catch (e) { seen.push("no handler") }
      fetch("${"BASE"}/from-frame").then(() => seen.push("fetched"), () => seen.push("fetch refused"))
        .finally(() => { document.getElementById("out").textContent = seen.join(", "); });
      navigator.mediaDevices?.getDisplayMedia?.({ video: true }).catch(() => {});
    </script><meta http-equiv="refresh" content="0; url=${"BASE"}/refresh">`).replaceAll("BASE", base)};
    document.querySelector("#stageBody button").click();
  })()`);
  const text = await waitFor("the frame's report", () => value(`(() => {
    const doc = document.querySelector("#stageBody iframe").contentDocument;
    return doc ? null : "opaque";
  })()`));
  assert.equal(text, "opaque", "the interface cannot read the frame either: its origin is opaque");
  // Give the frame's fetch, refresh and message attempts time to arrive if they could.
  await value(`new Promise((r) => setTimeout(() => r(true), 1500))`);
  assert.deepEqual(requests.filter((r) => r === "/from-frame" || r === "/refresh"), []);
  await value(`run(() => closeStage())`);
});

test("a REST GET from the interface reaches a loopback server that allows it", async () => {
  requests.length = 0;
  const response = await value(`(async () => {
    document.getElementById("verb").value = "GET";
    document.getElementById("restUrl").value = ${JSON.stringify(base + "/api/items")};
    document.getElementById("sendApi").click();
    await queue;
    return document.getElementById("response").textContent;
  })()`);
  assert.equal(response, "200\nodpowiedź /api/items");
  assert.deepEqual(requests, ["/api/items"]);
});

test("a PDF renders, its note survives reopening, and a file sharing its identifier shows none", async () => {
  await value(`run(() => pdfStage())`);
  const open = (bytes) => value(`(async () => {
    const input = document.getElementById("pdfFile");
    const list = new DataTransfer();
    list.items.add(new File([new Uint8Array(${JSON.stringify([...bytes])})], "wyklad.pdf", { type: "application/pdf" }));
    input.files = list.files;
    input.dispatchEvent(new Event("change"));
    await queue;
    const base = document.getElementById("pdfBase");
    const pixel = base.getContext("2d").getImageData(base.width / 2, base.height / 2, 1, 1).data[0];
    return [base.width, base.height, document.getElementById("pdfNum").textContent, document.getElementById("pdfComment").value,
      pixel, document.getElementById("message").hidden ? "" : document.getElementById("message").textContent];
  })()`, 30000);
  const lecture = pdfWithId("WYKLAD", [[595, 842], [595, 842]]);
  const first = await open(lecture);
  assert.deepEqual(first.slice(0, 3), [1190, 1684, "1 / 2"]);
  assert.equal(first[4], 255, "a white page was rendered");
  await value(`(() => {
    const ink = document.getElementById("pdfInk");
    const box = ink.getBoundingClientRect();
    const at = (type, x) => ink.dispatchEvent(new PointerEvent(type, { pointerId: 1, bubbles: true, clientX: box.left + x, clientY: box.top + 120 }));
    at("pointerdown", 40); at("pointermove", 300); at("pointerup", 300);
    const note = document.getElementById("pdfComment");
    note.value = "Do egzaminu";
    note.dispatchEvent(new Event("input"));
    return true;
  })()`);
  await screenshot(path.join(shots, "lab-pdf.png"));
  assert.equal((await open(pdfWithId("WYKLAD", [[595, 842]], "inna wersja")))[3], "");
  assert.equal((await open(lecture))[3], "Do egzaminu");
  await value(`run(() => closeStage())`);
});

test("'Cała strona' opens the page's picture, and two saves leave two files", async () => {
  const downloads = path.join(app.home, "downloads");
  await value(`run(() => visit(${JSON.stringify(base + "/page.html")}))`);
  await waitFor("the live tab", () => value(`current.live && current.title === "Strona do zrzutu"`));
  const size = await value(`(async () => {
    await run(() => captureStage(true));
    const canvas = document.getElementById("captureCanvas");
    return [canvas.width, canvas.height, document.getElementById("stageTitle").textContent, document.body.classList.contains("staged")];
  })()`, 30000);
  assert.ok(size[0] > 100 && size[1] > 100, JSON.stringify(size));
  assert.deepEqual(size.slice(2), ["Zrzut · zaznaczaj lub przytnij", true]);
  const before = fs.readdirSync(downloads);
  for (let i = 0; i < 2; ++i) {
    await value(`(async () => { [...document.querySelectorAll("#stageBody .row button")].find((b) => b.textContent === "Zapisz PNG").click(); await queue; return true; })()`);
    await waitFor(`saved picture ${i + 1}`, () => fs.readdirSync(downloads).filter((n) => n.endsWith(".png") && !before.includes(n)).length === i + 1);
  }
  const saved = fs.readdirSync(downloads).filter((n) => !before.includes(n)).sort();
  assert.deepEqual(saved, ["Zavo (1).png", "Zavo.png"]);
  for (const name of saved) assert.ok(fs.statSync(path.join(downloads, name)).size > 1000, name);
  await value(`run(() => closeStage())`);
});

test("'Zrzut i edycja' clicked by the user captures the screen into the editor", async () => {
  await value(`run(() => side("dashboard"))`);
  await value(`queue.then(() => true)`);
  const selector = `#actions button[data-name="Zrzut i edycja"]`;
  const found = await value(`(() => {
    const b = [...document.querySelectorAll("#actions button")].find((x) => x.textContent.includes("Zrzut i edycja"));
    if (b) b.dataset.name = "Zrzut i edycja";
    return !!b;
  })()`);
  assert.ok(found, "the palette offers the capture");
  await click(selector);
  const size = await waitFor("the capture editor", () => value(`(() => {
    const canvas = document.getElementById("captureCanvas");
    return canvas && document.getElementById("stageTitle").textContent === "Zrzut · zaznaczaj lub przytnij" ? [canvas.width, canvas.height] : null;
  })()`), 30000);
  assert.deepEqual(size, [1920, 1080]);
  await screenshot(path.join(shots, "lab-capture.png"));
  await value(`run(() => closeStage())`);
});
