// Host only: the module state of every subsystem put back to its values at
// program start, for a process that runs the extraction many times (the fuzz
// targets). The DOS program runs once and never needs it.
#ifndef VOLPAR_RESET_H
#define VOLPAR_RESET_H

// reset_extraction (driver.h), and the console input's pending line feed
// and read-ahead byte. Blocks that an aborted run left allocated (decoding
// tables) are the caller's to release.
void reset_extraction_state(void);

#endif
