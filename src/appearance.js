'use strict';
// Backgrounds, the accent colour and the three surface sliders. The style
// sheets turn the body classes, data-paper and the custom properties set here
// into the look.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: $, store, enabled.

const paperNames = { graphite: 'Grafit', black: 'Jednolite', aurora: 'Aurora' };

const tones = ['#c5c5c5', '#8b5cf6', '#508aff', '#26bca8', '#ed6c81', '#fa9b42', '#d76de6'];

const paperButtons = [];
const toneButtons = [];

// Slider id, custom property, default, unit.
const sliders = [
  ['opacity', '--opacity', 34, '%'],
  ['blurSize', '--blur', 23, 'px'],
  ['hue', '--hue', 0, 'deg'],
];

function renderFinish() {
  const stored = store.paper;
  const paper = Object.hasOwn(paperNames, stored) ? stored : 'graphite';
  document.body.dataset.paper = paper;
  for (const [key, element] of paperButtons) element.setAttribute('aria-pressed', String(key === paper));
  $('#hueLine').hidden = paper !== 'aurora';
  const glass = enabled('glass');
  $('#opacity').disabled = !glass;
  $('#blurSize').disabled = !glass;
}

// WCAG 2 relative luminance of "#rrggbb".
function luminance(colour) {
  const channel = (offset) => {
    const value = parseInt(colour.slice(offset, offset + 2), 16) / 255;
    return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function accent(value) {
  const colour = /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : '#c5c5c5';
  store.accent = colour;
  $('#color').value = colour;
  document.documentElement.style.setProperty('--accent', colour);
  document.body.style.setProperty('--text-on-accent', luminance(colour) > 0.18 ? '#000' : '#fff');
  for (const [tone, element] of toneButtons) element.setAttribute('aria-pressed', String(tone === colour));
}

function setupFinish() {
  if (!store.paper) {
    store.paper = store.wall === '0' ? 'black' : 'graphite';
    if (store.accent === '#8b5cf6') store.accent = '#c5c5c5';
  }

  const papers = $('#papers');
  for (const key of ['graphite', 'black', 'aurora']) {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = 'paper';
    element.dataset.kind = key;
    const preview = document.createElement('i');
    const label = document.createElement('span');
    label.textContent = paperNames[key];
    element.append(preview, label);
    element.addEventListener('click', () => {
      store.paper = key;
      renderFinish();
    });
    paperButtons.push([key, element]);
    papers.append(element);
  }

  const swatches = $('#swatches');
  for (const tone of tones) {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = 'swatch';
    element.style.background = tone;
    element.title = tone;
    element.setAttribute('aria-label', `Akcent ${tone}`);
    element.addEventListener('click', () => accent(tone));
    toneButtons.push([tone, element]);
    swatches.append(element);
  }

  $('#color').addEventListener('input', (event) => accent(event.target.value));
  $('#reset').addEventListener('click', () => accent('#c5c5c5'));
  accent(store.accent ?? '#c5c5c5');

  for (const [id, property, fallback, unit] of sliders) {
    const slider = $('#' + id);
    const stored = store[id];
    // The control clamps to its range and whole steps; text that is no
    // number at all goes back to the default rather than the range's middle.
    slider.value = stored !== null && stored.trim() !== '' && Number.isFinite(Number(stored)) ? stored : String(fallback);
    const update = () => {
      store[id] = slider.value;
      document.body.style.setProperty(property, slider.value + unit);
      $('#' + id + 'Out').textContent = slider.value + (unit === 'deg' ? '°' : unit);
    };
    slider.addEventListener('input', update);
    update();
  }

  $('#restoreLook').addEventListener('click', () => {
    store.paper = 'graphite';
    accent('#c5c5c5');
    const theme = $('#theme');
    theme.value = 'Ciemny';
    theme.dispatchEvent(new Event('change'));
    for (const [id, , fallback] of sliders) {
      const slider = $('#' + id);
      slider.value = String(fallback);
      slider.dispatchEvent(new Event('input'));
    }
    for (const key of ['glass', 'motion', 'widgets', 'quick']) {
      const box = $('#opt-' + key);
      box.checked = true;
      box.dispatchEvent(new Event('change'));
    }
    renderFinish();
  });

  renderFinish();
}
