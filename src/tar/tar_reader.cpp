// The tar stream reader. The archive arrives in chunks of whole 512-byte
// blocks (the decoder's whole windows; the last one may be shorter), each
// starting on a 512-byte block boundary, so
// a header block always lies whole inside one chunk and is copied out of it
// whole; the chunk is not written to while tar_consume runs. An entry's data, and
// the data of a metadata record, may span any number of chunks: the
// reader's place in it is kept in module state between calls.
#include "../common/format.h"
#include "../common/run.h"
#include "../common/text.h"
#include "../common/time_rules.h"
#include "../platform/platform.h"
#include "tar.h"
#include "tar_internal.h"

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

char entry_name[name_capacity];
link_or_map_area link_or_map;
entry_overrides pending;
uint8_t entry_kind;
uint32_t file_size;
uint8_t entry_type;

namespace {

// Entries of 4 GiB or more are passed over in rounds: entry_size holds the
// part below 2^31, entry_rounds the number of 2^31-byte rounds after it.
uint32_t entry_rounds;
// Set by the first zero block where a header is due: nothing after it is
// read, in this chunk or any later one.
uint8_t archive_ended;
// Set while the extension blocks of an old sparse header follow.
uint8_t extension_due;
// The header block under way, copied out of its chunk (the decoder's window,
// which the DOS program keeps outside its segment).
uint8_t header_block[tar_block];

// Whether all 512 bytes of a block are zero: only such a block ends the
// archive.
int is_zero_block(const uint8_t* block) {
  for (unsigned i = 0; i < tar_block; i++)
    if (block[i] != 0) return 0;
  return 1;
}

// Copies a text field up to its first NUL or its end; returns the length.
uint32_t copy_field(char* text, const uint8_t* field, uint32_t width) {
  uint32_t n = 0;
  for (; n < width && field[n] != 0; n++) text[n] = (char)field[n];
  return n;
}

void set_entry_length(tar_unsigned size) {
  entry_size = (uint32_t)size;
  entry_rounds = 0;
  if (size >> 32 != 0) {
    entry_size &= 0x7FFFFFFFu;
    entry_rounds = size >> 62 != 0 ? 0xFFFFFFFFu : (uint32_t)(size >> 31);
  }
}

// Opens the entry whose header (and the records before it) have been read:
// the name mapped, the time stamp worked out, the directory made or the
// output file opened. Every entry passes here with its final name, link
// name, size and time.
void open_entry(void) {
  begin_extraction();
  tar_unsigned size = pending.sparse_kind != not_sparse ? pending.real_size : pending.size;
  file_size = (uint32_t)size;
  set_entry_length(pending.size);
  entry_done = 0;
  skip_entry = 1;
  entry_kind = kind_file;

  // Times past 2^36 are clamped before the conversion, which counts
  // seconds by subtraction; they lie after 2107 all the same.
  int64_t time = pending.mtime;
  if (time > (int64_t)1 << 36) time = (int64_t)1 << 36;
  local_time local;
  convert_to_local(time, &local);
  dos_stamp(&local, &entry_stamp[0], &entry_stamp[1]);

  // The name as it is shown and mapped: an empty component ("//") is
  // dropped, and a control byte shows as "?" (the mapping makes both "_"),
  // so that no name sends escape codes to the console.
  uint32_t n = 0;
  for (const char* in = entry_name; *in != 0; in++) {
    char c = *in;
    if (c == '/' && in[1] == '/') continue;
    if ((uint8_t)c < ' ' || c == 0x7F) c = '?';
    entry_name[n++] = c;
  }
  entry_name[n] = 0;
  uint8_t type = entry_type;
  map_tar_name(entry_name, out_path);
  if (n == 0) {
    // A header with no name at all: its data is passed over.
    print_error("empty name, skipping\n");
    error_count++;
    entry_kind = kind_quiet;
  } else if (pending.name_too_long) {
    refuse_entry("name too long");
  } else if (size >> 32 != 0) {
    refuse_entry("file too large");
  } else if (pending.map_too_large) {
    refuse_entry("sparse map too large");
  } else if (run_mode != mode_extract) {
    // Listed or tested: the data is read through, nothing is made.
    list_entry(entry_name, file_size);
  } else {
    if (type == '5' || type == 'D' || (n != 0 && entry_name[n - 1] == '/')) {
      if (names_extraction_folder(out_path))
        entry_kind = kind_quiet;
      else
        make_directory(out_path);
    } else if ((type == '1' || type == '2') && pending.size == 0) {
      open_link();
    } else {
      skip_entry = open_output_file(entry_name, out_path);
      if (!skip_entry && pending.sparse_kind != not_sparse) begin_sparse_output();
    }
  }
  memset(&pending, 0, sizeof pending);
}

// Reads the header at block: a metadata record starts, or the entry's
// fields are gathered and the entry is opened (after the extension blocks
// of an old sparse header).
void read_header(const uint8_t* block) {
  uint8_t type = block[tar_type_at];
  tar_unsigned size = read_number(block + tar_size_at, tar_number_width);
  // The metadata record types, each with the kind its data is read as.
  // Solaris tar's "X" is the pax extended header by its older name.
  static const uint8_t record_types[] = {'x', kind_pax,   'X', kind_pax,   'L', kind_long_name,
                                         'K', kind_long_link, 'g', kind_global, 'V', kind_quiet};
  for (const uint8_t* r = record_types; r < record_types + sizeof record_types; r += 2) {
    if (type != r[0]) continue;
    set_entry_length(size);
    entry_done = 0;
    begin_record(r[1]);
    return;
  }
  entry_type = type;
  if (pending.name_source == from_header) {
    uint32_t n = 0;
    // The POSIX magic "ustar" and its NUL: a prefix field precedes the
    // name. Other writers keep other fields at that place.
    if (same_text((const char*)block + tar_magic_at, "ustar") && block[tar_prefix_at] != 0) {
      n = copy_field(entry_name, block + tar_prefix_at, tar_prefix_width);
      entry_name[n++] = '/';
    }
    entry_name[n + copy_field(entry_name + n, block + tar_name_at, tar_name_width)] = 0;
  }
  if ((type == '1' || type == '2') && pending.link_source == from_header)
    link_or_map.text[copy_field(link_or_map.text, block + tar_link_name_at, tar_link_name_width)] = 0;
  // The header's size and time, unless records gave them: the entry is
  // opened with pending's.
  if (!pending.has_mtime) pending.mtime = (int64_t)read_number(block + tar_mtime_at, tar_number_width);
  if (!pending.has_size) pending.size = size;
  if (type == 'S') {
    extension_due = (uint8_t)read_sparse_header(block);
  }
  if (!extension_due) open_entry();
}

// Closes the entry's output file, if it has one, and waits for the next
// header.
void close_entry(void) {
  if (!skip_entry) close_output_file();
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
// percent is size / 100 rounded up, so the figure stays below 100, worked
// out so that no size below 4 GiB wraps it to 0.
VOLPAR_COLD void show_progress(uint32_t take) {
  if (entry_done == 0)
    progress_percent = entry_size >> 16 != 0 && output_is_console() ? progress_first : progress_none;
  uint32_t done = entry_done + take;
  if (progress_percent == progress_none || done == entry_size) return;
  uint8_t percent = (uint8_t)(done / ((entry_size - 1) / 100 + 1));
  if (percent == progress_percent) return;
  print_out(&"\b\b\b\b%3u%%"[progress_percent == progress_first ? 4 : 0], (uint32_t)percent);
  progress_percent = percent;
}

// Takes count bytes of the current entry's data from the chunk (the
// decoder's window: platform.h).
void take_entry_data(const uint8_t* data, uint32_t count) {
  uint8_t kind = entry_kind;
  if (kind >= kind_quiet) {
    read_record(data, count);
    return;
  }
  if (skip_entry) return;
  if (kind != kind_file)
    read_sparse_data(data, count);
  else
    write_window_data(data, count);
  show_progress(count);
}

// The entry's data is through: a record ends quietly; a file is completed,
// stamped and closed, and the entry's line ends.
void end_entry(void) {
  uint8_t kind = entry_kind;
  if (kind >= kind_quiet) {
    entry_done = between_entries;
    if (kind >= kind_global) end_record();
    return;
  }
  if (!skip_entry) {
    if (kind != kind_file) finish_sparse_output();
    if (!skip_entry) set_file_time(out_handle, entry_stamp[0], entry_stamp[1]);
  }
  close_entry();
  // The line end takes the percentage's place, so that the screen's line
  // reads as a redirected transcript does.
  print_out(&"\b\b\b\bOK   \n"[progress_percent == progress_none ? 4 : 0]);
  progress_percent = progress_none;
}

}  // namespace

void begin_entry_line(void) { print_out(" Extracting %s ", entry_name); }

void refuse_entry(const char* reason) {
  // The entry's own line, as its mode writes it, then why it is passed over.
  if (run_mode != mode_extract)
    list_entry(entry_name, file_size);
  else
    begin_entry_line();
  report_skip(reason);
}

void report_skip(const char* reason) {
  print_error("%s, skipping ", reason);
  error_count++;
}

// The sum of a block's bytes, the checksum field counted as eight spaces.
static uint32_t sum_tar_header(const uint8_t* block) {
  uint32_t sum = 8 * ' ';
  for (unsigned i = tar_checksum_at; i < tar_checksum_at + tar_checksum_width; i++) sum -= block[i];
#if defined(VOLPAR_DOS)
  // A double word a step: its even and its odd bytes, masked, added into
  // two 16-bit lanes (128 steps of two bytes of at most 255 each stay below
  // 65,536), which add up at the end.
  uint32_t lanes = 0, odd, left = tar_block / 4;
  asm("1:\n\t"
      "lodsl\n\t"
      "movl %%eax, %[odd]\n\t"
      "andl $0x00FF00FF, %%eax\n\t"
      "shrl $8, %[odd]\n\t"
      "andl $0x00FF00FF, %[odd]\n\t"
      "addl %%eax, %[lanes]\n\t"
      "addl %[odd], %[lanes]\n\t"
      "loopl 1b"
      : [lanes] "+r"(lanes), [odd] "=&r"(odd), "+S"(block), "+c"(left)
      :
      : "eax", "cc", "memory");
  return sum + (lanes & 0xFFFF) + (lanes >> 16);
#else
  for (unsigned i = 0; i < tar_block; i++) sum += block[i];
  return sum;
#endif
}

int check_tar_header(const uint8_t* block, uint32_t checksum) {
  if (sum_tar_header(block) == checksum) return 1;
  if (bad_header_answer != 'a') {
    set_prompt(1);
    print_warning("possibly invalid tar archive, skip to next block");
    // Enter and the end of input take the default, Always; Esc is no answer.
    int answer = read_answer(" (Y/N/A/Q) A\b", "\nYes, No, Always or Quit\a", "aA.ynaq");
    bad_header_answer = answer;
    if (answer == 'q') abort_extraction();
    if (answer == 'n') return 1;
    if (answer == 'a') print_out("\nvolpar: searching for valid tar header ...");
  }
  header_passed_over = 1;
  return 0;
}

void tar_consume(const uint8_t* chunk, uint32_t chunk_length) {
  // A chunk holds at most a window, 32 KB: 16 bits count it.
  uint16_t length = (uint16_t)chunk_length;
  uint16_t chunk_pos = 0;
  while (chunk_pos < length) {
    if (entry_done == between_entries) {
      if (archive_ended || (uint16_t)(length - chunk_pos) < tar_block) return;
      copy_from_window(header_block, chunk + chunk_pos, tar_block);
      const uint8_t* block = header_block;
      chunk_pos += tar_block;
      if (extension_due) {
        extension_due = (uint8_t)read_sparse_extension(block);
        if (!extension_due) open_entry();
      } else if (block[0] == 0 && is_zero_block(block)) {
        archive_ended = 1;  // the end of the archive
        return;
      } else if (check_tar_header(block, (uint32_t)read_number(block + tar_checksum_at, tar_checksum_width)) != 0) {
        read_header(block);
      }
      if (entry_done == between_entries) continue;
    }
    uint32_t take = entry_size - entry_done;
    if (take > (uint16_t)(length - chunk_pos)) take = (uint16_t)(length - chunk_pos);
    if (take != 0) take_entry_data(chunk + chunk_pos, take);
    entry_done += take;
    chunk_pos = (uint16_t)(chunk_pos + take);
    if (entry_done == entry_size) {
      if (entry_rounds != 0) {
        entry_rounds--;
        entry_done = 0;
        entry_size = 0x80000000u;
        continue;
      }
      chunk_pos = (uint16_t)((chunk_pos + tar_block - 1) & ~(tar_block - 1));
      end_entry();
    }
  }
}

int tar_stream_ended(void) { return archive_ended; }

int finish_tar_stream(int cut) {
  if (extension_due || (entry_done != between_entries && entry_kind >= kind_quiet)) {
    print_warning("unexpected end of archive in a header record\n");
    extension_due = 0;
    entry_done = between_entries;
    return 1;
  }
  if (entry_done == between_entries) {
    if (!cut || archive_ended) return header_passed_over;
    print_warning("unexpected end of archive\n");
    return 1;
  }
  print_warning("unexpected end of archive, %s is incomplete\n", out_path);
  close_entry();
  return 1;
}

// The globals stay separate rather than one struct: the 16-bit code reaches
// each at its own address, where a struct's would be loaded into a register.
void reset_tar_reader(void) {
  entry_done = between_entries;
  entry_size = 0;
  entry_rounds = 0;
  entry_kind = kind_file;
  skip_entry = 0;
  entry_stamp[0] = entry_stamp[1] = 0;
  progress_percent = progress_none;
  bad_header_answer = 0;
  header_passed_over = 0;
  reset_output_files();
  reset_settings();
  archive_ended = 0;
  extension_due = 0;
  memset(&pending, 0, sizeof pending);
}
