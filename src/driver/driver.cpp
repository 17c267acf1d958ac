// The run, once from start to end: banner, Ctrl-Break armed, the command
// line read, the payload found after the stub's own image, the container
// recognised, the destination entered, the decoder driving the tar reader
// from its window, the integrity check.
#include "driver.h"

#include "../common/format.h"
#include "../common/mz.h"
#include "../common/stream.h"
#include "../common/time_rules.h"
#include "../container/container.h"
#include "../inflate/inflate.h"
#include "../platform/platform.h"
#include "../tar/tar.h"
#include "window_flush.h"

uint32_t payload_offset;

void reset_driver_state(void) {
  destination = 0;
  short_names_only = 0;
  extract_only = 0;
  payload_offset = 0;
}

// The MZ header's bytes-in-last-page (0: a full page) and page count give
// the size of the image the header describes; the payload follows it.
uint32_t compute_payload_offset(const uint8_t* stub_header) {
  uint32_t last_page = (uint32_t)stub_header[2] | (uint32_t)stub_header[3] << 8;
  uint32_t pages = (uint32_t)stub_header[4] | (uint32_t)stub_header[5] << 8;
  return mz_file_size(last_page, pages);
}

int run_extraction(int argc, char** argv) {
  print_out("\nVolpar self extractor version 0.1 (public beta)\n"
            "Free software by the Volpar developers, built " __DATE__ "\n\n");
  set_break_handler(abort_extraction);
  set_disk_error_handler(ask_disk_error);
  int code = read_command_line(argc, argv);
  if (code >= 0) return code;
  read_time_zone();

  const char* own_path = argc > 0 && argv[0] != 0 ? argv[0] : "";
  if (own_path[0] == 0) {
    // No environment, or none that names the program's own file.
    print_err("\nvolpar: error - can't find own executable\n");
    return exit_no_payload;
  }
  uint8_t stub_header[6];
  if (open_archive_stream(own_path) != 0 || read_archive(stub_header, 6) != 6) {
    int kind = last_file_error();
    print_error("can't open own executable %s\n", own_path);
    if (kind == file_too_many_open) print_error(too_many_open_files);
    return exit_no_payload;
  }
  payload_offset = compute_payload_offset(stub_header);

  seek_archive(payload_offset);
  if (read_gzip_header() != container_accepted) {
    seek_archive(payload_offset);
    if (read_zip_header() != container_accepted) {
      print_error("no valid compressed data following sfx code.\n");
      return exit_no_payload;
    }
  }

  // Each gzip member's stream is decoded on into the same window, from
  // where the one before it ended, and checked against its own trailer; any
  // mismatch is reported once, at the end.
  int damaged = 0;
  int16_t broken = integrity_intact;  // or integrity_crc_broken, integrity_length_broken
  container_answer next;              // what follows the last stream
  for (;;) {
    stream_length = 0;
    inflate_result decoded = inflate_stream();
    if (decoded != inflate_ok) {
      print_out("\nvolpar: decompression engine error - bad compressed data.\n");
      damaged = 1;
    }
    // After bad data the trailer's place is unknown: its ISIZE says nothing.
    int16_t integrity = check_integrity(stream_length);
    if (decoded != inflate_ok) integrity &= integrity_crc_broken;
    broken |= integrity;
    next = further_none;
    if (decoded != inflate_ok || container_state.crc_location != crc_in_gzip_trailer) break;
    next = read_gzip_header(1);
    if (next != container_accepted) break;
    limit_history();
  }
  flush_window_rest();
  // After a member, bytes that are no further member cut short a tar
  // stream that has not ended yet; once it has, they are passed over (a
  // member refused for its header is damage all the same).
  int cut = 0;
  if (next != further_none && !tar_stream_ended()) {
    refuse_further_member(next);
    cut = 1;
  } else if (next < 0) {
    damaged = 1;
  }
  if (finish_tar_stream(cut) != 0) damaged = 1;
  if (broken & integrity_crc_broken) print_warning("broken file(s), crc32 error!\n");
  if (broken & integrity_length_broken) print_warning("broken file(s), length error!\n");
  if (broken) damaged = 1;
  if (error_count > 0) damaged = 1;
  // An archive without entries asks and enters its folder here.
  if (!damaged) begin_extraction();
  return run_stored_command(finish_run(damaged));
}
