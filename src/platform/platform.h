// Platform services: the one interface between the extractor and the system
// it runs on, implemented by two backends (dos/ and posix/). Everything else
// builds on this header and nothing here depends on the code above it; the
// one call upward is the program's entry, which each backend's start-up
// calls and the program defines.
#ifndef VOLPAR_PLATFORM_H
#define VOLPAR_PLATFORM_H

#include "portab.h"

// The program's entry, defined above the platform: runs once and returns the
// exit code. argv[0] names the program's own file; argc > 1 when there are
// arguments, all in argv[1] (the DOS program passes its command tail
// unsplit, the host build joins its arguments with blanks).
int run_extraction(int argc, char** argv);

// ---- Console ---------------------------------------------------------------

enum { stream_out = 1, stream_err = 2 };

// Writes count bytes to standard output or standard error at once (no
// buffering, so the two streams interleave as written). On DOS a "\n"
// becomes CR LF.
void write_console(int stream, const char* text, uint32_t count);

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

// A prompt begins (on set) or ends (0). As it begins, keys typed ahead at
// the console are dropped (nothing is dropped from a file or another
// device). While it is on, and the keys come from the console but standard
// output does not go to it, what goes to standard output and the echo of
// read_key go to standard error as well, so that the person sees what is
// asked.
void set_prompt(int on);

// Asks the system whether a key is waiting, once per window of output: on
// DOS this is a console call, where DOS sees a Ctrl-C or Ctrl-Break with
// BREAK OFF and output redirected. Nothing on the host (SIGINT comes at
// once).
void check_for_break(void);

// Arms handler for Ctrl-Break (DOS) or SIGINT (host). The handler must not
// return; it may only print and exit.
void set_break_handler(void (*handler)(void));

// Arms handler for the disk calls that fail through DOS's critical-error
// path (INT 24h: a write-protected, empty or bad disk; on the host, a fault
// of the test hooks), and for a DOS error 32 (sharing violation): handler
// gets the drive (0 = A:), the error's code (DOS's critical-error code, or
// disk_sharing_violation) and whether the call read the archive stream
// (read_file_ahead). It returns to have the same call made again, or never
// returns. A read of the archive stream that fails without a critical error
// calls it with disk_read_failed. Unarmed, such calls just fail.
enum { disk_read_failed = -1, disk_sharing_violation = 32 };
void set_disk_error_handler(void (*handler)(int drive, int code, int own_file));

// The exit code of a Ctrl-Break that meets no handler (the run's own abort
// ends with the same code).
enum { exit_on_break = 2 };

// Ends the process with the low 8 bits of code. On DOS, when the run made a
// file or a directory, DOS first writes its buffers to the disks (INT 21h
// 0Dh), so that a reset after the program ends loses nothing.
VOLPAR_NORETURN void exit_program(int code);

// ---- Files -----------------------------------------------------------------

// Error kinds of a failed create or make-directory.
enum {
  file_ok = 0,
  file_not_found = 1,      // a directory on the path is missing
  file_access_denied = 2,  // the name exists (make directory) or is protected
  file_exists = 3,         // the file exists (exclusive create)
  file_other_error = 4,
  file_too_many_open = 5   // no file handle left (DOS error 4)
};

// The error kind of the last file call that failed (open, create,
// make directory).
int last_file_error(void);

// Handles are small non-negative numbers; -1 is no handle.
enum { no_handle = -1 };

// Read-only; on DOS deny-write where DOS takes the sharing mode.
int open_for_reading(const char* path);
// Exclusive create: binary, write-only, writable; fails with file_exists when
// the name exists and file_not_found when a directory is missing. Returns the
// handle, or no_handle with the error kind in *error_kind.
int create_new_file(const char* path, int* error_kind);
// Opens an existing file for writing, truncated to 0 bytes; never creates.
int open_for_overwrite(const char* path);
// Returns the number of bytes read (0 at end of file) or -1.
int32_t read_file(int handle, void* buffer, uint32_t count);
// read_file for the archive stream, one handle at a time: the DOS program
// reads ahead in 32 KB pieces into memory outside its segment (DOSBox's cost
// follows the number of calls), and seek_file drops what it holds; the host
// reads directly.
int32_t read_file_ahead(int handle, void* buffer, uint32_t count);
// DOS only: the memory that the program asks of DOS at start, besides its
// own segment, or it does not run. far_segment's block: 32 KB of read-ahead,
// then 4 KB of the CRC-32's tables, then 5,944 bytes of the decoder's
// tables (the decoder places them). window_segment: the 32 KB that follow it,
// the decoder's window.
extern uint16_t far_segment;
extern uint16_t window_segment;
enum { far_crc_tables = 0x8000, far_decode_tables = 0x9000, far_block_size = 0xA740 };
// Returns the number of bytes written; fewer than count means disk full.
int32_t write_file(int handle, const void* buffer, uint32_t count);
// Seeks to offset from the start of the file; returns 0 or 1.
int seek_file(int handle, uint32_t offset);
void close_file(int handle);
// close_file for the file the run gives up on (the abort path): a critical
// error fails the close without the disk-error dialogue, which may itself
// be what is ending the run.
void abandon_file(int handle);
// Stamps an open file with a DOS packed time and date (see dos_stamp).
void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date);
// The host backend stamps a file with the Unix time whose local fields are
// those of the DOS stamp; the time rules above the platform define this
// conversion (the DOS backend needs none).
int64_t convert_stamp_to_time(uint16_t dos_time, uint16_t dos_date);
// Returns file_ok or an error kind: file_access_denied only when a
// directory of that name exists, any other refusal file_other_error.
int make_dir(const char* path);
// 1 when path names a device rather than a file: on DOS any name a driver
// installed (an open of it gives a device handle), on the host a character
// or block device, FIFO or socket that exists there.
int names_device(const char* path);
// Makes path (a drive letter may lead it) the current directory, and its
// drive the current drive; 0, or 1 when it cannot, or enter_unreadable when
// the current directory of path's drive cannot even be read (nothing is
// worth creating there). On DOS, where both are the whole system's, the
// user's are put back when the program exits.
enum { enter_unreadable = 2 };
int enter_directory(const char* path);

// Runs command through the system's command interpreter (DOS: COMMAND.COM
// /C, from COMSPEC; the host: /bin/sh -c) in the current directory, with
// the memory the program can do without given back to the system first,
// then ends the program with the command's exit code (through
// exit_program: on DOS the drive and the directory current before the run
// are current again, whatever the command changes). Returns -1, the
// program as before, only when the interpreter cannot be started.
int run_command(const char* command);

// ---- Long names ---------------------------------------------------------------
//
// Where DOS has long file names (the Windows 9x DOS box, DOS 7 with a
// long-name driver), the calls on paths above can take them.
// start_long_names asks DOS whether the drive of path (its drive letter, or
// the current drive when it has none) takes them; when it
// does, every later call on a path uses the long-name functions. Returns 1
// then, else 0. long_names_in_use is 1 from then on, until DOS refuses a
// long-name call as one it does not know: that call and every later one
// then go the 8.3 way. The host build keeps to 8.3 names: it never uses
// long names.
#if defined(VOLPAR_DOS)
int start_long_names(const char* path);
int long_names_in_use(void);
#else
VOLPAR_INLINE int start_long_names(const char*) { return 0; }
VOLPAR_INLINE int long_names_in_use(void) { return 0; }
#endif

// ---- The window's memory, the archive stream's buffer ----------------------
//
// The decoder's window (32 KB), whose bytes the tar reader takes its chunks
// from. The DOS program keeps it outside its segment, at offset 0 of
// window_segment: a pointer into it there is an offset in that segment,
// never dereferenced as it stands, and only these calls (and the decoder's
// own window moves) read and write it. The host keeps it in its memory.
//
// The archive stream (common/stream.h) reads the file through a buffer of
// archive_buffer_size bytes: the DOS program refills it from its read-ahead
// block, where a smaller buffer costs little and leaves room in the
// segment.
#if defined(VOLPAR_DOS)
enum { archive_buffer_size = 1024 };

VOLPAR_INLINE uint8_t read_window_byte(const uint8_t* at) {
  uint8_t value;
  asm volatile("movw %[s], %%gs\n\tmovb %%gs:(%[a]), %[v]"
               : [v] "=q"(value)
               : [s] "m"(window_segment), [a] "r"(at)
               : "memory");
  return value;
}
// count zero bytes from at on.
void clear_window(uint8_t* at, uint32_t count);
void copy_to_window(uint8_t* to, const void* from, uint32_t count);
void copy_from_window(void* to, const uint8_t* from, uint32_t count);
// write_file from the window.
int32_t write_from_window(int handle, const uint8_t* from, uint32_t count);
#else
enum { archive_buffer_size = 512 };

VOLPAR_INLINE uint8_t read_window_byte(const uint8_t* at) { return *at; }
VOLPAR_INLINE void clear_window(uint8_t* at, uint32_t count) { memset(at, 0, count); }
VOLPAR_INLINE void copy_to_window(uint8_t* to, const void* from, uint32_t count) { memcpy(to, from, count); }
VOLPAR_INLINE void copy_from_window(void* to, const uint8_t* from, uint32_t count) { memcpy(to, from, count); }
VOLPAR_INLINE int32_t write_from_window(int handle, const uint8_t* from, uint32_t count) {
  return write_file(handle, from, count);
}
#endif

// ---- Memory ----------------------------------------------------------------

// A block of size bytes, or null. The host backend's only: the DOS program
// has no allocator (its decoder places its tables itself, in the block
// outside the segment).
void* allocate_memory(uint32_t size);
void release_memory(void* block);

// ---- Environment and the own file ------------------------------------------

// The value of an environment variable, or null.
const char* get_environment(const char* name);

#endif
