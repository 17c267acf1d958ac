// volpar-pack's --list and --test: the DOS program's own extractor (the
// container readers, the decoder, the tar reader and its list and test
// modes) run on the host over an SFX file, through a platform backend of
// its own (extract_backend.cpp) that reads the file and prints, and makes
// or writes nothing.
#ifndef VOLPAR_PACK_EXTRACT_BACKEND_H
#define VOLPAR_PACK_EXTRACT_BACKEND_H

// Runs the extractor over the SFX at path (UTF-8) with option "/L" or "/T"
// as its command line; its output goes to standard output without the
// program's heading (everything up to the first empty line). Returns the
// extractor's exit code: 0 intact, 1 damaged, 255 no payload found.
int run_extractor(const char* path, const char* option);

#endif
