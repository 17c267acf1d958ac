// Platform services: the one interface between the extractor and the system
// it runs on. Two backends implement the raw services (dos/ and posix/);
// the formatter, the buffered archive stream and the time conversion are
// shared code on top of them, so both builds print the same bytes.
#ifndef VOLPAR_PLATFORM_H
#define VOLPAR_PLATFORM_H

#include "portab.h"

// ---- Console ---------------------------------------------------------------

enum { stream_out = 1, stream_err = 2 };

// Writes count bytes to standard output or standard error at once (no
// buffering, so the two streams interleave as written). On DOS a "\n"
// becomes CR LF.
void write_console(int stream, const char* text, uint32_t count);

// printf-like output through the shared formatter: %s %i %u %X with an
// optional "0" flag and a width ("%02i"), and "%%". Safe to call from the
// Ctrl-Break handler: it formats on the stack and writes through
// write_console.
void print_out(const char* format, ...);
void print_err(const char* format, ...);
void print_to(int stream, const char* format, va_list args);
// The program's error and warning lines: "\nvolpar: error - " or
// "\nvolpar: warning - " and then the format, on standard output (errors
// also on a given stream).
void print_error(const char* format, ...);
void print_error_to(int stream, const char* format, va_list args);
void print_warning(const char* format, ...);

#if !defined(VOLPAR_DOS)
// Host only (the DOS program never formats into a text): formats into text
// (at most capacity - 1 bytes and a NUL); returns the length it would have
// had.
uint32_t format_text(char* text, uint32_t capacity, const char* format, ...);
#endif

enum { key_enter = 13, key_escape = 27, key_end_of_input = -1 };

// Reads one key and echoes it on standard output. Returns its code 0..255
// (Enter is 13 whatever the line end), or key_end_of_input when standard
// input is at its end; nothing is echoed then. Standard input that is a
// character device other than the console (NUL) is at its end from the
// start. From redirected input, the line end that follows a key (CR LF, CR
// or LF; after a CR key only an LF) belongs to that key and is passed over.
int read_key(void);

// Reads one line from standard input into buffer, without its line end,
// NUL-terminated, at most capacity - 1 bytes; the rest of a longer line is
// read and dropped. The line ends at a CR, an LF or a CR LF (the LF then
// never reaches the next read); a backspace takes back the character
// before it. Returns 0, or 1 at end of input before any byte, when
// buffer is left as it was.
int read_line(char* buffer, uint32_t capacity);

// 1 when standard output is the console (a terminal on the host), 0 when
// it goes to a file or another device.
int output_is_console(void);

// Arms handler for Ctrl-Break (DOS) or SIGINT (host). The handler must not
// return; it may only print and exit.
void set_break_handler(void (*handler)(void));

// Ends the process with the low 8 bits of code.
VOLPAR_NORETURN void exit_program(int code);

// ---- Files -----------------------------------------------------------------

// Error kinds of a failed create or make-directory.
enum {
  file_ok = 0,
  file_not_found = 1,      // a directory on the path is missing
  file_access_denied = 2,  // the name exists (make directory) or is protected
  file_exists = 3,         // the file exists (exclusive create)
  file_other_error = 4
};

// Handles are small non-negative numbers; -1 is no handle.
enum { no_handle = -1 };

int open_for_reading(const char* path);
// Exclusive create: binary, write-only, writable; fails with file_exists when
// the name exists and file_not_found when a directory is missing. Returns the
// handle, or no_handle with the error kind in *error_kind.
int create_new_file(const char* path, int* error_kind);
// Opens an existing file for writing, truncated to 0 bytes; never creates.
int open_for_overwrite(const char* path);
// Returns the number of bytes read (0 at end of file) or -1.
int32_t read_file(int handle, void* buffer, uint32_t count);
// Returns the number of bytes written; fewer than count means disk full.
int32_t write_file(int handle, const void* buffer, uint32_t count);
// Seeks to offset from the start of the file; returns 0 or 1.
int seek_file(int handle, uint32_t offset);
void close_file(int handle);
// Stamps an open file with a DOS packed time and date (see dos_stamp).
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date);
// Returns file_ok or an error kind (file_access_denied when the name exists).
int make_dir(const char* path);
// Makes path (a drive letter may lead it) the current directory, and its
// drive the current drive; 0, or 1 when it cannot. On DOS, where both are
// the whole system's, the user's are put back when the program exits.
int enter_directory(const char* path);

// ---- Memory ----------------------------------------------------------------

// A block of size bytes, or null. On DOS it comes from the segment's own heap.
void* allocate_memory(uint32_t size);
void release_memory(void* block);

// ---- Environment and the own file ------------------------------------------

// The value of an environment variable, or null.
const char* get_environment(const char* name);

// ---- The archive stream ------------------------------------------------------
// The program's own file, opened for buffered binary reading. The buffer and
// its two cursors are shared so that next_archive_byte stays inline in the
// decoder's loop.

enum { archive_buffer_size = 512 };
extern const uint8_t* archive_next;
extern const uint8_t* archive_end;

// Opens path as the archive stream; returns 0, or 1 when it cannot be opened.
int open_archive_stream(const char* path);
// Reads up to count bytes at the current position; returns the count read.
uint32_t read_archive(void* buffer, uint32_t count);
// Moves to offset from the start of the file.
void seek_archive(uint32_t offset);
// Moves the read position back by count bytes (count no more than what the
// stream handed out since the last seek).
void step_back_archive(uint32_t count);
// Refills the buffer and returns the next byte, or -1 at end of file.
int refill_archive_buffer(void);

// The next byte 0..255 of the archive stream, or -1 at end of file.
VOLPAR_INLINE int next_archive_byte(void) {
  if (VOLPAR_LIKELY(archive_next < archive_end)) return *archive_next++;
  return refill_archive_buffer();
}

// ---- Time ------------------------------------------------------------------

// Seconds west of UTC and the daylight flag, from TZ ("EST5EDT", "CET-1").
// Absent or malformed: 18000 with daylight saving.
extern int32_t zone_offset;
extern int daylight_flag;
// Parses a TZ value (null for none) into zone_offset and daylight_flag.
void set_time_zone(const char* tz);
// Reads TZ from the environment; called once at start-up.
void read_time_zone(void);

struct local_time {
  int32_t year;  // full year, such as 2001
  int16_t month; // 1..12
  int16_t day;   // 1..31
  int16_t hour, minute, second;
};

// The time shift every Unix stamp takes before it becomes DOS local time.
// 64-bit because a tar time field holds up to 36 bits; only additions,
// subtractions and comparisons are done on such values (the 16-bit build
// has no 64-bit division).
int64_t shift_unix_time(int64_t unix_time);
// Seconds since 1970 (as shifted) to local time: minus zone_offset, plus an
// hour inside the daylight-saving period when daylight_flag is set.
void convert_to_local(int64_t shifted_time, struct local_time* out);
// Local time fields back to the shifted time that convert_to_local takes.
int64_t convert_from_local(const struct local_time* in);

// DOS packed time and date words of a local time; years outside 1980..2107
// are clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
void dos_stamp(const struct local_time* t, uint16_t* dos_time, uint16_t* dos_date);
// The fields of DOS packed time and date words.
void dos_unstamp(uint16_t dos_time, uint16_t dos_date, struct local_time* out);

#endif
