'use strict';
// The password vault: its panel, generator, clipboard and autofill.
