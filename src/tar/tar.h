// The tar reader fed in chunks, the DOS name mapping and the output files.
#ifndef VOLPAR_TAR_H
#define VOLPAR_TAR_H

#include "../common/run.h"
#include "../platform/portab.h"

enum { out_path_size = 257 };  // a 256-character mapped path and its NUL

// ---- Tar stream reader -------------------------------------------------------

// Unpacks one chunk (1..32768 bytes) of the tar stream; every chunk starts on
// a 512-byte block, and every one but the last holds whole blocks.
void tar_consume(const uint8_t* chunk, uint32_t length);

// Called once after the last chunk: when the archive ended inside an entry's
// data, warns, closes the file unstamped and returns 1; when cut is set (the
// bytes after the last chunk are damage) and the archive's end was not
// met, warns and returns 1; otherwise 1 when a damaged block was passed
// over at the bad-header prompt, 0 when not.
int finish_tar_stream(int cut = 0);
// 1 once the block that ends the archive (all zeros) has been read.
int tar_stream_ended(void);

// The current entry's time stamp: DOS time word, date word.
extern uint16_t entry_stamp[2];

// Puts the reader back into its state at program start (between entries,
// no remembered answers, no open file: the output files reset too).
void reset_tar_reader(void);

// ---- Installer settings -------------------------------------------------------

// What a pax global header before the first entry may hold besides what
// the tar reader passes over: the keys VOLPAR.run (a command to run after
// the extraction), VOLPAR.dest (the folder to extract to when the command
// line names none) and VOLPAR.message (a text shown before anything is
// written).
enum {
  command_capacity = 121,  // a command of 120 bytes and its NUL
  folder_capacity = 65     // a DOS path of 64 characters and its NUL
};
extern char stored_command[command_capacity];
extern char stored_destination[folder_capacity];

// The folder to extract below: the command line's, else the stored one
// once the extraction has begun; null for the current directory.
extern char* destination;
// Set by /8: names stay 8.3 where DOS has long ones.
extern uint8_t short_names_only;

// A value of a global header's record starts, for key (its bytes, a NUL
// after them; one with a NUL byte of its own never comes here as it
// stands), the value value_length bytes long. 1 when it is a setting and
// is read; 0 when it is passed over (any other key, a setting too long,
// warned about, or one after the first entry).
int begin_setting(const char* key, uint32_t value_length);
void add_setting_byte(uint8_t c);
// The value is complete: it holds from now on.
void end_setting(void);
// The value being read is not used (its record is malformed or cut off).
void drop_setting(void);

// Called before the first entry is made, and once more at the end of the
// tar stream; acts once. Unless /8 was given, asks the platform whether the
// drive extracted to (the destination's, or the current one) has long
// names, and uses them if so. In extract mode: when a message was shown,
// asks whether to go on ("nothing extracted" and exit code 2 for No); then
// enters the destination folder, made with its parents where missing
// (exit code 255 when it cannot be entered).
void begin_extraction(void);

// Forgets the settings of a run (the driver forgets the destination and
// /8).
void reset_settings(void);

// ---- DOS name mapping --------------------------------------------------------

// Maps a NUL-terminated tar name (at most 256 bytes) onto a DOS path of at
// most as many characters, below the current directory, naming no device.
void map_tar_name(const char* name, char* path);
// The same with long names, as map_tar_name maps while long names are in
// use: each component kept whole, its UTF-8 characters one each as in 8.3
// names, "_" for the bytes that long names cannot hold (control bytes and
// \ : * ? " < > |) and for trailing dots and blanks; a device name's
// first letter "_", no empty component, a component of dots only "." on
// the way to a name and nothing at the end.
void map_long_name(const char* name, char* path);

// ---- Output files and directories --------------------------------------------

// Shows prompt and reads keys until one of the lower-case letters in
// answers + 3 is pressed, in either case; any other key prints help and
// shows the prompt again. Enter, the end of input and Esc count as
// answers[0], answers[1] and answers[2]; answers[1] is in upper case, and
// shown as a typed key would be. Returns the lower-case letter, the prompt
// ended (set_prompt).
int read_answer(const char* prompt, const char* help, const char* answers);

// Makes one directory (a trailing "/" of path is removed); reports an
// existing one as a duplicate, counts any other failure.
void make_directory(char* path);
// Makes a folder ("/" or "\\" between its names, a drive may lead it)
// with its missing parents, announced on a line of its own, each directory
// on a line as for a file's missing directories.
void make_folder(char* path);
// Opens path for the entry called name, through the overwrite dialogue when
// the file exists. 0: out_handle is open; 1: the entry is skipped.
int open_output_file(const char* name, char* path);

#endif
