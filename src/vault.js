'use strict';
// Passphrase-encrypted packets for the vault, backups and the sync file.
//
// Takes from the other scripts, by the one that declares it (from a later one
// only at call time):
//   profile: owner.
//   workspace: invoke.

// Byte lists of a packet: each entry a whole number 0–255. `length` pins the
// count for salts and ivs.
function packetBytes(list, length) {
  if (!Array.isArray(list) || (length !== undefined && list.length !== length) ||
    !list.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    throw new Error('Uszkodzone dane');
  }
  return Uint8Array.from(list);
}

async function sealJSON(key, iv, value) {
  const plain = new TextEncoder().encode(JSON.stringify(value));
  try {
    return new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain));
  } finally {
    plain.fill(0);
  }
}

// Decrypts and parses; the opened bytes are overwritten once read.
async function openJSON(key, iv, data) {
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, data));
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  } finally {
    plain.fill(0);
  }
}

const Locker = {
  rounds: 600000,

  async derive(pass, salt) {
    const secret = new TextEncoder().encode(String(pass ?? ''));
    try {
      const base = await crypto.subtle.importKey('raw', secret, 'PBKDF2', false, ['deriveKey']);
      return await crypto.subtle.deriveKey(
        { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: Locker.rounds },
        base,
        { name: 'AES-GCM', length: 256 },
        false,
        ['encrypt', 'decrypt'],
      );
    } finally {
      secret.fill(0);
    }
  },

  async seal(key, salt, rows) {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const data = await sealJSON(key, iv, rows);
    return JSON.stringify({ v: 1, salt: Array.from(salt), iv: Array.from(iv), data: Array.from(data) });
  },

  // Without a text: a fresh salt and key for a new packet. Derives exactly
  // once either way; writers seal with the key returned here.
  async open(pass, raw) {
    if (!raw) {
      const salt = crypto.getRandomValues(new Uint8Array(16));
      return { key: await Locker.derive(pass, salt), salt, rows: [] };
    }
    const packet = JSON.parse(raw);
    if (!packet || typeof packet !== 'object' || packet.v !== 1) throw new Error('version');
    const salt = packetBytes(packet.salt, 16);
    const iv = packetBytes(packet.iv, 12);
    const data = packetBytes(packet.data);
    const key = await Locker.derive(pass, salt);
    return { key, salt, rows: await openJSON(key, iv, data) };
  },

  generate(length = 24, special = true) {
    let size = Number(length);
    if (!size || Number.isNaN(size)) size = 24;
    size = Math.min(96, Math.max(14, Math.floor(size)));
    const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789' + (special ? '!@#$%&*-_+=' : '');
    // Bytes at or above the last whole multiple of the alphabet would favour
    // its first characters.
    const limit = 256 - (256 % alphabet.length);
    for (;;) {
      let out = '';
      while (out.length < size) {
        for (const b of crypto.getRandomValues(new Uint8Array(32))) {
          if (out.length < size && b < limit) out += alphabet[b % alphabet.length];
        }
      }
      if (/[a-z]/.test(out) && /[A-Z]/.test(out) && /[0-9]/.test(out) && (!special || /[^A-Za-z0-9]/.test(out))) return out;
    }
  },
};

const SystemVault = {
  // The key copy is zeroed as soon as the engine holds its own.
  async importKey(text) {
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    try {
      return await crypto.subtle.importKey('raw', bytes, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    } finally {
      bytes.fill(0);
    }
  },

  async seal(key, wrapped, rows) {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const data = await sealJSON(key, iv, rows);
    return JSON.stringify({ v: 2, wrapped, iv: Array.from(iv), data: Array.from(data) });
  },

  // Nothing here stores: a new or migrated packet is returned as `raw` for
  // the caller to keep.
  async open(raw, pass) {
    let packet = null;
    if (raw) {
      try {
        packet = JSON.parse(raw);
      } catch {
        throw new Error('Uszkodzony sejf: zapisany tekst nie jest pakietem JSON.');
      }
    }
    const version = packet && typeof packet === 'object' ? packet.v : raw ? undefined : 0;
    if (version !== 0 && version !== 1 && version !== 2) throw new Error('Nieznany format sejfu');
    if (version === 2 && (typeof packet.wrapped !== 'string' || !packet.wrapped)) throw new Error('Brak klucza sejfu');
    let legacy = [];
    if (version === 1) {
      // The old password is proved before any consent prompt is shown.
      try {
        legacy = (await Locker.open(pass, raw)).rows;
      } catch {
        throw new Error('Niepoprawne dotychczasowe hasło lub uszkodzone dane.');
      }
    }
    const [wrapped, keyText] = await invoke('hello_key', { profile: owner.id, wrapped: version === 2 ? packet.wrapped : '' });
    const key = await SystemVault.importKey(keyText);
    let rows = legacy;
    if (version === 2) {
      const iv = packetBytes(packet.iv, 12);
      const data = packetBytes(packet.data);
      try {
        rows = await openJSON(key, iv, data);
      } catch (error) {
        // A failed tag check is the engine's OperationError; bytes that open
        // but hold no JSON text are damaged data as well.
        if (error && error.name === 'OperationError') throw new Error('Uszkodzony sejf: jego dane nie dają się odszyfrować.');
        throw new Error('Uszkodzone dane');
      }
    }
    if (!Array.isArray(rows)) throw new Error('Uszkodzone dane');
    return { key, wrapped, rows, raw: version === 2 ? raw : await SystemVault.seal(key, wrapped, rows) };
  },
};
