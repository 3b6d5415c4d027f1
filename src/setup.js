'use strict';
// The first-run wizard.
