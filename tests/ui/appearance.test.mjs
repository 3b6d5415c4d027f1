// Themes, backgrounds, the accent and the surface sliders.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, storage } from './harness.mjs';

let h;
before(async () => { h = await setup(); });
after(() => h.close());

const look = () => {
  const body = document.body;
  const style = body.style;
  return {
    paper: body.dataset.paper,
    accent: document.documentElement.style.getPropertyValue('--accent'),
    onAccent: style.getPropertyValue('--text-on-accent'),
    properties: ['--opacity', '--blur', '--hue'].map((p) => style.getPropertyValue(p)),
    outputs: ['opacityOut', 'blurSizeOut', 'hueOut'].map((id) => document.getElementById(id).textContent),
    hueRow: !document.getElementById('hueLine').hidden,
    pressed: [...document.querySelectorAll('#papers button')].filter((b) => b.getAttribute('aria-pressed') === 'true')
      .map((b) => b.textContent),
    swatch: [...document.querySelectorAll('#swatches button')].filter((b) => b.getAttribute('aria-pressed') === 'true')
      .map((b) => b.title),
    classes: ['day', 'solid', 'still'].filter((c) => body.classList.contains(c)),
  };
};

describe('start', () => {
  test('a fresh profile: graphite, the default accent with black text, 34%, 23px, 0° and no hue row', async () => {
    const s = await h.open({ storage: {} });
    assert.deepEqual(await s.page.evaluate(look), {
      paper: 'graphite', accent: '#c5c5c5', onAccent: '#000', properties: ['34%', '23px', '0deg'],
      outputs: ['34%', '23px', '0°'], hueRow: false, pressed: ['Grafit'], swatch: ['#c5c5c5'], classes: [],
    });
    const stored = await storage(s.page);
    assert.deepEqual([stored.paper, stored.accent, stored.opacity, stored.blurSize, stored.hue],
      ['graphite', '#c5c5c5', '34', '23', '0']);
    assert.deepEqual(await s.page.evaluate(() => [...all('#papers button')].map((b) => [b.dataset.kind, b.textContent])),
      [['graphite', 'Grafit'], ['black', 'Jednolite'], ['aurora', 'Aurora']]);
    assert.deepEqual(await s.page.evaluate(() => [...all('#swatches button')].map((b) => b.getAttribute('aria-label'))),
      tonesLabels());
    await s.close();
  });

  test('an older profile with wall "0" starts plain, and its violet accent is reset only once', async () => {
    const s = await h.open({ storage: { wall: '0', accent: '#8b5cf6' } });
    let seen = await s.page.evaluate(look);
    assert.deepEqual([seen.paper, seen.pressed, seen.accent], ['black', ['Jednolite'], '#c5c5c5']);
    await s.page.evaluate(() => accent('#8b5cf6'));
    const reloaded = s.page.waitForEvent('load');
    await s.page.reload();
    await reloaded;
    await s.page.waitForFunction(() => !document.getElementById('intro'));
    seen = await s.page.evaluate(look);
    assert.deepEqual([seen.paper, seen.accent], ['black', '#8b5cf6']);
    await s.close();
  });

  test('stored slider values are clamped to their ranges and written back', async () => {
    const s = await h.open({ storage: { opacity: '99', blurSize: '-5', hue: '12.6', paper: 'aurora' } });
    assert.deepEqual((await s.page.evaluate(look)).outputs, ['85%', '0px', '13°']);
    const stored = await storage(s.page);
    assert.deepEqual([stored.opacity, stored.blurSize, stored.hue], ['85', '0', '13']);
    await s.close();
    const odd = await h.open({ storage: { opacity: 'dużo', blurSize: '', paper: 'sepia' } });
    const seen = await odd.page.evaluate(look);
    assert.deepEqual([seen.outputs, seen.paper], [['34%', '23px', '0°'], 'graphite']);
    assert.equal((await storage(odd.page)).paper, 'sepia', 'an unknown background stays stored');
    await odd.close();
  });
});

function tonesLabels() {
  return ['#c5c5c5', '#8b5cf6', '#508aff', '#26bca8', '#ed6c81', '#fa9b42', '#d76de6'].map((t) => `Akcent ${t}`);
}

describe('accent', () => {
  test('text on the accent follows its luminance; typed colours are stored lower-case or fall back', async () => {
    const s = await h.open();
    const cases = [
      ...['#c5c5c5', '#8b5cf6', '#508aff', '#26bca8', '#ed6c81', '#fa9b42', '#d76de6'].map((t) => [t, t, '#000']),
      ['#767676', '#767676', '#000'],
      ['#757575', '#757575', '#fff'],
      ['#333333', '#333333', '#fff'],
      ['#ED6C81', '#ed6c81', '#000'],
      ['abc', '#c5c5c5', '#000'],
      ['#12345g', '#c5c5c5', '#000'],
    ];
    for (const [value, colour, text] of cases) {
      const got = await s.page.evaluate((v) => {
        accent(v);
        return [store.accent, $('#color').value, document.documentElement.style.getPropertyValue('--accent'),
          document.body.style.getPropertyValue('--text-on-accent')];
      }, value);
      assert.deepEqual(got, [colour, colour, colour, text], value);
    }
    const picked = await s.page.evaluate(() => {
      [...all('#swatches button')][4].click();
      const swatch = store.accent;
      const input = $('#color');
      input.value = '#102030';
      input.dispatchEvent(new Event('input'));
      const typed = store.accent;
      $('#reset').click();
      return [swatch, typed, store.accent];
    });
    assert.deepEqual(picked, ['#ed6c81', '#102030', '#c5c5c5']);
    await s.close();
  });
});

describe('theme and surfaces', () => {
  test('"Systemowy" follows the system\'s light and dark switch while the page runs', async () => {
    const s = await h.open({ storage: { theme: 'Systemowy' } });
    const day = () => s.page.evaluate(() => document.body.classList.contains('day'));
    assert.equal(await day(), false);
    await s.page.emulateMedia({ colorScheme: 'light' });
    await s.page.waitForFunction(() => document.body.classList.contains('day'));
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.body).colorScheme), 'light');
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await s.page.waitForFunction(() => !document.body.classList.contains('day'));
    await s.close();
  });

  test('with glass off the surfaces are opaque and the opacity and blur sliders are disabled', async () => {
    const s = await h.open({ storage: { paper: 'aurora' } });
    const surface = () => s.page.evaluate(() => {
      const chrome = getComputedStyle($('#chrome'));
      return [chrome.backgroundColor, chrome.backdropFilter, $('#opacity').disabled, $('#blurSize').disabled, $('#hue').disabled];
    });
    const glassy = await surface();
    assert.notEqual(glassy[1], 'none');
    assert.match(glassy[0], /rgba\(16, 16, 16, 0\.34\)|color\(srgb .* \/ 0\.34\)/);
    await s.page.evaluate(() => { const box = $('#opt-glass'); box.checked = false; box.dispatchEvent(new Event('change')); });
    assert.deepEqual(await surface(), ['rgb(16, 16, 16)', 'none', true, true, false]);
    assert.equal(await s.page.evaluate(() => store.glass), '0');
    await s.close();
  });

  test('the backgrounds: buttons store their key, aurora shows the hue row, plain has no picture layer', async () => {
    const s = await h.open();
    const pick = (kind) => s.page.evaluate((k) => {
      $(`#papers [data-kind="${k}"]`).click();
      const layer = getComputedStyle(document.body, '::before');
      const picture = layer.display !== 'none' && layer.backgroundImage.match(/(\w+)\.svg/);
      return [store.paper, document.body.dataset.paper, !$('#hueLine').hidden, picture ? picture[1] : 'none'];
    }, kind);
    assert.deepEqual(await pick('aurora'), ['aurora', 'aurora', true, 'aurora']);
    assert.deepEqual(await pick('black'), ['black', 'black', false, 'none']);
    assert.deepEqual(await pick('graphite'), ['graphite', 'graphite', false, 'graphite']);
    await s.close();
  });

  test('the look reset restores theme, background, accent, sliders and the four switches, and nothing else', async () => {
    const s = await h.open({
      storage: { theme: 'Jasny', paper: 'aurora', accent: '#26bca8', opacity: '70', blurSize: '3', hue: '90',
        glass: '0', motion: '0', widgets: '0', quick: '0', engine: 'Brave', history: '1' },
    });
    assert.deepEqual((await s.page.evaluate(look)).classes, ['day', 'solid', 'still']);
    await s.page.evaluate(() => $('#restoreLook').click());
    assert.deepEqual(await s.page.evaluate(look), {
      paper: 'graphite', accent: '#c5c5c5', onAccent: '#000', properties: ['34%', '23px', '0deg'],
      outputs: ['34%', '23px', '0°'], hueRow: false, pressed: ['Grafit'], swatch: ['#c5c5c5'], classes: [],
    });
    const stored = await storage(s.page);
    assert.deepEqual(['theme', 'glass', 'motion', 'widgets', 'quick', 'engine', 'history'].map((k) => stored[k]),
      ['Ciemny', '1', '1', '1', '1', 'Brave', '1']);
    assert.deepEqual(await s.page.evaluate(() => [$('#widgets').hidden, $('#quick').hidden, $('#opacity').disabled]),
      [false, false, false]);
    await s.close();
  });
});
