// Placeholder until the tar reader lands.
#include "tar.h"
char out_path[out_path_size];
int out_handle = -1;
void tar_consume(const uint8_t*, uint32_t) {}
int finish_tar_stream(void) { return 0; }
void map_tar_name(const char*, char* path) { path[0] = 0; }
