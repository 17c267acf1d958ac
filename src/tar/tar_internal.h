// The tar reader's own state, shared by its files: the entry being read,
// what the metadata records before it said about it, and the helpers that
// the records, links and sparse files have in common.
#ifndef VOLPAR_TAR_INTERNAL_H
#define VOLPAR_TAR_INTERNAL_H

#include "../platform/portab.h"
#include "tar.h"

// Sizes and times as the header and the records give them: 64 bits, so
// that sizes of 4 GiB and more are seen and passed over. Only additions,
// subtractions, comparisons and shifts work on them (the 16-bit build has
// no 64-bit multiplication or division).
typedef uint64_t tar_unsigned;
typedef int64_t tar_signed;

// The fields of a 512-byte header block that the reader uses, as offsets
// and widths: the ustar header's (the name, size, time and checksum fields
// of every tar header, the magic and prefix of ustar's), and the old GNU
// sparse header's, which sit in the ustar fields after the magic.
enum : uint16_t {
  tar_name_at = 0, tar_name_width = 100,
  tar_size_at = 124, tar_mtime_at = 136, tar_number_width = 12,  // size and time
  tar_checksum_at = 148, tar_checksum_width = 8,
  tar_type_at = 156,
  tar_link_name_at = 157, tar_link_name_width = 100,
  tar_magic_at = 257,  // "ustar" and its NUL
  tar_prefix_at = 345, tar_prefix_width = 155,
  // Old GNU sparse header: 4 map entries, the flag that extension blocks
  // follow, the file's real size.
  sparse_map_at = 386, sparse_header_entries = 4,
  sparse_extended_at = 482, sparse_real_size_at = 483,
  // An extension block: 21 map entries, then its own flag.
  sparse_extension_entries = 21, sparse_extension_extended_at = 504,
  // A map entry: offset and size, each a number field.
  sparse_entry_width = 2 * tar_number_width
};

enum {
  name_capacity = 257,  // a 256-byte tar name and its NUL
  sparse_capacity = 32  // data runs of a sparse file that can be kept
};

// The entry's name: from the header (the ustar prefix joined to the name),
// a long-name record or a pax record. Only the first 256 bytes are kept.
extern char entry_name[name_capacity];
// A mapped name is never longer than the name it comes from.
static_assert((int)out_path_size >= (int)name_capacity, "out_path holds a mapped name");

// One run of a sparse file's data: where it lies in the file, how long it is.
struct sparse_run {
  uint32_t offset, size;
};

// The link name of the entry being read, or the map of a sparse one (a
// sparse file has no link name, a link no map).
union link_or_map_area {
  char text[name_capacity];
  sparse_run runs[sparse_capacity];
};
extern link_or_map_area link_or_map;

// Where the name and link name come from; a later source replaces an
// earlier one only when it ranks at least as high.
enum : uint8_t { from_header, from_long_record, from_pax, from_sparse_name };

enum : uint8_t { not_sparse, sparse_map_known, sparse_map_in_data };

// What the metadata records before an entry say about it; cleared once the
// entry is opened.
struct entry_overrides {
  uint8_t name_source, link_source;
  uint8_t name_too_long;
  uint8_t has_size, has_mtime;
  uint8_t sparse_kind;
  uint8_t map_too_large;
  uint8_t map_half;  // 1 when the next map number is a run's size
  uint8_t run_count;
  tar_unsigned size;
  int64_t mtime;
  tar_unsigned real_size;  // of a sparse file
};
extern entry_overrides pending;

// What the reader does with the bytes of the current entry's data.
enum : uint8_t {
  kind_file,        // written to out_handle unless skip_entry is set
  kind_sparse,      // written as the runs of a sparse file
  kind_sparse_map,  // the map at the start of a sparse file's data
  kind_quiet,       // passed over; the entry has no progress line
  kind_pax,         // pax extended header records
  kind_global,      // pax global header records: the installer's settings
  kind_long_name,   // the next entry's name
  kind_long_link    // the next entry's link name
};
extern uint8_t entry_kind;
extern uint32_t entry_done;
extern uint32_t entry_size;
extern int skip_entry;

// The size of the file that the entry makes (a sparse file's real size),
// once the entry is opened; one of 4 GiB or more is refused.
extern uint32_t file_size;

// Closes out_handle and forgets it.
void close_output_file(void);
// Writes count bytes to out_handle; a short write is the disk-full abort.
void write_entry_data(const void* data, uint32_t count);
// The same from the decoder's window, where the chunks lie (platform.h).
void write_window_data(const uint8_t* data, uint32_t count);

// Starts reading the data of a metadata record of the given kind.
void begin_record(uint8_t kind);
// Reads count bytes of a record's data, in the decoder's window.
void read_record(const uint8_t* data, uint32_t count);
// Called once the data of a global header or a long-name record is
// through.
void end_record(void);

// A number field of a header block: octal text or base-256.
tar_unsigned read_number(const uint8_t* field, uint32_t width);

// The number being read: header fields, and the decimal numbers of pax
// values and sparse maps, read a byte at a time.
enum : uint8_t { number_digits = 1, number_negative = 2, number_fraction = 4 };
extern tar_unsigned number_value;
extern uint8_t number_flags;
void clear_number(void);
// number_value times base, plus digit.
void add_digit(uint8_t digit, uint32_t base);
void add_number_byte(uint8_t c);
// Takes the number read, if it has digits, as the next offset or size of
// the sparse map.
void add_map_number(void);

// The old sparse header's map (four runs, then more in extension blocks);
// 1 while an extension block follows.
int read_sparse_header(const uint8_t* block);
int read_sparse_extension(const uint8_t* block);
// Readies the entry's sparse output once its file is open.
void begin_sparse_output(void);
// Reads count bytes of a sparse entry's data (its map first, in the pax 1.0
// form), at entry_done within the data, in the decoder's window.
void read_sparse_data(const uint8_t* data, uint32_t count);
// Writes the zeros of a trailing hole up to the file's size.
void finish_sparse_output(void);

// Opens the entry of a hard or symbolic link: a copy of its target.
void open_link(void);
extern uint8_t entry_type;

// Prints the start of an entry's line (" Extracting " and its name).
void begin_entry_line(void);
// Prints the start of an entry's line and the error that skips it.
void refuse_entry(const char* reason);
// Prints and counts the error that skips the rest of an entry.
void report_skip(const char* reason);

// ---- Shared with the output files ---------------------------------------------

// The DOS path of the current entry; its output file while one is open is
// out_handle (run.h), which the abort closes.
extern char out_path[out_path_size];
// Closes no file: forgets the open file, the overwrite answer and the path.
void reset_output_files(void);

// Checks a 512-byte header block against the checksum read from it; asks
// the user about a damaged one. 1: use the block as a header, 0: pass over it.
int check_tar_header(const uint8_t* block, uint32_t checksum);

// The last answer at the overwrite prompt, a lower-case letter (0 before
// the first).
extern int overwrite_answer;

// Whether a mapped path names the extraction folder itself: "", "." or
// "./" and the like (the mapping leaves no ".." and no other component of
// dots only).
int names_extraction_folder(const char* path);
// Makes every directory on the way to the file that path names.
void make_missing_directories(char* path);
// In list mode the entry's line: size, date, name and DOS path where it
// differs; in test mode its name. The tar reader ends the line.
void list_entry(const char* name, uint32_t size);
// The overwrite prompt: 1 overwrite, 0 skip, 2 rename; Quit aborts.
int ask_overwrite(void);

#endif
