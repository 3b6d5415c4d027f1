// The lab: notes and their preview, the organizer, weather, calculator,
// converters, the HTML editor, the REST client and the PDF and capture stages.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { answerQuestions, setup, storage, until } from './harness.mjs';
import { pdfWithId } from './fixtures/pdf.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

// The stage as the workspace builds it, for pages where it is not there yet.
function stageStandIn() {
  if (typeof setStage === 'function') return;
  window.stageLog = [];
  window.setStage = async (title, build, cleanup) => {
    if (window.staging) window.staging();
    window.staging = cleanup;
    window.stageLog.push(title);
    document.getElementById('stageTitle').textContent = title;
    const body = document.getElementById('stageBody');
    body.replaceChildren();
    document.getElementById('stage').hidden = false;
    await build(body);
  };
  window.closeStage = () => {
    if (window.staging) window.staging();
    window.staging = null;
    document.getElementById('stageBody').replaceChildren();
  };
}

async function lab(options = {}) {
  const s = await h.open(options);
  await s.page.evaluate(stageStandIn);
  return s;
}

// The queue's last toast, once the queue has drained.
async function settled(page) {
  await page.evaluate(() => queue);
  return page.evaluate(() => ($('#message').hidden ? '' : $('#message').textContent));
}

describe('notes', () => {
  test('preview: markup cleaned to the allowed tags without attributes, formulas rendered per text node', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      const memo = $('#memo');
      memo.value = '**a** <img src=x onerror="window.hit=1"> [l](javascript:window.hit=2) $x^2$\n\n<script>window.hit=3</script>\n\n' +
        '| h |\n|---|\n| c |\n\n$$x$$ and $\\frac{1}{$ tekst';
      $('#markdown').click();
      await queue;
      const view = $('#noteView');
      const outside = [...view.querySelectorAll('*')].filter((e) => !e.closest('.katex'));
      return {
        strong: view.querySelectorAll('strong').length,
        banned: view.querySelectorAll('img, a, script').length,
        table: view.querySelectorAll('table tr td').length,
        attributes: outside.filter((e) => e.attributes.length && !e.classList.contains('katex') && !e.classList.contains('katex-error')
          && !(e.tagName === 'SPAN' && e.firstElementChild?.classList.contains('katex'))).length,
        formulas: view.querySelectorAll('.katex').length,
        error: view.querySelector('.katex-error')?.parentElement.nextSibling?.textContent,
        hit: window.hit,
      };
    });
    assert.equal(seen.strong, 1);
    assert.equal(seen.banned, 0);
    assert.equal(seen.table, 1);
    assert.equal(seen.attributes, 0);
    // $x^2$, then "$$x$$" gives two empty formulas around x, then the broken one.
    assert.equal(seen.formulas, 3);
    assert.equal(seen.error, ' tekst');
    assert.equal(seen.hit, undefined);
    await s.close();
  });

  test('a missing library is toasted once per press and the preview stays empty', async () => {
    for (const name of ['katex.min.js', 'marked.umd.js']) {
      const s = await lab({ route: (page) => page.route(`**/vendor/${name}`, (r) => r.fulfill({ status: 404, body: '' })) });
      const toast = await s.page.evaluate(async () => {
        $('#memo').value = '$x$';
        $('#markdown').click();
        await queue;
        return [$('#message').textContent, $('#noteView').childNodes.length];
      });
      assert.match(toast[0], new RegExp(`^Error: Brak biblioteki ${name.replace('.', '\\.')}\\.`));
      assert.equal(toast[1], 0);
      await s.close();
    }
  });

  test('preview bounds: a note that keeps the parser busy too long, or gives too much to draw, says so instead', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      const defaults = { ...previewLimits };
      const preview = async (text, limits) => {
        Object.assign(previewLimits, defaults, limits);
        $('#memo').value = text;
        $('#markdown').click();
        await queue;
        const view = $('#noteView');
        return [view.textContent, view.querySelectorAll('li, .katex').length];
      };
      // 1,200 nested list items: seconds of parsing even in a fast engine.
      let nested = '';
      for (let i = 0; i < 1200; ++i) nested += ' '.repeat(i * 2) + '- item ' + i + '\n';
      const out = {
        late: await preview(nested, { time: 100 }),
        elements: await preview('- a\n'.repeat(10), { elements: 10 }),
        elementsFit: await preview('- a\n'.repeat(9), { elements: 10 }),
        formulas: await preview('$a$ $b$ $c$', { formulas: 2 }),
        formulasFit: await preview('$a$ $b$', { formulas: 2 }),
        characters: await preview('x'.repeat(100), { characters: 100 }),
      };
      // Another folder chosen while the preview works: the late answer is dropped.
      Object.assign(previewLimits, defaults);
      $('#memo').value = nested;
      $('#markdown').click();
      $('#subjects').dispatchEvent(new Event('change'));
      await queue;
      out.dropped = $('#noteView').childNodes.length;
      return out;
    });
    assert.deepEqual(seen, {
      late: ['Podgląd przerwany: przetwarzanie notatki trwało dłużej niż 0,1 s.', 0],
      elements: ['Notatka jest za duża na podgląd (ponad 10 elementów).', 0],
      elementsFit: [seen.elementsFit[0], 9],
      formulas: ['Notatka ma za dużo wzorów na podgląd (ponad 2).', 0],
      formulasFit: [seen.formulasFit[0], 2],
      characters: ['Notatka jest za duża na podgląd (ponad 100 znaków HTML).', 0],
      dropped: 0,
    });
    await s.close();
  });

  test('folders: trimmed, unique, "Ogólne" first; a new folder key is written only on typing', async () => {
    const s = await lab({ storage: { folders: '{"x":1}', memo: 'ogólna' } });
    const seen = await s.page.evaluate(() => {
      const out = [];
      out.push([...$('#subjects').options].map((o) => o.value));
      $('#subjectName').value = ' Fizyka ';
      $('#subjectAdd').click();
      $('#subjectName').value = 'Ogólne';
      $('#subjectAdd').click();
      out.push(JSON.parse(store.folders), $('#subjects').value, $('#memo').value, store['note.Fizyka']);
      $('#memo').value = 'pęd';
      $('#memo').dispatchEvent(new Event('input'));
      out.push(store['note.Fizyka']);
      $('#subjects').value = 'Ogólne';
      $('#subjects').dispatchEvent(new Event('change'));
      out.push($('#memo').value);
      return out;
    });
    assert.deepEqual(seen, [['Ogólne'], ['Ogólne', 'Fizyka'], 'Fizyka', '', null, 'pęd', 'ogólna']);
    await s.close();
  });
});

describe('organizer', () => {
  test('tasks: added, listed with their date, flipped and removed; the grid marks open due days Monday first', async () => {
    const s = await lab({ storage: { tasks: '5' } });
    const seen = await s.page.evaluate(() => {
      $('#calendar').value = '2026-03-10';
      $('#calendar').dispatchEvent(new Event('change'));
      $('#taskText').value = '  Kolokwium ';
      $('#taskDue').value = '2026-03-12T09:30';
      $('#taskAdd').click();
      $('#taskDue').value = '';
      $('#taskText').value = 'Bez daty';
      $('#taskAdd').click();
      $('#taskText').value = '   ';
      $('#taskAdd').click();
      const lines = [...$('#tasks').children].map((l) => l.firstChild.textContent);
      const grid = [...$('#month').children];
      const marked = grid.filter((c) => c.className === 'on').map((c) => c.textContent);
      // March 2026 starts on a Sunday: six empty cells after the seven headers.
      const blanks = grid.slice(7).findIndex((c) => c.tagName === 'BUTTON');
      $('#tasks').firstChild.querySelector('button').click();
      const afterDone = [JSON.parse(store.tasks)[0].done, $('#month .on') === null, $('#tasks').firstChild.className];
      grid[7 + blanks + 19].click();
      const due = $('#taskDue').value;
      $('#tasks').lastChild.lastChild.click();
      return { lines, marked, heads: grid.slice(0, 7).map((c) => c.textContent), blanks, afterDone, due,
        stored: JSON.parse(store.tasks), input: $('#taskText').value };
    });
    assert.equal(seen.lines[0], 'Kolokwium · ' + new Date('2026-03-12T09:30').toLocaleString('pl-PL'));
    assert.equal(seen.lines[1], 'Bez daty');
    assert.deepEqual(seen.marked, ['12']);
    assert.deepEqual(seen.heads, ['Pn', 'Wt', 'Śr', 'Cz', 'Pt', 'So', 'Nd']);
    assert.equal(seen.blanks, 6);
    assert.deepEqual(seen.afterDone, [true, true, 'task done']);
    assert.equal(seen.due, '2026-03-20T12:00');
    assert.deepEqual(seen.stored, [{ text: 'Kolokwium', due: '2026-03-12T09:30', done: true }]);
    assert.equal(seen.input, '   ', 'a blank task is not added and its text stays');
    await s.close();
  });
});

describe('date fields', () => {
  test('an empty date field shows its hint until a day is set or it is being edited', async () => {
    const s = await lab();
    const { page } = s;
    for (const [panelName, id, text, day] of [['study', 'taskDue', 'Bez terminu', '2026-03-12T09:30'],
      ['journal', 'historyDay', 'Każdy dzień', '2026-03-12']]) {
      await page.evaluate((name) => side(name), panelName);
      const hint = () => page.isVisible(`#${id} + .dateHint`);
      assert.equal(await hint(), true, id);
      assert.equal(await page.textContent(`#${id} + .dateHint`), text);
      await page.fill('#' + id, day);
      await page.click('#' + panelName + ' h3, #' + panelName + ' .note');
      assert.equal(await hint(), false, id);
      await page.fill('#' + id, '');
      await page.click('#' + panelName + ' h3, #' + panelName + ' .note');
      assert.equal(await hint(), true, id);
      await page.focus('#' + id);
      assert.equal(await hint(), false, id);
    }
    // A day chosen in the calendar sets the due date: the hint goes.
    await page.evaluate(() => side('study'));
    await page.click('#month button');
    assert.equal(await page.isVisible('#taskDue + .dateHint'), false);
    assert.match(await page.inputValue('#taskDue'), /T12:00$/);
    await s.close();
  });
});

describe('a full storage', () => {
  test('a note and a task keep their text in the field, and the user is told once', async () => {
    const s = await lab({ storage: { memo: 'stara', tasks: '[]' } });
    const seen = await s.page.evaluate(() => {
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
      const toasts = [];
      const shown = () => ($('#message').hidden ? '' : $('#message').textContent);
      for (const text of ['stara n', 'stara no']) {
        $('#message').hidden = true;
        $('#memo').value = text;
        $('#memo').dispatchEvent(new Event('input'));
        toasts.push(shown());
      }
      $('#message').hidden = true;
      $('#taskText').value = 'Kolokwium';
      $('#taskAdd').click();
      toasts.push(shown());
      Storage.prototype.setItem = real;
      return { toasts, memo: $('#memo').value, task: $('#taskText').value, stored: [store.memo, store.tasks] };
    });
    assert.deepEqual(seen.toasts, ['Brak miejsca na zapis notatki · tekst zostaje tylko w polu', '',
      'Brak miejsca na zapis zadań']);
    assert.deepEqual([seen.memo, seen.task, seen.stored], ['stara no', 'Kolokwium', ['stara', '[]']]);
    await s.close();
  });
});

describe('weather', () => {
  const requests = [];
  let server;
  let origin;
  before(async () => {
    server = http.createServer((req, res) => {
      requests.push(req.url);
      const url = new URL(req.url, 'http://x');
      res.setHeader('access-control-allow-origin', '*');
      res.setHeader('content-type', 'application/json');
      if (url.pathname === '/v1/search') {
        const name = url.searchParams.get('name');
        res.end(JSON.stringify(name === 'Nigdzie' ? {} : { results: [{ name, latitude: 50.06, longitude: 19.94 }] }));
      } else {
        res.end(JSON.stringify({ current: { temperature_2m: Number(process.env.TEMP ?? globalThis.temperature) } }));
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => server.close());

  // The service's two hosts are answered by the stand-in server above.
  const route = (page) => page.route(/^https:\/\/(geocoding-api|api)\.open-meteo\.com\//, async (r) => {
    const reply = await fetch(r.request().url().replace(/^https:\/\/[^/]+/, origin));
    await r.fulfill({ status: reply.status, headers: Object.fromEntries(reply.headers), body: await reply.text() });
  });

  test('the line, the exact requests, halves rounded up, and failures keeping the stored line', async () => {
    const s = await lab({ route, storage: { weather: 'stara' } });
    const outcomes = [];
    for (const [city, temperature] of [['Kraków', -2.5], ['Gdańsk', 2.5], ['Nigdzie', 0], ['  ', 0]]) {
      globalThis.temperature = temperature;
      requests.length = 0;
      const toast = await s.page.evaluate(async (c) => {
        $('#city').value = c;
        $('#message').hidden = true;
        $('#weatherGet').click();
        await queue;
        return $('#message').hidden ? '' : $('#message').textContent;
      }, city);
      outcomes.push([toast, [...requests], (await storage(s.page)).weather]);
    }
    const [krakow, gdansk, nowhere, empty] = outcomes;
    assert.match(krakow[0], /^Kraków · -2 °C · \d{1,2}\.\d{1,2}, \d\d:\d\d · Open-Meteo$/);
    assert.deepEqual(krakow[1], ['/v1/search?count=1&language=pl&name=Krak%C3%B3w',
      '/v1/forecast?current=temperature_2m&latitude=50.06&longitude=19.94']);
    assert.equal(krakow[2], krakow[0]);
    assert.match(gdansk[0], /^Gdańsk · 3 °C/);
    assert.equal(nowhere[0], 'Error: Nie znaleziono miasta');
    assert.equal(nowhere[2], gdansk[2]);
    assert.deepEqual(empty, ['', [], gdansk[2]]);
    await s.close();
  });
});

describe('calculator and converters', () => {
  test('calculator: the allow-lists, refusals without a worker, and a silent worker timing out', async () => {
    const s = await lab({ clock: true });
    const seen = await s.page.evaluate(async () => {
      let workers = 0;
      const RealWorker = Worker;
      window.Worker = class extends RealWorker { constructor(...a) { super(...a); workers++; } };
      const ask = async (text) => {
        $('#answer').textContent = '';
        $('#message').hidden = true;
        $('#expression').value = text;
        $('#evaluate').click();
        await queue;
        if (!$('#message').hidden) return $('#message').textContent;
        for (let i = 0; i < 400 && !$('#answer').textContent; ++i) await new Promise((r) => requestAnimationFrame(r));
        return $('#answer').textContent;
      };
      const out = {};
      for (const text of ['sqrt(81) + sin(pi/2)', 'PI*2', 'cos.constructor', '5!', '2+2;', '[1]', '', 'a="b"', '1'.repeat(201)]) {
        out[text] = await ask(text);
      }
      out.workers = workers;
      return out;
    });
    assert.equal(seen['sqrt(81) + sin(pi/2)'], '10');
    assert.equal(seen['PI*2'], 'Sprawdź działanie.');
    assert.equal(seen['cos.constructor'], 'Sprawdź działanie.');
    assert.equal(seen['5!'], '120');
    for (const text of ['2+2;', '[1]', '', 'a="b"', '1'.repeat(201)]) {
      assert.equal(seen[text], 'Error: Użyj liczb i funkcji matematycznych.', text);
    }
    assert.equal(seen.workers, 4);

    const late = await s.page.evaluate(async () => {
      window.Worker = class { postMessage() {} terminate() { window.terminated = true; } };
      $('#expression').value = '1+1';
      $('#evaluate').click();
      await queue;
      return $('#answer').textContent;
    });
    assert.equal(late, '');
    await s.page.clock.runFor(4000);
    assert.deepEqual(await s.page.evaluate(() => [$('#answer').textContent, window.terminated]), ['Przekroczony czas', true]);
    await s.close();
  });

  test('calculator: Enter in the field calculates', async () => {
    const s = await lab();
    await s.page.evaluate(() => side('study'));
    await s.page.fill('#expression', '2+3');
    await s.page.press('#expression', 'Enter');
    await s.page.waitForFunction(() => $('#answer').textContent === '5');
    await s.close();
  });

  test('converters in both directions, with failures keeping the previous result', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      const go = async (mode, text, reverse, pattern = '') => {
        $('#toolMode').value = mode;
        $('#toolText').value = text;
        $('#pattern').value = pattern;
        $('#message').hidden = true;
        $(reverse ? '#decode' : '#encode').click();
        await queue;
        return $('#message').hidden ? $('#toolResult').textContent : 'toast ' + $('#message').textContent;
      };
      return [
        await go('JSON', '{"a":1}', false),
        await go('JSON', '{\n  "a": 1\n}', true),
        await go('JSON', '{bad', false),
        $('#toolResult').textContent,
        await go('Base64', 'zażółć', false),
        await go('Base64', 'emHFvMOzxYLEhw==', true),
        await go('Base64', '/w==', true),
        await go('URL', 'a b&ć', false),
        await go('URL', '%E0%A4%A', true),
        await go('HTML', `<a href="x">'&'</a>`, false),
        await go('HTML', '&amp;lt; &lt;b&gt; &#x27; &nbsp; &quot;&#39;', true),
        await go('RegExp', '😀a', false, 'a'),
        (await go('RegExp', 'x'.repeat(999), false, '')).split('\n').length,
        await go('RegExp', 'abc', false, '('),
        await go('RegExp', 'abc', false, 'z'),
      ];
    });
    assert.deepEqual(seen, [
      '{\n  "a": 1\n}', '{"a":1}', seen[2], '{"a":1}',
      'emHFvMOzxYLEhw==', 'zażółć', '\ufffd',
      'a%20b%26%C4%87', seen[8],
      '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;', '&lt; <b> &#x27; &nbsp; "\'',
      '2 · a', 500, 'toast Error: Błędne wyrażenie', 'Brak dopasowań',
    ]);
    assert.match(seen[2], /^toast SyntaxError/);
    assert.match(seen[8], /^toast URIError/);
    await s.close();
  });

  test('a runaway pattern is cut off by the time limit while the page stays responsive', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      $('#toolMode').value = 'RegExp';
      $('#toolText').value = 'a'.repeat(40) + '!';
      $('#pattern').value = '(a+)+$';
      let ticks = 0;
      const ticker = setInterval(() => ticks++, 50);
      const start = performance.now();
      $('#encode').click();
      await queue;
      clearInterval(ticker);
      return [performance.now() - start, ticks, $('#message').textContent];
    });
    assert.ok(seen[0] >= 2150 && seen[0] < 3000, String(seen[0]));
    assert.ok(seen[1] > 20, 'timers ran meanwhile');
    assert.equal(seen[2], 'Error: Przekroczony czas obliczeń');
    await s.close();
  });
});

describe('developer tools', () => {
  const log = [];
  let server;
  let target;
  before(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        const url = new URL(req.url, 'http://x');
        log.push({ method: req.method, path: url.pathname, headers: req.headers, body });
        const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type',
          'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE' };
        if (url.pathname === '/moved') return res.writeHead(302, { ...cors, location: '/big' }).end();
        if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
        res.writeHead(200, { ...cors, 'content-type': 'text/plain' });
        res.end(url.pathname === '/big' ? 'x'.repeat(200000) : '<b>markup</b>');
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    target = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => server.close());

  test('REST: GET bare, other methods asked first with the JSON header, redirects refused, bodies cut', async () => {
    const s = await lab();
    await s.context.addCookies([{ name: 'c', value: '1', url: target }]);
    const send = async (verb, url, payload = '', accept = true) => {
      const asked = answerQuestions(s.page, accept);
      const seen = await s.page.evaluate(async ([v, u, p]) => {
        $('#verb').value = v;
        $('#restUrl').value = u;
        $('#payload').value = p;
        $('#message').hidden = true;
        $('#sendApi').click();
        await queue;
        return { toast: $('#message').hidden ? '' : $('#message').textContent, response: $('#response').textContent };
      }, [verb, url, payload]);
      return { ...seen, asked };
    };

    log.length = 0;
    const get = await send('GET', target + '/x', '{"ignored":1}');
    assert.equal(get.response, '200\n<b>markup</b>');
    assert.deepEqual(get.asked, []);
    assert.equal(log.length, 1);
    assert.equal(log[0].headers['content-type'], undefined);
    assert.equal(log[0].headers.cookie, undefined);
    assert.equal(log[0].headers.referer, undefined);
    assert.equal(log[0].body, '');
    assert.equal(await s.page.evaluate(() => $('#response').children.length), 0, 'markup shows literally');

    log.length = 0;
    const declined = await send('DELETE', target + '/x', '', false);
    assert.deepEqual(declined.asked, [`DELETE ${target}/x?`]);
    assert.equal(log.length, 0);
    const deleted = await send('DELETE', target + '/x', '');
    assert.equal(deleted.toast, '');
    const sent = log.find((r) => r.method === 'DELETE');
    assert.equal(sent.headers['content-type'], 'application/json');
    assert.equal(sent.body, '');

    const moved = await send('GET', target + '/moved');
    assert.match(moved.toast, /^TypeError/);
    assert.equal(moved.response, deleted.response);
    const big = await send('GET', target + '/big');
    assert.equal(big.response.length, 150004);

    log.length = 0;
    for (const host of ['zavo.localhost', 'FILES.zavo.localhost.', 'ipc.zavo.localhost..']) {
      assert.equal((await send('POST', `https://${host}/x`)).toast, 'Error: Adres', host);
    }
    assert.equal(log.length, 0);
    await s.close();
  });

  test("editor: a scripts-only frame under the editor's own policy; the code is stored only on a run", async () => {
    const s = await lab();
    await s.page.evaluate(() => editorStage());
    const frame = await s.page.evaluate(() => {
      const f = $('#stageBody iframe');
      return [f.getAttribute('sandbox'), f.referrerPolicy, $('#scratch').value, store.scratchCode, f.getAttribute('src')];
    });
    assert.deepEqual(frame, ['allow-scripts', 'no-referrer',
      '<h1>Witaj, Zavo</h1>\n<style>body{font-family:system-ui;padding:20px}</style>', null, null]);
    log.length = 0;
    const run = (code) => s.page.evaluate((text) => {
      $('#scratch').value = text;
      $('#stageBody button').click();
    }, code);
    // The interface runs no inline script; the user's inline script and style
    // run in the frame, which reaches neither the interface nor the network.
    await run(`<img id=pic src="data:image/gif;base64,R0lGODlhAQABAAAAACw="><style>h1{color:rgb(1,2,3)}</style><h1>x</h1>` +
      `<script>const seen = [getComputedStyle(document.querySelector('h1')).color];` +
      `try { parent.document; seen.push('reached') } catch { seen.push('isolated') }` +
      `fetch('${target}/leak').catch(() => { seen.push('refused'); document.title = seen.join(' ') })</script>`);
    const inner = () => s.page.frames().find((f) => f !== s.page.mainFrame());
    await until(async () => (await inner().title()).endsWith('refused'), { what: 'the frame' });
    assert.equal(await inner().title(), 'rgb(1, 2, 3) isolated refused');
    assert.equal(log.length, 0);
    assert.ok((await s.page.evaluate(() => store.scratchCode)).includes('fetch('));
    assert.equal(await inner().evaluate(() => document.querySelector('meta[http-equiv]').outerHTML),
      `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:;">`);
    // A second run replaces the document.
    await run(`<script>document.title = typeof seen</script>`);
    await until(async () => (await inner().title()) === 'undefined', { what: 'the second run' });
    await s.close();
  });

  test('local server: the port, or 0 when it is not a number, through visit', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      const visited = [];
      window.visit = (url) => { visited.push(url); };
      $('#port').value = '8080';
      $('#localOpen').click();
      await queue;
      $('#port').value = '';
      $('#localOpen').click();
      await queue;
      return visited;
    });
    assert.deepEqual(seen, ['http://localhost:8080', 'http://localhost:0']);
    await s.close();
  });
});

describe('PDF annotator', () => {
  const openPdf = (page, bytes, name = 'a.pdf') => page.evaluate(async ([data, n]) => {
    const input = $('#pdfFile');
    const list = new DataTransfer();
    list.items.add(new File([new Uint8Array(data)], n, { type: 'application/pdf' }));
    input.files = list.files;
    input.dispatchEvent(new Event('change'));
    await queue;
    return [$('#pdfBase').width, $('#pdfBase').height, $('#pdfNum').textContent, $('#pdfComment').value, $('#message').hidden ? '' : $('#message').textContent];
  }, [[...bytes], name]);

  const stroke = (page) => page.evaluate(() => {
    const ink = $('#pdfInk');
    const box = ink.getBoundingClientRect();
    const at = (type, x) => ink.dispatchEvent(new PointerEvent(type, { pointerId: 1, bubbles: true, clientX: box.left + x, clientY: box.top + 20 }));
    at('pointerdown', 10);
    at('pointermove', 60);
    at('pointerup', 60);
  });

  test('scales, notes per page under the file hash, a file sharing its identifier shows nothing, and release on close', async () => {
    const s = await lab();
    await s.page.evaluate(() => pdfStage());
    // Ink before any file is not stored.
    await stroke(s.page);
    assert.equal(Object.keys(await storage(s.page)).some((k) => k.startsWith('pdf.')), false);

    const first = pdfWithId('ABCD', [[1000, 1000], [500, 2000]]);
    assert.deepEqual((await openPdf(s.page, first)).slice(0, 3), [1700, 1700, '1 / 2']);
    await stroke(s.page);
    await s.page.evaluate(() => { $('#pdfComment').value = 'notatka'; $('#pdfComment').dispatchEvent(new Event('input')); });
    const keys = Object.keys(await storage(s.page)).filter((k) => k.startsWith('pdf.'));
    assert.equal(keys.length, 1);
    assert.match(keys[0], /^pdf\.[0-9a-f]{64}\.1$/);
    const note = await s.page.evaluate((k) => store[k.slice(0)], keys[0]);
    assert.ok(note.startsWith('{"ink":"data:image/png;base64,'));
    assert.ok(note.endsWith(',"note":"notatka"}'));

    await s.page.evaluate(async () => { $('#pdfNext').click(); await queue; });
    assert.deepEqual(await s.page.evaluate(() => [$('#pdfBase').width, $('#pdfBase').height, $('#pdfNum').textContent, $('#pdfComment').value]),
      [600, 2400, '2 / 2', '']);
    await s.page.evaluate(async () => { $('#pdfNext').click(); await queue; });
    assert.equal(await s.page.evaluate(() => $('#pdfNum').textContent), '2 / 2');

    const twin = pdfWithId('ABCD', [[1000, 1000]], 'inny tekst');
    assert.deepEqual((await openPdf(s.page, twin)).slice(2, 4), ['1 / 1', '']);
    const again = await openPdf(s.page, first);
    assert.equal(again[3], 'notatka');

    const broken = await openPdf(s.page, Buffer.from('%PDF-1.4 nonsense'));
    assert.notEqual(broken[4], '');
    await s.page.evaluate(async () => { $('#pdfNext').click(); await queue; });
    assert.equal(await s.page.evaluate(() => $('#pdfNum').textContent), '2 / 2', 'the previous document stays');

    await s.page.evaluate(() => { $('#inkClear').click(); });
    const cleared = JSON.parse(await s.page.evaluate(() => Object.entries(localStorage).find(([k]) => k.endsWith('.2'))[1]));
    assert.match(cleared.ink, /^data:image\/png;base64,/);

    const saved = await s.page.evaluate(async () => {
      const names = [];
      window.saveBlob = (blob, name) => names.push([name, blob.type]);
      $('#inkExport').click();
      await queue;
      return names;
    });
    assert.deepEqual(saved, [['Zavo-2.png', 'image/png']]);
    await s.close();
  });

  test('a full storage shows its toast and keeps the annotator working', async () => {
    const s = await lab();
    await s.page.evaluate(() => pdfStage());
    await openPdf(s.page, pdfWithId('FULL', [[595, 842]]));
    assert.deepEqual(await s.page.evaluate(() => [$('#pdfBase').width, $('#pdfBase').height]), [1190, 1684]);
    const toast = await s.page.evaluate(() => {
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
      $('#pdfComment').value = 'x';
      $('#pdfComment').dispatchEvent(new Event('input'));
      Storage.prototype.setItem = real;
      return $('#message').textContent;
    });
    assert.equal(toast, 'Brak miejsca na notatki PDF. Wyeksportuj stronę.');
    await s.close();
  });
});

describe('capture', () => {
  test('whole page: a sleeping tab fails without a native call; a live one opens its picture', async () => {
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEklEQVR4nGP8z8DwnwEIGGEMADfrA/0VCSLVAAAAAElFTkSuQmCC';
    const s = await lab({ answer: (name) => (name === 'screenshot' ? png : undefined) });
    const seen = await s.page.evaluate(async () => {
      current.live = false;
      current.url = 'https://a.test/';
      await run(() => captureStage(true));
      const first = $('#message').textContent;
      current.live = true;
      $('#message').hidden = true;
      await run(() => captureStage(true));
      const canvas = $('#captureCanvas');
      return [first, canvas.width, canvas.height, [...$('#stageBody .row').children].map((e) => e.textContent || e.type)];
    });
    assert.equal(seen[0], 'Error: Otwórz stronę');
    assert.deepEqual(s.shell.of('screenshot').map((c) => c.args), [{ id: await s.page.evaluate(() => current.id), thumb: false }]);
    assert.deepEqual(seen.slice(1), [2, 3, ['color', 'Przytnij · przeciągnij', 'Rysuj', 'Od początku', 'Zapisz PNG']]);
    await s.close();
  });

  test('screen capture: missing or refused display capture, every track stopped once, crops and starting over', async () => {
    const s = await lab();
    const seen = await s.page.evaluate(async () => {
      const out = [];
      const real = navigator.mediaDevices.getDisplayMedia;
      navigator.mediaDevices.getDisplayMedia = undefined;
      await run(() => captureStage(false));
      out.push($('#message').textContent);
      navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('Odmowa', 'NotAllowedError'));
      await run(() => captureStage(false));
      out.push($('#message').textContent);

      // A 100 × 60 stream from a canvas stands in for the screen.
      let stops = 0;
      navigator.mediaDevices.getDisplayMedia = async () => {
        const source = document.createElement('canvas');
        source.width = 100;
        source.height = 60;
        const c = source.getContext('2d');
        c.fillStyle = '#0f0';
        c.fillRect(0, 0, 100, 60);
        const stream = source.captureStream(5);
        for (const track of stream.getTracks()) {
          const stop = track.stop.bind(track);
          track.stop = () => { stops++; stop(); };
        }
        requestAnimationFrame(() => c.fillRect(0, 0, 100, 60));
        return stream;
      };
      await run(() => captureStage(false));
      const canvas = $('#captureCanvas');
      out.push([canvas.width, canvas.height, stops]);
      const [crop, , restart] = [...$('#stageBody .row').children].slice(1);
      const drag = (x1, y1, x2, y2) => {
        const box = canvas.getBoundingClientRect();
        const scale = box.width / canvas.width;
        for (const [type, x, y] of [['pointerdown', x1, y1], ['pointermove', x2, y2], ['pointerup', x2, y2]]) {
          canvas.dispatchEvent(new PointerEvent(type, { pointerId: 1, bubbles: true, clientX: box.left + x * scale, clientY: box.top + y * scale }));
        }
      };
      crop.click();
      drag(10, 10, 13, 50);
      out.push([canvas.width, canvas.height]);
      crop.click();
      drag(10, 10, 60, 30);
      out.push([canvas.width, canvas.height]);
      restart.click();
      await queue;
      out.push([canvas.width, canvas.height]);
      navigator.mediaDevices.getDisplayMedia = real;
      return out;
    });
    assert.equal(seen[0], 'Error: Użyj Win+Shift+S i wklej obraz do edytora.');
    assert.equal(seen[1], 'NotAllowedError: Odmowa');
    assert.deepEqual(seen[2], [100, 60, 1]);
    assert.deepEqual(seen[3], [100, 60]);
    assert.deepEqual(seen[4], [50, 20]);
    assert.deepEqual(seen[5], [100, 60]);
    await s.close();
  });
});
