// Paths longer than DOS holds (100 characters): the platform refuses to
// create, make or overwrite them, as DOS refuses a path too deep, and an
// entry with such a path goes the way DOS sends it.
#include "tar_support.h"

namespace {

using namespace tar_support;

using DosPaths = TarTest;

// Eleven components of eight letters: 98 characters.
std::string deep_folder() {
  std::string path;
  for (int i = 0; i < 11; i++) path += (i ? "/" : "") + std::string(8, (char)('a' + i));
  return path;
}

TEST_F(DosPaths, PlatformRefusesPastOneHundredCharacters) {
  const std::string folder = deep_folder();
  std::filesystem::create_directories(folder);
  // 100 characters: created as any path.
  int kind = -1;
  int handle = create_new_file((folder + "/f").c_str(), &kind);
  EXPECT_NE(handle, no_handle);
  EXPECT_EQ(kind, file_ok);
  if (handle != no_handle) close_file(handle);
  EXPECT_EQ(make_dir((folder + "/d").c_str()), file_ok);
  EXPECT_TRUE(is_directory(folder + "/d"));
  // 101 characters: refused as a path through a missing directory, though
  // the host could hold it; nothing is made.
  handle = create_new_file((folder + "/ff").c_str(), &kind);
  EXPECT_EQ(handle, no_handle);
  EXPECT_EQ(kind, file_not_found);
  EXPECT_FALSE(exists(folder + "/ff"));
  EXPECT_EQ(make_dir((folder + "/dd").c_str()), file_not_found);
  EXPECT_FALSE(exists(folder + "/dd"));
  // An existing file of 101 characters is neither opened nor truncated.
  write_file_text(folder + "/ww", "kept");
  EXPECT_EQ(open_for_overwrite((folder + "/ww").c_str()), no_handle);
  EXPECT_EQ(read_file_text(folder + "/ww"), "kept");
  handle = open_for_overwrite((folder + "/f").c_str());
  EXPECT_NE(handle, no_handle);
  if (handle != no_handle) close_file(handle);
}

TEST_F(DosPaths, EntryTooDeepIsSkippedAsDosWouldSkipIt) {
  // A file of 110 characters: its folders are made on the way, up to the
  // deepest (98 characters), then the file cannot be created; a folder
  // entry of 101 characters cannot be made.
  const std::string folder = deep_folder();
  char path[out_path_size];
  snprintf(path, sizeof path, "%s/ccccccc.txt", folder.c_str());
  ASSERT_EQ(strlen(path), 110u);
  std::string want = " Extracting t to " + std::string(path) + " - missing directory!\n"
                     " Auto-creating directories for " + path + "\n";
  for (size_t i = 8; i <= folder.size(); i += 9)
    want += " Creating directory: " + folder.substr(0, i) + " OK\n";
  want += " Directories created, extracting " + std::string(path) +
          " \nvolpar: error - can't create file, skipping " + path + " ";
  char directory[out_path_size];
  snprintf(directory, sizeof directory, "%s/ddd/", folder.c_str());
  want += " Creating directory: " + folder + "/ddd - missing directory!\n Auto-creating directories for " +
          folder + "/ddd\n";
  for (size_t i = 8; i <= folder.size(); i += 9)
    want += " Creating directory: " + folder.substr(0, i) +
            " \nvolpar: warning - duplicate directory name\nOK\n";
  want += " Directories created, extracting " + folder + "/ddd \nvolpar: error - unable to create directory\n";

  testing::internal::CaptureStdout();
  EXPECT_EQ(open_output_file("t", path), 1);
  make_directory(directory);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  EXPECT_EQ(error_count, 2);
  EXPECT_TRUE(is_directory(folder));
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(folder + "/ddd"));
}

}  // namespace
