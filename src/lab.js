'use strict';
// The lab tools, and two helpers every script uses: loading a vendor script
// once, and saving a file as a download of the interface page.

const libraries = new Map();

// A missing file is answered with the interface page itself, which a script
// element would happily "load" and run as script. So the file is read first:
// markup where a script should be means the file is not there. (Responses of
// the shell's own scheme may carry no content type, so the text decides.)
async function fetchLibrary(name) {
  const failure = () =>
    new Error(`Brak biblioteki ${name}. Ten interfejs został zbudowany bez plików zależności.`);
  let text;
  try {
    const response = await fetch('vendor/' + name);
    if (!response.ok) throw failure();
    text = await response.text();
  } catch {
    throw failure();
  }
  if (/^\s*</.test(text)) throw failure();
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
