'use strict';
// Runtime glue: stored switches and fields, timers, native events, window actions and closing.

// The launch address kept while the window is locked or the wizard is open.
let pendingUrl = '';


// ---------------------------------------------------------------------------
// Switches, timers, events and closing.


// ---------------------------------------------------------------------------
// Downloads panel.


// ---------------------------------------------------------------------------
// Page signals, media panel and page tools.


// ---------------------------------------------------------------------------
// Window lock.



// ---------------------------------------------------------------------------
// Resource meter and battery economy.

// The previous sample of this page; it only decides whether the CPU figure
// means anything yet (the first one describes no interval).
let lastMeasure = null;

// A figure with one decimal and a point, or "—" where the sampler had none.
function meterFigure(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(1) : '—';
}

function meterWhole(value) {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '—';
}

function meterRows(list) {
  const rows = Array.isArray(list) ? list.filter(Array.isArray) : [];
  const size = (row) => (typeof row[2] === 'number' && Number.isFinite(row[2]) ? row[2] : -Infinity);
  // Array sorting is stable: rows of equal size keep the command's order.
  return rows.sort((a, b) => (size(a) === size(b) ? 0 : size(b) > size(a) ? 1 : -1));
}

async function meter() {
  const sample = await invoke('resources');
  if (!sample || typeof sample !== 'object') throw new Error('Nieprawidłowy pomiar zasobów');
  const previous = lastMeasure;
  const rows = meterRows(sample.list);
  const rate = typeof sample.rate === 'number' && Number.isFinite(sample.rate) ? Math.floor(sample.rate + 0.5) : 0;
  const cpu = previous ? `${meterFigure(sample.cpu)}% CPU` : 'pomiar CPU…';
  const line = `${meterWhole(sample.mb)} MB RAM · ${cpu} · wolne ${meterWhole(sample.free)} MB · sieć komputera ${rate} KB/s`;

  const drawn = document.createDocumentFragment();
  for (const [pid, name, mib, share] of rows) {
    const row = document.createElement('p');
    row.textContent = `${name ?? ''} (${pid}) · ${meterWhole(mib)} MB · ${meterFigure(share)}%`;
    row.title = row.textContent;
    drawn.append(row);
  }

  lastMeasure = sample;
  document.getElementById('meters').textContent = line;
  document.getElementById('processRows').replaceChildren(drawn);
  sample.list = rows;
  return sample;
}

async function energy() {
  const state = await invoke('power');
  if (!Array.isArray(state)) throw new Error('Nieprawidłowy stan zasilania');
  const [mains, percent] = state;
  const wanted = enabled('autoEco') && mains === 0;
  if (wanted !== ecoBattery) {
    ecoBattery = wanted;
    if (typeof refreshLayout === 'function') refreshLayout();
  }
  const known = Number.isInteger(percent) && percent >= 0 && percent <= 100;
  document.getElementById('release').title = known ? `Bateria ${percent}%` : 'Brak danych baterii';

  // A stored budget that is no number means no budget.
  const budget = Number(store.ram);
  if (budget > 0) {
    const sample = await meter();
    if (sample.mb > budget && typeof sleep === 'function') await sleep(true);
  }
}

// The button "Uśpij karty": measure, put tabs to sleep, and measure again once
// the page views have had time to give their memory back.
async function releaseMemory() {
  const before = await meter();
  if (typeof sleep === 'function') await sleep(true);
  setTimeout(() => {
    run(async () => {
      const after = await meter();
      toast(`Zmiana RAM procesów: ${after.mb - before.mb} MB`);
    });
  }, 2500);
}
