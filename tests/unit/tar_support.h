// Helpers of the tar tests: ustar archives built in memory, and a fixture
// that runs the tar reader in a fresh folder with keys fed as standard input,
// standard output captured and the abort caught.
#ifndef VOLPAR_TAR_SUPPORT_H
#define VOLPAR_TAR_SUPPORT_H

#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/time_rules.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/posix/posix_hooks.h"
#include "tar/tar.h"

namespace tar_support {

// 2001-06-15 12:00:00 UTC.
const uint64_t default_mtime = 992606400;

struct Entry {
  std::string name;
  std::string data;
  char type = '0';
  uint64_t mtime = default_mtime;
};

inline void put_octal(std::string& block, size_t offset, size_t width, uint64_t value) {
  // width - 1 digits and a NUL, as tar writes them.
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0; value >>= 3) digits[i] = (char)('0' + (value & 7));
  block.replace(offset, width - 1, digits);
  block[offset + width - 1] = 0;
}

inline uint32_t header_sum(const std::string& block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? ' ' : (uint8_t)block[i];
  return sum;
}

inline void set_checksum(std::string& block) {
  char text[8];
  snprintf(text, sizeof text, "%06o", header_sum(block));
  block.replace(148, 6, text, 6);
  block[154] = 0;
  block[155] = ' ';
}

inline std::string header(const std::string& name, uint64_t size, char type = '0',
                          uint64_t mtime = default_mtime) {
  std::string block(512, '\0');
  block.replace(0, name.size() < 100 ? name.size() : 100, name.substr(0, 100));
  put_octal(block, 100, 8, type == '5' ? 0755 : 0644);
  put_octal(block, 108, 8, 1000);
  put_octal(block, 116, 8, 1000);
  put_octal(block, 124, 12, size);
  put_octal(block, 136, 12, mtime);
  block[156] = type;
  block.replace(257, 8, std::string("ustar\0" "00", 8));
  set_checksum(block);
  return block;
}

inline std::string padded(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

inline std::string member(const Entry& e) {
  return header(e.name, e.data.size(), e.type, e.mtime) + padded(e.data);
}

// The entries, two zero blocks, and zero padding up to a multiple of 10240
// as tar writes it.
inline std::string archive(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) out += member(e);
  out += std::string(1024, '\0');
  out += std::string((10240 - out.size() % 10240) % 10240, '\0');
  return out;
}

inline std::string read_file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file_text(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

inline bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What one run of the reader left behind.
struct Outcome {
  std::string out;    // standard output
  int exit_code = -1; // the code of an abort, -1 when none came
  int incomplete = 0; // finish_tar_stream's result
};

inline std::string keys_left;
inline size_t keys_read;
inline jmp_buf abort_jump;

inline int next_key_byte(void) {
  if (keys_read >= keys_left.size()) return -1;
  return (unsigned char)keys_left[keys_read++];
}

[[noreturn]] inline void catch_exit(int code) { longjmp(abort_jump, code + 1); }

class TarTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/volpar-tar-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    old_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    reset_extraction();
    set_time_zone(nullptr);
    keys_left.clear();
    keys_read = 0;
    input_hook = next_key_byte;
    exit_hook = catch_exit;
  }

  void TearDown() override {
    input_hook = nullptr;
    exit_hook = nullptr;
    std::filesystem::current_path(old_folder_);
    std::filesystem::remove_all(folder_);
  }

  void clear_folder() {
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      std::filesystem::remove_all(e.path());
  }

  // Hands data to the reader in chunks of 2048 bytes (whole blocks, as the
  // window's are), the last one shorter; then the end-of-stream check.
  Outcome feed(const std::string& data, const std::string& keys = "") {
    keys_left = keys;
    keys_read = 0;
    reset_console_input();
    Outcome run;
    testing::internal::CaptureStdout();
    int code = setjmp(abort_jump);
    if (code == 0) {
      for (size_t pos = 0; pos < data.size(); pos += 2048) {
        size_t n = data.size() - pos < 2048 ? data.size() - pos : 2048;
        tar_consume((const uint8_t*)data.data() + pos, (uint32_t)n);
      }
      run.incomplete = finish_tar_stream();
    } else {
      run.exit_code = code - 1;
    }
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  std::string folder_;
  std::filesystem::path old_folder_;
};

}  // namespace tar_support

#endif
