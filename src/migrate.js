'use strict';
// Bookmark import from other browsers' files.

// The shell's own hosts, which no page, launch or synced bookmark may name.
const shellHosts = ['zavo.localhost', 'files.zavo.localhost', 'ipc.zavo.localhost'];

const Transfer = {
  // The strict web-address test: a public http(s) address without login
  // data, normalised, or null.
  clean(value) {
    if (typeof value !== 'string' || value.length > 8192) return null;
    const text = value.trim();
    if (!/^https?:\/\//i.test(text)) return null;
    let url;
    try {
      url = new URL(text);
    } catch {
      return null;
    }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return null;
    if (url.username || url.password) return null;
    if (shellHosts.includes(url.hostname.replace(/\.+$/, ''))) return null;
    return url.href;
  },
};
