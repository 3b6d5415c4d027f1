'use strict';
// Runtime glue: stored switches and fields, timers, native events, window actions and closing.

// The launch address kept while the window is locked or the wizard is open.
let pendingUrl = '';


// ---------------------------------------------------------------------------
// Switches, timers, events and closing.


// ---------------------------------------------------------------------------
// Downloads panel.


// ---------------------------------------------------------------------------
// Page signals, media panel and page tools.


// ---------------------------------------------------------------------------
// Window lock.

