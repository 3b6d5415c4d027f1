'use strict';
// Runtime glue: stored switches and fields, timers, native events, window actions and closing.
