// The action queue, the toast and the command wrappers.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, storage, until } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

describe('toast', () => {
  test('a burst shows only the last text, for 3.5 s after it', async () => {
    const s = await h.open({ clock: true });
    const { page } = s;
    await page.clock.pauseAt(Date.now() + 60000);
    await page.evaluate(() => { toast('pierwszy'); });
    await page.clock.runFor(400);
    await page.evaluate(() => { toast('drugi'); });
    await page.clock.runFor(400);
    await page.evaluate(() => { toast('trzeci'); });
    assert.equal(await page.textContent('#message'), 'trzeci');
    await page.clock.runFor(3400);
    assert.equal(await page.isVisible('#message'), true, 'hidden before 3.5 s after the last text');
    await page.clock.runFor(150);
    assert.equal(await page.isVisible('#message'), false);
    await s.close();
  });

  test('the toast is opaque in every look, so the strip under it does not show through', async () => {
    const s = await h.open();
    const colours = await s.page.evaluate(() => {
      toast('Tekst nad kartami');
      const out = {};
      for (const look of ['', 'day', 'solid', 'day solid']) {
        document.body.className = look;
        out[look || 'dark'] = getComputedStyle($('#message')).backgroundColor;
      }
      return out;
    });
    for (const [look, colour] of Object.entries(colours)) {
      assert.match(colour, /^rgb\(/, `${look}: ${colour}`);
    }
    await s.close();
  });

  test('a text wider than the window is cut, not wrapped', async () => {
    const s = await h.open();
    const box = await s.page.evaluate(() => {
      toast('Bardzo długi komunikat '.repeat(40));
      const rect = $('#message').getBoundingClientRect();
      return { width: rect.width, height: rect.height, window: innerWidth };
    });
    assert.ok(box.width <= box.window * 0.85 + 1);
    assert.ok(box.height < 50);
    await s.close();
  });
});

describe('run', () => {
  test('failures become toasts in their standard text form and never stop the queue', async () => {
    const s = await h.open({
      answer: (name, args) => { if (args.op === 'back') throw 'Karta jest uśpiona'; },
    });
    const { page } = s;
    const cases = [
      ['() => { throw new Error("Adres"); }', 'Error: Adres'],
      ['async () => { throw new TypeError("x is null"); }', 'TypeError: x is null'],
      ['() => call("back")', 'Karta jest uśpiona'],
    ];
    for (const [fn, text] of cases) {
      const outcome = await page.evaluate(async (source) => {
        const failed = run(eval(source));
        const next = run(() => 'dalej');
        return [await failed, await next, $('#message').textContent];
      }, fn);
      assert.deepEqual(outcome, [undefined, 'dalej', text], fn);
    }
    await s.close();
  });

  test('actions run one after another, each after the last one ends, awaits included', async () => {
    const s = await h.open();
    const order = await s.page.evaluate(async () => {
      const seen = [];
      const slow = () => new Promise((resolve) => setTimeout(resolve, 30));
      run(async () => { seen.push('a1'); await slow(); seen.push('a2'); return 'A'; });
      run(async (previous) => { seen.push('b:' + previous); throw new Error('b'); });
      await run((previous) => { seen.push('c:' + previous); });
      return seen;
    });
    assert.deepEqual(order, ['a1', 'a2', 'b:A', 'c:undefined']);
    await s.close();
  });

  test('two clicks on a queued button run its action twice, one after the other', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(async () => {
      const seen = [];
      let n = 0;
      const element = button('Zrób', async (argument) => {
        const mine = ++n;
        seen.push(`start ${mine} ${typeof argument}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
        seen.push(`end ${mine}`);
      });
      document.body.append(element);
      element.click();
      element.click();
      await run(() => {});
      return [seen, element.textContent];
    });
    assert.deepEqual(seen, [['start 1 undefined', 'end 1', 'start 2 undefined', 'end 2'], 'Zrób']);
    await s.close();
  });

  test('laterRun and listenUI queue the call with the handler\'s own arguments', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(async () => {
      const seen = [];
      laterRun((a, b) => { seen.push([a, b]); })(1, 'dwa');
      listenUI('hubEdit', () => { seen.push('first'); });
      const handler = listenUI('hubEdit', (event) => { seen.push(event.type); });
      $('#hubEdit').click();
      await run(() => {});
      handler('sam');
      await run(() => {});
      let missing;
      try { listenUI('brakujacy', () => {}); } catch (error) { missing = error.message; }
      return [seen, missing];
    });
    // The second binding replaced the first (and the one of start-up); an
    // absent element is an error, not a binding that never fires.
    assert.deepEqual(seen, [[[1, 'dwa'], 'click', undefined], 'Brak elementu #brakujacy.']);
    await s.close();
  });
});

describe('commands', () => {
  test('call without a tab sends id 0 with the rectangle, the profile and the policy', async () => {
    const s = await h.open({ storage: { zavoProfiles: '[{"id":0,"name":"Tavin"},{"name":"Ola","id":4}]', zavoActive: '4' } });
    const result = await s.page.evaluate(() => call('extension', null));
    assert.equal(result, '');
    const sent = s.shell.of('control', 'extension').at(-1);
    assert.deepEqual(Object.keys(sent.args), ['op', 'id', 'url', 'rect', 'profile', 'prefs']);
    assert.equal(sent.args.id, 0);
    assert.equal(sent.args.url, '');
    // Beside the app rail, which is on by default.
    assert.deepEqual(sent.args.rect, [55, 111, 1195, 709]);
    assert.equal(sent.args.profile, 4);
    assert.equal(sent.args.prefs.private, false);
    await s.close();
  });

  test('call for a tab sends its id, address and privacy; commands reject with their bare text', async () => {
    const s = await h.open({
      answer: (name, args) => {
        if (args.op === 'url') return 'https://example.org/';
        if (args.op === 'close') throw 'Brak karty';
      },
    });
    const outcome = await s.page.evaluate(async () => {
      const tab = { id: 7, private: true, live: true };
      const url = await call('url', tab, 'https://example.org/x');
      const refused = await call('close', tab).catch((error) => error);
      return [url, refused];
    });
    assert.deepEqual(outcome, ['https://example.org/', 'Brak karty']);
    const [sent] = s.shell.of('control', 'url');
    assert.equal(sent.args.id, 7);
    assert.equal(sent.args.url, 'https://example.org/x');
    assert.equal(sent.args.prefs.private, true);
    await s.close();
  });

  test('native sends device_action with the one argument action', async () => {
    const s = await h.open({ answer: (name, args) => (name === 'device_action' ? `done ${args.action}` : undefined) });
    assert.equal(await s.page.evaluate(() => native('args')), 'done args');
    assert.deepEqual(s.shell.of('device_action').map((c) => c.args), [{ action: 'args' }, { action: 'args' }]);
    assert.equal(await s.page.evaluate(() => invoke('screenshot')), null);
    assert.deepEqual(s.shell.of('screenshot')[0].args, {});
    await s.close();
  });
});

describe('stand-in shell', () => {
  test('delivers events to the page\'s listeners until they unlisten', async () => {
    const s = await h.open();
    await s.page.evaluate(async () => {
      window.heard = [];
      window.stop = await zavoShell.listen('external', (message) => heard.push(message));
    });
    await until(() => s.shell.listening.includes('external'), { what: 'the listen call' });
    await s.shell.emit('external', 'https://a.example/');
    await s.page.evaluate(() => stop());
    await s.shell.emit('external', 'https://b.example/');
    assert.deepEqual(await s.page.evaluate(() => heard), [{ event: 'external', payload: 'https://a.example/' }]);
    await s.close();
  });
});

describe('library', () => {
  test('a present file loads once, however many callers ask at the same time', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(async () => {
      await Promise.all([library('qrcode.js'), library('qrcode.js'), library('qrcode.js')]);
      await library('qrcode.js');
      return [document.querySelectorAll('script[src="vendor/qrcode.js"]').length, typeof qrcode];
    });
    assert.deepEqual(seen, [1, 'function']);
    await s.close();
  });

  // The asset store answers a missing path with the interface page itself.
  test('a missing file fails with its name, and every later call fails at once without a second load', async () => {
    const s = await h.open();
    const seen = await s.page.evaluate(async () => {
      const first = await library('brak.js').catch((error) => error);
      const again = await library('brak.js').catch((error) => error);
      return [first instanceof Error, first.message, again === first,
        document.querySelectorAll('script[src="vendor/brak.js"]').length];
    });
    assert.equal(seen[0], true);
    assert.match(seen[1], /^Brak biblioteki brak\.js\. \S/);
    assert.deepEqual(seen.slice(2), [true, 0]);
    assert.equal(await s.page.textContent('#boot'), 'Uruchamianie interfejsu…');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('saveBlob hands the file to the engine as a download of the page', async () => {
    const s = await h.open();
    const [download] = await Promise.all([
      s.page.waitForEvent('download'),
      s.page.evaluate(() => saveBlob(new Blob(['zawartość']), 'Zavo-2026-12-21.zavo')),
    ]);
    assert.equal(download.suggestedFilename(), 'Zavo-2026-12-21.zavo');
    await s.close();
  });
});

describe('field', () => {
  test('shows the default of an absent key and writes nothing until the user changes it', async () => {
    const s = await h.open({ storage: { fromTime: '' } });
    // Start-up writes the defaults of its fields; take two of them away again.
    await s.page.evaluate(() => { localStorage.removeItem('shine'); localStorage.removeItem('city'); });
    const shown = await s.page.evaluate(() => [field('shine', '12').value, field('fromTime', '08:00').value]);
    assert.deepEqual(shown, ['12', '']);
    assert.equal((await storage(s.page)).shine, undefined);
    await s.page.evaluate(() => field('city', 'Kraków'));
    assert.equal(await s.page.inputValue('#city'), 'Kraków');
    assert.equal((await storage(s.page)).city, undefined);
    // What the user typed is stored unchanged when the field reports a change.
    await s.page.evaluate(() => {
      const city = $('#city');
      city.value = '  Gdańsk ';
      city.dispatchEvent(new Event('change'));
    });
    await until(async () => (await storage(s.page)).city === '  Gdańsk ', { what: 'city stored' });
    await until(() => s.shell.of('control', 'prefs').length === 1, { what: 'prefs sent after the change' });
    await s.close();
  });
});
