'use strict';
// The calculator's worker: evaluates one expression per message and answers
// one text.
