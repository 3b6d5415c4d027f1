'use strict';
// Password import from CSV files into the vault.
