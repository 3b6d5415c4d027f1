'use strict';
// Bookmark import from other browsers' files.
