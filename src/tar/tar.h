// The tar reader fed in chunks, the DOS name mapping and the output files.
#ifndef VOLPAR_TAR_H
#define VOLPAR_TAR_H

#include "../platform/portab.h"

enum { out_path_size = 101 };  // a 100-character mapped path and its NUL

extern char out_path[out_path_size];
extern int out_handle;

// Unpacks one chunk (1..2048 bytes) of the tar stream.
void tar_consume(const uint8_t* chunk, uint32_t length);

// Called once after the last chunk: when the archive ended inside an entry's
// data, warns, closes the file unstamped and returns 1; otherwise 0.
int finish_tar_stream(void);

// Maps a NUL-terminated tar name (at most 100 bytes) onto a DOS path.
void map_tar_name(const char* name, char* path);

#endif
