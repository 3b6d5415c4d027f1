'use strict';
// Saved tabs, recently closed tabs and the read-later list.
