'use strict';
// The settings view: its category menu, search and the sections moved into it.
