'use strict';
// Passphrase-encrypted packets for the vault, backups and the sync file.
