// The DOS backend: the raw platform services through INT 21h, the block
// outside the segment, the environment block and the program's entry.
//
// Every DOS call is inline asm that takes the carry flag as its error
// output. Addresses are offsets in our one segment (DS = ES = SS = CS), so a
// pointer is passed to DOS as its low 16 bits.
#include "../platform.h"

extern "C" {
void break_trampoline(void);
// The critical-error handler (crt0.cpp) and what it keeps of the last
// critical error: the drive (0 = A:) and DOS's error code, no_critical_error
// when none came since the disk call began.
void critical_error_trampoline(void);
extern uint8_t critical_drive;
extern uint8_t critical_code;
}

namespace {

inline uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

// One INT 21h call: ax in, ax out, carry set on error (ax is the DOS error
// code then).
struct dos_regs {
  uint16_t ax, bx, cx, dx;
};

inline int call_dos(dos_regs* r) {
  bool failed;
  uint16_t ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx;
  asm volatile("int $0x21"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(failed)
               :
               : "memory");
  r->ax = ax;
  r->bx = bx;
  r->cx = cx;
  r->dx = dx;
  return failed ? 1 : 0;
}

uint16_t dos_error_code;

enum : uint8_t { no_critical_error = 0xFF };

int retry_disk_call(uint8_t own_file);

// One call as it comes; returns ax, or -1 with dos_error_code set.
int32_t dos_once(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  dos_regs r = {ax, bx, cx, dx};
  if (call_dos(&r)) {
    dos_error_code = r.ax;
    return -1;
  }
  return r.ax;
}

// Calls DOS as dos_once does; a call that fails through a critical error
// (or a sharing violation) is made again as long as the disk-error handler
// answers Retry. The console's reads and writes, the calls of the exit and
// those the handler's own dialogue makes take dos_once.
int32_t dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  for (;;) {
    critical_code = no_critical_error;
    int32_t result = dos_once(ax, bx, cx, dx);
    if (result >= 0 || !retry_disk_call(0)) return result;
  }
}

// A call that takes nothing but AX and DX.
int32_t dos_dx(uint16_t ax, uint16_t dx) { return dos(ax, 0, 0, dx); }

void (*disk_error_handler)(int drive, int code, int own_file);

// AL of a call that has no error return (console input, the current
// drive): DOS hands back the carry flag as the caller had it, so it tells
// nothing here.
uint8_t dos_al(uint16_t ax) {
  asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
  return (uint8_t)ax;
}

uint8_t current_drive(void) { return dos_al(0x1900); }

// After a disk call failed: hands a critical error that came meanwhile (or
// a sharing violation, or any failed read of the archive stream) to the
// handler, which returns for the call to be made again (1) or ends the run.
// 0: the failure is the caller's to report.
int retry_disk_call(uint8_t own_file) {
  int code = critical_code;
  int drive = critical_drive;
  if (code == no_critical_error) {
    drive = current_drive();
    if (dos_error_code == disk_sharing_violation)
      code = disk_sharing_violation;
    else if (own_file)
      code = disk_read_failed;
    else
      return 0;
  }
  if (disk_error_handler == 0) return 0;
  disk_error_handler(drive, code, own_file);
  return 1;
}

// The console's reads and writes (standard input and output).
int32_t write_handle(uint16_t handle, const void* buffer, uint16_t count) {
  return dos_once(0x4000, handle, count, offset_of(buffer));
}

int32_t read_handle(uint16_t handle, void* buffer, uint16_t count) {
  return dos_once(0x3F00, handle, count, offset_of(buffer));
}

// The IOCTL device information word of a handle (bit 7: a device, bit 1:
// the console's output), or otherwise when DOS refuses.
uint16_t device_information(uint16_t handle, uint16_t otherwise) {
  dos_regs r = {0x4400, handle, 0, 0};
  return call_dos(&r) ? otherwise : r.dx;
}

// What standard input is, from its IOCTL device information once at start:
// the console (a device with the console-input bit), a file, or another
// device such as NUL, whose key read never ends and whose reads are taken
// as the end of input from the start.
enum : uint8_t { input_file = 0, input_console = 1, input_other_device = 2 };
uint8_t input_kind;

// Set when a key or a line ended at a CR: an LF right after it is the rest
// of the same line end and is dropped. MS-DOS's console read and DOS text
// files give CR LF; DOSBox's console gives a bare CR.
uint8_t line_feed_pending;
// A byte read ahead after a key and given back: the byte + 1, 0 for none.
uint16_t held_byte;
// Set while a prompt is on, the keys come from the console and standard
// output goes elsewhere: standard output is copied to standard error.
uint8_t prompt_echoed;

// One byte of standard input, or -1 at its end. A key from the console is
// read without echo (AH=08h, which still honours Ctrl-C); anything else
// through AH=3Fh, which reports a real end of file. MS-DOS keeps the LF of
// a console line for the next AH=3Fh read, out of AH=08h's reach, so a
// console key leaves the pending flag for the next line read to use.
int read_input_byte(int console_key) {
  if (held_byte != 0) {
    int c = held_byte - 1;
    held_byte = 0;
    return c;
  }
  for (;;) {
    int c;
    if (console_key) {
      c = dos_al(0x0800);
      if (c == 0) dos_al(0x0800);  // the scan code of an extended key
    } else {
      uint8_t b;
      if (input_kind == input_other_device || read_handle(0, &b, 1) != 1) return -1;
      c = b;
    }
    if (c == '\n' && line_feed_pending) {
      line_feed_pending = 0;
      continue;
    }
    if (!console_key) line_feed_pending = 0;
    if (c == '\r') line_feed_pending = 1;
    return c;
  }
}

// The program's start-up drive (0 = A:) + 1 once enter_directory has
// changed the current directory, 0 before; and the current directory then
// of the drive it changed, as "X:\PATH" (3 + 64 bytes), put back at exit.
// It takes the place of the program's own path, which is not needed once
// the archive stream is open, as it is before any change of directory.
uint8_t saved_drive;
char own_path[128];
char (&saved_directory)[128] = own_path;

uint8_t far_byte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0" : "=q"(value) : "r"(segment), "r"((uint32_t)offset));
  return value;
}

// The environment block's segment, from the PSP.
uint16_t environment_segment(void) { return *(volatile uint16_t*)0x2C; }

// Copies the NUL-terminated string at offset at of the environment block
// into text (cut to capacity - 1 bytes); returns the offset after its NUL.
uint16_t copy_environment_string(uint16_t at, char* text, uint16_t capacity) {
  uint16_t segment = environment_segment();
  uint16_t n = 0;
  for (char c; (c = (char)far_byte(segment, at++)) != 0;)
    if (n + 1 < capacity) text[n++] = c;
  text[n] = 0;
  return at;
}

char environment_value[64];

void (*break_handler)(void);

}  // namespace

extern "C" VOLPAR_NORETURN void run_break_handler(void) {
  if (break_handler) break_handler();
  exit_program(exit_on_break);
}

void write_console(int stream, const char* text, uint32_t count) {
  // While a prompt is echoed, standard output's text goes to standard
  // error first.
  uint16_t handle = stream == stream_err || prompt_echoed ? 2 : 1;
  for (;;) {
    uint32_t start = 0;
    for (uint32_t i = 0; i < count; i++) {
      if (text[i] != '\n') continue;
      if (i > start) write_handle(handle, text + start, (uint16_t)(i - start));
      write_handle(handle, "\r\n", 2);
      start = i + 1;
    }
    if (count > start) write_handle(handle, text + start, (uint16_t)(count - start));
    if (handle == 1 || stream == stream_err) return;
    handle = 1;
  }
}

int read_key(void) {
  int console = input_kind == input_console;
  int c = read_input_byte(console);
  if (c < 0) return key_end_of_input;
  if (!console && c != '\r' && c != '\n') {
    // The line end after the key belongs to it; after a CR the pending
    // flag drops the LF that may follow.
    int next = read_input_byte(0);
    if (next != '\r' && next != '\n') held_byte = (uint16_t)(next + 1);  // none at the end
  }
  char echo = (char)c;
  write_handle(1, &echo, 1);
  if (prompt_echoed) write_handle(2, &echo, 1);
  return c == '\n' ? key_enter : c;
}

int read_line(char* buffer, uint32_t capacity) {
  // The console echoes a line itself (DOS reads it with editing); a file is
  // echoed here, as the key read does. A CR or an LF ends the line. A
  // backspace takes back the character before it: DOSBox's console hands
  // it on as a byte, its echo having moved the cursor back, so the
  // character there is blanked (MS-DOS edits the line itself). At the
  // start of the line the cursor has moved onto the prompt's last
  // character, which the next key then covers.
  int device = input_kind == input_console;
  uint32_t length = 0;
  int c = read_input_byte(0);
  if (c < 0) return 1;
  while (c >= 0 && c != '\n' && c != '\r') {
    if (c == '\b') {
      if (length != 0) {
        length--;
        if (device) write_handle(1, " \b", 2);
      }
    } else if (length + 1 < capacity) {
      buffer[length++] = (char)c;
    }
    c = read_input_byte(0);
  }
  buffer[length] = 0;
  if (!device) {
    write_console(stream_out, buffer, length);
    write_console(stream_out, "\n", 1);
  }
  return 0;
}

int output_is_console(void) { return (device_information(1, 0) & 0x82) == 0x82; }

void set_prompt(int on) {
  prompt_echoed = 0;
  if (!on || input_kind != input_console) return;
  dos_once(0x0C00, 0, 0, 0);  // AL = 0: the console's keys dropped, none read
  prompt_echoed = (uint8_t)!output_is_console();
}

// AH=0Bh is a console call: DOS takes a waiting Ctrl-C there even with
// BREAK OFF and raises INT 23h. Whether a key waits is of no interest.
void check_for_break(void) { dos_once(0x0B00, 0, 0, 0); }

void set_break_handler(void (*handler)(void)) {
  break_handler = handler;
  dos_dx(0x2523, offset_of((const void*)break_trampoline));
}

// DOS puts the program's INT 24h vector back from the PSP when it ends.
void set_disk_error_handler(void (*handler)(int drive, int code, int own_file)) {
  disk_error_handler = handler;
  dos_dx(0x2524, offset_of((const void*)critical_error_trampoline));
}

void exit_program(int code) {
  // No dialogue here: a critical error now is answered Fail.
  dos_once(0x0D00, 0, 0, 0);
  if (saved_drive != 0) {
    dos_once(0x3B00, 0, 0, offset_of(saved_directory));
    dos_once(0x0E00, 0, 0, saved_drive - 1);
  }
  dos_once((uint16_t)(0x4C00 | (code & 0xFF)), 0, 0, 0);
  for (;;) {
  }
}

namespace {
int error_kind_of(uint16_t code) {
  switch (code) {
    case 2:
    case 3:
      return file_not_found;
    case 4:
      return file_too_many_open;
    case 5:
      return file_access_denied;
    case 80:
      return file_exists;
    default:
      return file_other_error;
  }
}

// Set while the calls on paths take long names: from start_long_names on,
// when the drive extracted to has them, until DOS refuses one as unknown.
uint8_t long_name_calls;

// An INT 21h call with SI and DI as given, the other registers from r and
// back into it; 1 when it fails (AX the error code). The carry flag is set
// first: DOS before 7.0 answers an unknown call (such as a long-name one)
// with AX = 7100h and leaves the flag as it was, while every call made
// here that DOS knows sets or clears it.
int call_dos_carry_set(dos_regs* r, const void* si, const void* di) {
  bool failed;
  asm volatile("stc\n\tint $0x21"
               : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "=@ccc"(failed)
               : "S"((uint32_t)offset_of(si)), "D"((uint32_t)offset_of(di))
               : "memory");
  return failed ? 1 : 0;
}

// A DOS call on a path to open, create or look up: ax is its 8.3 form,
// the path in DX (3900h, 3B00h, 4300h, 5B01h, 3D00h, 3D20h or 3D01h).
// While long names are in use the long-name form is called instead:
// 7139h, 713Bh, 7143h (BL = 0: the attributes read), and 716Ch for the
// opens, in the access mode of AL (5Bh takes none: 1 for writing), a new
// file (action 10h) or an existing one (action 1). When DOS does not know
// that call, the 8.3 call follows, and does for the rest of the run. No
// DOS holds a longer path than 100 characters in 8.3 form (they end at 80
// from the drive's root) or 255 in long form (260 with the drive, the
// first backslash and the NUL): a longer one fails here as a path through
// a missing directory (error 3), which is what DOS gives for a path too
// deep. A call that fails through a critical error is made again as dos()
// makes its calls. Returns AX (CX, the attributes, for 4300h), or -1 with
// dos_error_code set.
int32_t call_on_path(uint16_t ax, const char* path) {
  uint16_t limit = long_name_calls ? 255 : 100;
  for (uint16_t n = 0; path[n] != 0; n++)
    if (n == limit) {
      dos_error_code = 3;
      return -1;
    }
  for (;;) {
    uint8_t call = (uint8_t)(ax >> 8);
    dos_regs r = {ax, 0, 0, offset_of(path)};
    if (long_name_calls) {
      r.ax = (uint16_t)(0x7100 | call);
      if (call == 0x5B || call == 0x3D) {
        r.ax = 0x716C;
        r.bx = (uint8_t)ax;
        r.dx = call == 0x5B ? 0x10 : 0x01;
      }
    }
    critical_code = no_critical_error;
    if (!call_dos_carry_set(&r, path, 0)) return call == 0x43 ? r.cx : r.ax;
    dos_error_code = r.ax;
    if (r.ax == 0x7100 && long_name_calls)
      long_name_calls = 0;
    else if (!retry_disk_call(0))
      return -1;
  }
}
}  // namespace

int start_long_names(const char* path) {
  char root[] = "A:\\";
  root[0] = path[0] != 0 && path[1] == ':' ? path[0] : (char)('A' + current_drive());
  char system_name[32];
  dos_regs r = {0x71A0, 0, sizeof system_name, offset_of(root)};
  long_name_calls = (uint8_t)(!call_dos_carry_set(&r, 0, system_name) && (r.bx & 0x4000) != 0);
  return long_name_calls;
}

int long_names_in_use(void) { return long_name_calls; }

// Deny-write first; DOS 2 knows no sharing modes and refuses the mode.
int open_for_reading(const char* path) {
  int32_t h = call_on_path(0x3D20, path);
  if (h < 0 && dos_error_code == 12) h = call_on_path(0x3D00, path);
  return h < 0 ? no_handle : (int)h;
}

int last_file_error(void) { return error_kind_of(dos_error_code); }

int create_new_file(const char* path, int* error_kind) {
  int32_t h = call_on_path(0x5B01, path);
  if (h < 0) {
    *error_kind = error_kind_of(dos_error_code);
    return no_handle;
  }
  *error_kind = file_ok;
  return (int)h;
}

int open_for_overwrite(const char* path) {
  int32_t h = call_on_path(0x3D01, path);
  if (h < 0) return no_handle;
  // A write of 0 bytes truncates the file at the current position.
  if (dos(0x4000, (uint16_t)h, 0, 0) < 0) {
    dos(0x3E00, (uint16_t)h, 0, 0);
    return no_handle;
  }
  return (int)h;
}

// Every caller moves at most 32 KB at a time: one DOS call each.
int32_t read_file(int handle, void* buffer, uint32_t count) {
  return dos(0x3F00, (uint16_t)handle, (uint16_t)count, offset_of(buffer));
}

int32_t write_file(int handle, const void* buffer, uint32_t count) {
  int32_t n = dos(0x4000, (uint16_t)handle, (uint16_t)count, offset_of(buffer));
  return n < 0 ? 0 : n;
}

uint16_t far_segment;
uint16_t window_segment;

namespace {
// The archive's read-ahead: the first 32 KB of far_segment's block, and the
// offsets in it of the next byte and of the end of what the last read
// brought.
uint16_t ahead_next;
uint16_t ahead_end;
enum : uint16_t { ahead_size = 0x8000, window_bytes = 0x8000 };

// Moves count bytes from DS:from to ES:to, double words first; the caller
// has set the segment registers (and puts them back).
#define VOLPAR_MOVE_BYTES                       \
  "movl %%ecx, %%eax\n\tshrl $2, %%ecx\n\trep movsl\n\t" \
  "movl %%eax, %%ecx\n\tandl $3, %%ecx\n\trep movsb\n\t"

// Copies count bytes from segment:from into the segment.
void copy_far_to_near(uint16_t segment, void* to, uint32_t from, uint32_t count) {
  uint32_t scratch, target = offset_of(to);
  asm volatile("pushw %%ds\n\tmovw %w4, %%ds\n\t" VOLPAR_MOVE_BYTES "popw %%ds"
               : "+S"(from), "+D"(target), "+c"(count), "=&a"(scratch)
               : "b"(segment)
               : "memory");
}
}  // namespace

// A read into or a write from a block outside the segment, with DS on
// segment for the call, made again as dos() makes its calls. own_file: a
// read of the archive stream, whose failure goes to the disk-error handler
// in any case. DOS moves the file's position only when a call succeeds, so
// the same call after Retry reads or writes the same bytes.
__attribute__((noinline)) int32_t far_dos(uint16_t ax, uint16_t handle, uint16_t count, uint16_t offset, uint16_t segment,
                uint8_t own_file) {
  for (;;) {
    critical_code = no_critical_error;
    bool failed;
    uint16_t result = ax;
    asm volatile("pushw %%ds\n\tmovw %%si, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(result), "=@ccc"(failed)
                 : "b"(handle), "c"(count), "d"(offset), "S"(segment)
                 : "memory");
    if (!failed) return result;
    dos_error_code = result;
    if (!retry_disk_call(own_file)) return -1;
  }
}

int32_t read_file_ahead(int handle, void* buffer, uint32_t count) {
  if (ahead_next == ahead_end) {
    int32_t got = far_dos(0x3F00, (uint16_t)handle, ahead_size, 0, far_segment, 1);
    if (got <= 0) return got;
    ahead_next = 0;
    ahead_end = (uint16_t)got;
  }
  uint32_t n = (uint16_t)(ahead_end - ahead_next);
  if (n > count) n = count;
  copy_far_to_near(far_segment, buffer, ahead_next, n);
  ahead_next = (uint16_t)(ahead_next + n);
  return (int32_t)n;
}

void copy_from_window(void* to, const uint8_t* from, uint32_t count) {
  copy_far_to_near(window_segment, to, offset_of(from), count);
}

void copy_to_window(uint8_t* to, const void* from, uint32_t count) {
  uint32_t scratch, source = offset_of(from), target = offset_of(to);
  asm volatile("pushw %%es\n\tmovw %w4, %%es\n\t" VOLPAR_MOVE_BYTES "popw %%es"
               : "+S"(source), "+D"(target), "+c"(count), "=&a"(scratch)
               : "b"(window_segment)
               : "memory");
}

void clear_window(uint8_t* at, uint32_t count) {
  uint32_t target = offset_of(at);
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb\n\tpopw %%es"
               : "+D"(target), "+c"(count)
               : "a"(0), "b"(window_segment)
               : "memory");
}

int32_t write_from_window(int handle, const uint8_t* from, uint32_t count) {
  int32_t n = far_dos(0x4000, (uint16_t)handle, (uint16_t)count, offset_of(from), window_segment, 0);
  return n < 0 ? 0 : n;
}

int seek_file(int handle, uint32_t offset) {
  ahead_next = ahead_end = 0;
  return dos(0x4200, (uint16_t)handle, (uint16_t)(offset >> 16), (uint16_t)offset) < 0 ? 1 : 0;
}

void close_file(int handle) { dos(0x3E00, (uint16_t)handle, 0, 0); }

void abandon_file(int handle) { dos_once(0x3E00, (uint16_t)handle, 0, 0); }

void set_file_time(int handle, uint16_t dos_time, uint16_t dos_date) {
  dos(0x5701, (uint16_t)handle, dos_time, dos_date);
}

namespace {
// Whether a directory of that name exists (AX=4300h: its attributes).
int names_directory(const char* path) {
  int32_t attributes = call_on_path(0x4300, path);
  return attributes >= 0 && (attributes & 0x10) != 0;
}
}  // namespace

int make_dir(const char* path) {
  if (call_on_path(0x3900, path) >= 0) return file_ok;
  // DOS says access denied for a name that exists, but also for a full
  // path over 66 characters, a device's name or a full root directory.
  int kind = error_kind_of(dos_error_code);
  if (kind == file_access_denied && !names_directory(path)) kind = file_other_error;
  return kind;
}

// Opens the name for reading, takes the handle's IOCTL device information
// (bit 7: a device) and closes it again; a name that does not open is none.
int names_device(const char* path) {
  int32_t handle = call_on_path(0x3D00, path);
  if (handle < 0) return 0;
  uint16_t information = device_information((uint16_t)handle, 0);
  dos(0x3E00, (uint16_t)handle, 0, 0);
  return (information & 0x80) != 0;
}

namespace {
// Before the first change: the start-up drive, and the current directory
// of drive (the one the run changes), for exit_program to put back. AH=47h
// writes it without its drive and first backslash. Returns 1 when that
// directory cannot be read (no such drive, or, as MS-DOS looks at the
// disk, none in it): then only the drive is put back.
int remember_start_directory(uint8_t drive) {
  if (saved_drive != 0) return 0;
  saved_drive = (uint8_t)(current_drive() + 1);
  saved_directory[0] = (char)('A' + drive);
  saved_directory[1] = ':';
  saved_directory[2] = '\\';
  // The call looks at the disk (an empty floppy drive raises a critical
  // error): it takes part in the disk-error dialogue as dos() does.
  bool failed;
  do {
    critical_code = no_critical_error;
    uint16_t ax = 0x4700;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "d"(drive + 1), "S"((uint32_t)offset_of(saved_directory + 3))
                 : "memory");
    dos_error_code = ax;
  } while (failed && retry_disk_call(0));
  if (!failed) return 0;
  saved_directory[0] = 0;
  return 1;
}
}  // namespace

int enter_directory(const char* path) {
  uint8_t drive = current_drive();
  if (path[1] == ':') drive = (uint8_t)((path[0] | 0x20) - 'a');
  if (remember_start_directory(drive) != 0) return enter_unreadable;
  // The directory first, on the full path: a drive that cannot be entered
  // (an empty floppy drive) never becomes the current one.
  if (call_on_path(0x3B00, path) < 0) return 1;
  dos_dx(0x0E00, drive);
  return current_drive() != drive;
}

namespace {
// ESP while a command runs: the program's stack lies in the part of the
// segment given back to DOS then. DOS 2 and 3 return from EXEC with every
// register but CS:IP changed.
uint32_t exec_stack;
// EXEC's parameter block: the environment (0: a copy of the program's),
// the command tail and the two FCBs, each as offset and segment.
uint16_t exec_parameters[7];
}  // namespace

// Where a command's run ends when it could be started: with its exit code,
// on the small stack above the bss (the asm below calls it by name).
extern "C" __attribute__((used)) VOLPAR_NORETURN void end_after_command(void) {
  exit_program(dos(0x4D00, 0, 0, 0) & 0xFF);
}

int run_command(const char* command) {
  const char* interpreter = get_environment("COMSPEC");
  if (interpreter == 0) return -1;
  // The command may change the drive and directory; exit_program puts the
  // start's back.
  remember_start_directory(current_drive());
  // The interpreter's command tail, " /C command" and a CR, goes where the
  // program's own was (it has been read); the FCBs are the program's.
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  char* tail = (char*)0x80;
  uint8_t n = 0;
  for (const char* p = " /C "; *p != 0; p++) tail[++n] = *p;
  for (const char* p = command; *p != 0; p++) tail[++n] = *p;
  tail[0] = (char)n;
  tail[n + 1] = '\r';
  uint16_t* block = exec_parameters;
  block[1] = 0x80;
  block[3] = 0x5C;
  block[5] = 0x6C;
  block[2] = block[4] = block[6] = segment;
  // Ctrl-Break and critical errors go to the parent's handlers again,
  // whose vectors DOS keeps in the PSP (at 0Eh and 12h): a program of the
  // command's must not reach this program's, whose stack is not its own.
  asm volatile("pushw %%ds\n\tldsw 0x0E, %%dx\n\tmovw $0x2523, %%ax\n\tint $0x21\n\tpopw %%ds\n\t"
               "pushw %%ds\n\tldsw 0x12, %%dx\n\tmovw $0x2524, %%ax\n\tint $0x21\n\tpopw %%ds"
               :
               :
               : "eax", "edx", "memory", "cc");
  // Everything outside the segment goes back to DOS (the window and the
  // tables are not used again), and the segment keeps the image, the bss
  // and a small stack above it: the stack moves there first. When the
  // command runs, the program ends after it, on that stack; when it cannot
  // be started, the segment and the stack are as before.
  asm volatile("movw %w0, %%es\n\tint $0x21\n\tpushw %%ds\n\tpopw %%es"
               :
               : "r"(far_segment), "a"(0x4900)
               : "memory", "cc");
  far_segment = 0;
  asm volatile("pushal\n\t"
               "movl %%esp, %%cs:%[stack]\n\t"
               "movl $__command_stack_top, %%esp\n\t"
               "movw $0x4A00, %%ax\n\t"
               "movw $__command_paragraphs, %%bx\n\t"
               "int $0x21\n\t"
               "movw $0x4B00, %%ax\n\t"
               "movw %%si, %%dx\n\t"
               "movw %%di, %%bx\n\t"
               "int $0x21\n\t"
               "movw %%cs, %%bx\n\t"
               "movw %%bx, %%ss\n\t"  // no interrupt before the next instruction
               "movl $__command_stack_top, %%esp\n\t"
               "movw %%bx, %%ds\n\t"
               "movw %%bx, %%es\n\t"
               "cld\n\t"
               "jc 1f\n\t"
               "calll end_after_command\n"
               "1:\n\t"
               "movw $0x4A00, %%ax\n\t"
               "movw $0x1000, %%bx\n\t"  // the whole segment again
               "int $0x21\n\t"
               "movl %%cs:%[stack], %%esp\n\t"
               "popal"
               : [stack] "+m"(exec_stack)
               : "S"(offset_of(interpreter)), "D"(offset_of(block))
               : "memory", "cc");
  return -1;
}

const char* get_environment(const char* name) {
  if (environment_segment() == 0) return 0;
  for (uint16_t at = 0; far_byte(environment_segment(), at) != 0;) {
    at = copy_environment_string(at, environment_value, sizeof environment_value);
    const char* p = environment_value;
    const char* q = name;
    while (*q != 0 && *p == *q) p++, q++;
    if (*q == 0 && *p == '=') return p + 1;
  }
  return 0;
}

namespace {

// DOS 2 lacks calls the program makes (AH=5Bh among them): it stops before
// anything else is read or written.
void check_dos_version(void) {
  static const char too_old[] = "volpar: error - needs DOS 3.0 or later\n";
  if ((uint8_t)dos_once(0x3000, 0, 0, 0) >= 3) return;
  write_console(stream_err, too_old, sizeof too_old - 1);
  exit_program(255);
}

// The full path of the running program into own_path (empty when there is
// none): the environment's strings end at the first two zero bytes (an
// empty environment is just those two), then come a word count, 1, and the
// path. PSP:2Ch = 0 means no environment at all.
void find_own_path(void) {
  uint16_t segment = environment_segment();
  if (segment == 0) return;
  // Past each string and its zero byte; then at stands on the second zero
  // byte, or on the first when there are no strings.
  uint16_t at = 0;
  while (far_byte(segment, at) != 0) at = copy_environment_string(at, own_path, sizeof own_path);
  if (at == 0) at = 1;
  if (far_byte(segment, (uint16_t)(at + 1)) == 0) return;  // a count of 0: no path
  copy_environment_string((uint16_t)(at + 3), own_path, sizeof own_path);
}

}  // namespace

// Called by the start-up. The command tail (PSP offset 0x80: a length byte,
// then the text and a CR) is handed on unsplit as argv[1], a NUL in the
// place of its CR; argc is 2 when it holds a byte other than a blank (the
// extractor and the benchmark programs split it themselves). The kind of
// standard input is looked up here, once; the run ends through
// exit_program, which puts the user's directory back.
extern "C" int dos_entry(void) {
  check_dos_version();
  // The blocks outside the segment, in one piece: without them the program
  // does not start (it has written nothing yet).
  int32_t block = dos(0x4800, (far_block_size + window_bytes) / 16, 0, 0);
  if (block < 0) {
    static const char no_memory[] = "\nvolpar: error - not enough memory\n";
    write_console(stream_err, no_memory, sizeof no_memory - 1);
    exit_program(255);
  }
  far_segment = (uint16_t)block;
  window_segment = (uint16_t)(block + far_block_size / 16);
  // The window starts zero-filled, as the bss does: a match of the first
  // stream that reaches before its start reads zeros.
  clear_window(0, window_bytes);
  find_own_path();
  char* tail = (char*)0x81;
  uint16_t length = *(const uint8_t*)0x80;
  if (length > 126) length = 126;
  tail[length] = 0;
  int argc = 1;
  for (const char* p = tail; *p != 0; p++)
    if (*p != ' ' && *p != '\t' && *p != '\r') {
      argc = 2;
      break;
    }
  char* argv[2] = {own_path, tail};
  uint16_t input = device_information(0, 0x81);
  input_kind = (input & 0x80) == 0 ? input_file : (input & 1) ? input_console : input_other_device;
  exit_program(run_extraction(argc, argv));
}
