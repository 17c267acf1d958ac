// Sparse files: the map of data runs (from an old sparse header and its
// extension blocks, from pax records, or at the start of the data) and the
// output that puts each run at its offset. Holes are written as zeros,
// never passed by a seek: a FAT disk does not clear the clusters a seek
// past the end gives a file.
#include "../platform/platform.h"
#include "tar.h"
#include "tar_internal.h"

namespace {

uint8_t run_count;
// The output's place, cleared together when it begins.
struct sparse_place {
  uint32_t run_done;      // bytes of the current run written
  uint32_t file_written;  // bytes of the file written, holes included
  // Bytes of padding after the map at the start of the data still to pass.
  uint32_t map_padding;
  uint8_t run_index;
} place;
// Numbers of that map still to come; all ones before its count is read.
uint32_t map_numbers_left;

// Map entries (offset, size), up to the first empty one.
void read_runs(const uint8_t* field, uint32_t count) {
  for (; count != 0 && field[0] != 0; count--, field += sparse_entry_width) {
    // A field without digits counts as 0, as in any other header field.
    for (uint8_t half = 0; half < sparse_entry_width; half += tar_number_width) {
      read_number(field + half, tar_number_width);
      number_flags = number_digits;
      add_map_number();
    }
  }
}

// Writes zeros up to end (nothing when the file reaches it already); the
// entry's name buffer, cleared when the output began, is their source.
void write_zeros(uint32_t end) {
  while (place.file_written < end) {
    uint32_t piece = end - place.file_written;
    if (piece > name_capacity - 1) piece = name_capacity - 1;
    write_entry_data(entry_name, piece);
    place.file_written += piece;
  }
}

// A map that cannot be used: the error, and the rest of the data is passed
// over. The file stays as it was created, empty.
void give_up_sparse(const char* reason) {
  report_skip(reason);
  close_output_file();
  skip_entry = 1;
}

}  // namespace

void add_map_number(void) {
  if (!(number_flags & number_digits)) return;
  uint32_t value = (uint64_t)number_value >> 32 != 0 ? 0xFFFFFFFFu : (uint32_t)number_value;
  uint8_t n = pending.run_count;
  if (n >= sparse_capacity) {
    pending.map_too_large = 1;
    return;
  }
  if (pending.map_half)
    link_or_map.runs[n].size = value, pending.run_count = (uint8_t)(n + 1);
  else
    link_or_map.runs[n].offset = value;
  pending.map_half ^= 1;
}

int read_sparse_header(const uint8_t* block) {
  pending.sparse_kind = sparse_map_known;
  pending.real_size = read_number(block + sparse_real_size_at, tar_number_width);
  pending.run_count = 0;
  pending.map_half = 0;
  read_runs(block + sparse_map_at, sparse_header_entries);
  return block[sparse_extended_at];
}

int read_sparse_extension(const uint8_t* block) {
  read_runs(block, sparse_extension_entries);
  return block[sparse_extension_extended_at];
}

void begin_sparse_output(void) {
  run_count = pending.run_count;
  memset(&place, 0, sizeof place);
  memset(entry_name, 0, sizeof entry_name);
  entry_kind = kind_sparse;
  if (pending.sparse_kind == sparse_map_in_data) {
    entry_kind = kind_sparse_map;
    map_numbers_left = 0xFFFFFFFFu;
    clear_number();
  }
}

void read_sparse_data(const uint8_t* data, uint32_t count) {
  uint32_t position = entry_done;
  while (count != 0) {
    if (entry_kind == kind_sparse_map) {
      // Decimal numbers, each ended by "\n": the count of runs, then the
      // offset and size of each; padded to the next block.
      uint8_t c = read_window_byte(data++);
      count--;
      position++;
      if ((uint8_t)(c - '0') < 10) {
        add_number_byte(c);
        continue;
      }
      if (c != '\n' || !(number_flags & number_digits)) {
        give_up_sparse("bad sparse map");
        return;
      }
      if (map_numbers_left == 0xFFFFFFFFu) {
        if (number_value > sparse_capacity) {
          give_up_sparse("sparse map too large");
          return;
        }
        map_numbers_left = (uint32_t)number_value * 2;
      } else {
        add_map_number();
        map_numbers_left--;
      }
      clear_number();
      if (map_numbers_left == 0) {
        entry_kind = kind_sparse;
        run_count = pending.run_count;
        pending.run_count = 0;
        pending.map_half = 0;
        place.map_padding = (0u - position) & 511;
      }
      continue;
    }
    uint32_t take = count;
    if (place.map_padding != 0) {
      if (take > place.map_padding) take = place.map_padding;
      place.map_padding -= take;
    } else {
      // Data after the last run has nowhere to go.
      if (place.run_index >= run_count) return;
      const sparse_run* run = &link_or_map.runs[place.run_index];
      if (place.run_done == run->size) {
        place.run_index++;
        place.run_done = 0;
        continue;
      }
      if (place.run_done == 0) {
        // A run past the file's end is a damaged map: no zeros are written
        // up to an offset that no file of this size has.
        if (run->offset > file_size || run->size > file_size - run->offset) {
          give_up_sparse("bad sparse map");
          return;
        }
        write_zeros(run->offset);
      }
      if (take > run->size - place.run_done) take = run->size - place.run_done;
      write_window_data(data, take);
      place.file_written += take;
      place.run_done += take;
    }
    data += take;
    count -= take;
  }
}

void finish_sparse_output(void) {
  if (entry_kind == kind_sparse_map) {
    give_up_sparse("bad sparse map");
    return;
  }
  write_zeros(file_size);
}
