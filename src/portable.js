'use strict';
// Profile backup and folder sync of bookmarks.
