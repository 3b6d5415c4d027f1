'use strict';
// The lab tools, and two helpers every script uses: loading a vendor script
// once, and saving a file as a download of the interface page.

const libraries = new Map();

// A missing file is answered with the interface page itself, which a script
// element would happily "load"; asking first tells a real script from that.
async function fetchLibrary(name) {
  const failure = () =>
    new Error(`Brak biblioteki ${name}. Ten interfejs został zbudowany bez plików zależności.`);
  let response;
  try {
    response = await fetch('vendor/' + name);
  } catch {
    throw failure();
  }
  const type = response.headers.get('content-type') || '';
  if (!response.ok || !/javascript/i.test(type)) throw failure();
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'vendor/' + name;
    script.onload = () => resolve();
    script.onerror = () => reject(failure());
    document.head.append(script);
  });
}

function library(name) {
  if (!libraries.has(name)) libraries.set(name, fetchLibrary(name));
  return libraries.get(name);
}

function saveBlob(blob, name) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(address), 10000);
}
