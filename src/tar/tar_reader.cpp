// The tar stream reader. The archive arrives in chunks of 2048 bytes (the
// last one may be shorter), each starting on a 512-byte block boundary, so
// a header block always lies whole inside one chunk and is read in place;
// the chunk is not written to while tar_consume runs. An entry's data may
// span any number of chunks: the reader's place in the entry is kept in
// module state between calls.
#include "../driver/driver.h"
#include "../platform/platform.h"
#include "tar.h"

enum : uint32_t { between_entries = 0xFFFFFFFFu, tar_block = 512 };

char out_path[out_path_size];
uint32_t entry_done = between_entries;
uint32_t entry_size;
int skip_entry;
uint16_t entry_stamp[2];  // DOS time word, date word
int bad_header_answer;
// Set once a block that failed its checksum has been passed over: the
// archive was damaged, even if everything else went well.
int header_passed_over;

namespace {

// The entry's name as the header holds it: up to the first NUL, or all 100
// bytes of the field.
char entry_name[out_path_size];

// The octal number at the start of a field of width bytes: white space
// passed over, then the digits 0 to 7 up to the first other byte or the end
// of the field; 0 without a digit. A value past 32 bits gives all ones.
uint32_t scan_octal(const uint8_t* field, uint32_t width) {
  const uint8_t* end = field + width;
  while (field < end && (*field == ' ' || (uint8_t)(*field - '\t') < 5)) field++;
  uint32_t value = 0;
  for (; field < end && (uint8_t)(*field - '0') < 8; field++) {
    if (value >> 29 != 0) return 0xFFFFFFFFu;
    value = value << 3 | (uint32_t)(*field - '0');
  }
  return value;
}

// Reads the header at block and opens its entry: the name mapped, the time
// stamp worked out, the directory made or the output file opened.
void open_entry(const uint8_t* block) {
  entry_done = 0;
  skip_entry = 0;
  uint32_t n = 0;
  while (n < 100 && block[n] != 0) {
    entry_name[n] = (char)block[n];
    n++;
  }
  entry_name[n] = 0;
  map_tar_name(entry_name, out_path);

  // A time past 32 bits lies after 2106; it is clamped to the last DOS
  // stamp as a time after 2107 is.
  uint32_t mtime = scan_octal(block + 136, 12);
  int64_t time = mtime == 0xFFFFFFFFu ? (int64_t)1 << 36 : (int64_t)mtime;
  local_time local;
  convert_to_local(shift_unix_time(time), &local);
  dos_stamp(&local, &entry_stamp[0], &entry_stamp[1]);

  if (run_mode != mode_extract) {
    // Listed or tested: the data is read through, nothing is made.
    list_entry(entry_name, entry_size);
    skip_entry = 1;
    return;
  }
  if (block[156] == '5' || entry_name[n - 1] == '/') {
    make_directory(out_path);
    skip_entry = 1;
  } else {
    skip_entry = open_output_file(entry_name, out_path);
  }
}

// Closes the entry's output file, if it has one, and waits for the next
// header.
void close_entry(void) {
  if (!skip_entry) {
    close_file(out_handle);
    out_handle = no_handle;
  }
  entry_done = between_entries;
}

// The percentage shown after the line of the entry being written (0..99);
// progress_none while none is, progress_first before the first figure.
enum : uint8_t { progress_first = 0xFE, progress_none = 0xFF };
uint8_t progress_percent = progress_none;

// Called after take more bytes of the entry's data are written. An entry
// of 64 KB or more, written with standard output on the console, shows how
// far it is (" 45%"), rewritten in place with backspaces whenever it
// changes; a redirected run prints nothing here. 32-bit division only: one
// percent is size / 100 rounded up, so the figure stays below 100.
VOLPAR_COLD void show_progress(uint32_t take) {
  if (entry_done == 0)
    progress_percent = entry_size >> 16 != 0 && output_is_console() ? progress_first : progress_none;
  uint32_t done = entry_done + take;
  if (progress_percent == progress_none || done == entry_size) return;
  uint8_t percent = (uint8_t)(done / ((entry_size + 99) / 100));
  if (percent == progress_percent) return;
  print_out(&"\b\b\b\b%3u%%"[progress_percent == progress_first ? 4 : 0], (uint32_t)percent);
  progress_percent = percent;
}

}  // namespace

int check_tar_header(const uint8_t* block, uint32_t checksum) {
  // The checksum field itself counts as eight spaces.
  uint32_t sum = 8 * ' ';
  for (uint32_t i = 0; i < tar_block; i++) sum += block[i];
  for (uint32_t i = 148; i < 156; i++) sum -= block[i];
  if (sum == checksum) return 1;
  if (bad_header_answer != 'a') {
    print_warning("possibly invalid tar archive, skip to next block");
    // Enter and the end of input take the default, Always; Esc is no answer.
    int answer = read_answer(" (Y/N/A/Q) A\b", "\nYes, No, Always or Quit\a", "aa.ynaq");
    bad_header_answer = answer;
    if (answer == 'q') abort_extraction();
    if (answer == 'n') return 1;
    if (answer == 'a') print_out("\nvolpar: searching for valid tar header ...");
  }
  header_passed_over = 1;
  return 0;
}

void tar_consume(const uint8_t* chunk, uint32_t length) {
  uint32_t chunk_pos = 0;
  while (chunk_pos < length) {
    if (entry_done == between_entries) {
      if (length - chunk_pos < tar_block) return;
      const uint8_t* block = chunk + chunk_pos;
      if (block[0] == 0) return;  // the end of the archive
      // No entry of 4 GiB or more fits a DOS file; such a size is taken as
      // the largest one that does.
      entry_size = scan_octal(block + 124, 12);
      uint32_t checksum = scan_octal(block + 148, 8);
      chunk_pos += tar_block;
      if (check_tar_header(block, checksum) == 0) continue;
      open_entry(block);
    }
    uint32_t take = entry_size - entry_done;
    if (take > length - chunk_pos) take = length - chunk_pos;
    if (!skip_entry && take != 0) {
      if (write_file(out_handle, chunk + chunk_pos, take) != (int32_t)take) {
        print_error("can't write file, disk full?");
        error_count++;
        abort_extraction();
      }
      show_progress(take);
    }
    entry_done += take;
    chunk_pos += take;
    if (entry_done == entry_size) {
      if (!skip_entry) set_file_time(out_handle, entry_stamp[0], entry_stamp[1]);
      close_entry();
      chunk_pos = (chunk_pos + tar_block - 1) & ~(tar_block - 1);
      // The line end takes the percentage's place, so that the screen's
      // line reads as a redirected transcript does.
      print_out(&"\b\b\b\bOK   \n"[progress_percent == progress_none ? 4 : 0]);
      progress_percent = progress_none;
    }
  }
}

int finish_tar_stream(void) {
  if (entry_done == between_entries) return header_passed_over;
  print_warning("unexpected end of archive, %s is incomplete\n", out_path);
  close_entry();
  return 1;
}

void reset_tar_reader(void) {
  entry_done = between_entries;
  skip_entry = 0;
  bad_header_answer = 0;
  header_passed_over = 0;
  overwrite_answer = 0;
  out_handle = no_handle;
}
