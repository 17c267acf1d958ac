// The size of an MZ executable's file as its header gives it: the words at
// offsets 2 and 4 are the bytes in the last 512-byte page (0 when that page
// is full) and the number of pages, the last one counted even when partial.
#ifndef VOLPAR_MZ_H
#define VOLPAR_MZ_H

#include "../platform/portab.h"

enum { mz_page_bytes = 512 };

// The file size the two fields describe. A header whose last page is 512 or
// more, or that has no pages, describes no size: callers that read a foreign
// header check those first.
inline uint32_t mz_file_size(uint32_t last_page, uint32_t pages) {
  if (last_page == 0) return pages * mz_page_bytes;
  return (pages - 1) * mz_page_bytes + last_page;
}

// The fields for a file of size bytes.
inline uint16_t mz_last_page(uint32_t size) { return (uint16_t)(size % mz_page_bytes); }
inline uint16_t mz_pages(uint32_t size) { return (uint16_t)((size + mz_page_bytes - 1) / mz_page_bytes); }

#endif
