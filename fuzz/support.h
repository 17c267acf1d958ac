// Helpers shared by the fuzz targets: a scratch folder to extract into, the
// program's own file in memory, prompt answers, the exit caught, live heap
// blocks counted, files left open found.
#ifndef VOLPAR_FUZZ_SUPPORT_H
#define VOLPAR_FUZZ_SUPPORT_H
#include <stddef.h>
#include <stdint.h>

// Prints to standard error as it was at start (the targets run with
// -close_fd_mask=3, which silences the extractor's console).
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a mapped path stays inside the current folder: no leading "/",
// no component "..", no drive letter, no backslash.
bool path_stays_inside(const char* path);

// Whether a component's part before its first dot is a DOS device name
// (CON, PRN, AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9, in any case).
bool names_a_device(const char* path);

// Makes the scratch folder the current folder for one run. The first call
// makes it, two levels below a fresh temporary folder (in /dev/shm when
// there is one) that goes away at exit (or, after a crash, when the next
// fuzzer starts), and starts counting live heap blocks.
void enter_scratch_folder(void);

// Goes back to the folder the fuzzer started in (its corpus paths may be
// relative), removes everything in the scratch folder and returns the total
// size of the regular files it held. Aborts when anything appeared next to
// the scratch folder or above it, or a file descriptor is still open on the
// held file (other than its own) or on anything in the scratch folder.
uint64_t clean_scratch_folder(void);

// Holds the bytes as a file (in memory); returns a path that opens it.
const char* hold_as_file(const uint8_t* data, size_t size);

// The prompts read these bytes, then the end of input. A "/" reads as "_":
// a name typed at the rename prompt stays in the scratch folder.
void answer_prompts_with(const uint8_t* keys, size_t count);

// Runs body(context) and returns its result; when it ends the program
// instead (exit_program), returns exit_caught + the exit code. The SIGINT
// handler is put back as it was.
enum { exit_caught = 0x1000 };
int run_catching_exit(int (*body)(void* context), void* context);

// Heap blocks from allocate_memory not yet released.
int live_blocks(void);
// Releases every live block (what an aborted run leaves allocated).
void release_live_blocks(void);

#endif
