// Host only: the module state of every subsystem put back to its values at
// program start, for a process that runs the extraction many times (the fuzz
// targets). The DOS program runs once and never needs it.
#ifndef VOLPAR_RESET_H
#define VOLPAR_RESET_H

// Closes the archive stream and an output file left open by an aborted run,
// clears the window and its positions, and resets the error tally,
// the CRC-32, the container fields, the tar reader with its remembered
// answers, the chunk sink, the time zone and a pending line feed. Blocks
// that an aborted run left allocated (decoding tables) are the caller's to
// release.
void reset_extraction_state(void);

#endif
