// Tar names onto DOS paths: the worked examples, the device names, the
// longest name, and the guarantees on any name at all.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tar/tar.h"

namespace {

std::string mapped(const std::string& name) {
  char path[out_path_size];
  memset(path, 0x55, sizeof path);
  map_tar_name(name.c_str(), path);
  EXPECT_NE(memchr(path, 0, sizeof path), nullptr) << name;
  return path;
}

TEST(NameMap, WorkedExamples) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"readme.txt", "readme.txt"},
      {"longfilename.txt", "longfile.txt"},
      {"abcdefghij.k", "abcdefgh.k"},
      {"abcdefghi.jklm", "abcdefgh.jkl"},
      {"archive.tar.gz", "archive.tar"},
      {"name.with.many.dots.txt", "name.wit"},
      {"verylongdirname/anotherlongname.html", "verylong/anotherl.htm"},
      {"abc.d./x", "abc.d/x"},
      {".profile", "profile"},
      {"src/lib/.hidden.rc", "src/lib/hidden.rc"},
      {".x.y.z", "x.y"},
      {"a..b", "a.b"},
      {"a...b", "a..b"},
      {"a.", "a."},
      {"a..", "a."},
      {"./x", "./x"},
      {"../x", "./x"},
      {".../x", "./x"},
      {"..../x", "./x"},
      {"dir/", "dir/"},
      {"dir/.", "dir/"},
      {".", ""},
      {"x,y+z=w\\v", "x_y_z_w_"},
      {"/abs/path", "abs/path"},
      {"c:/x", "c_/x"},
      {"a//b", "a//b"},
      // More edges of the same rules.
      {"./", "./"},
      {"abcdefgh.ijk", "abcdefgh.ijk"},
      {"abcdefghi.ijk", "abcdefgh.ijk"},
      {"../../etc/passwd", "././etc/passwd"},
      {"../../../../x", "././././x"},
      {"a/../../b", "a/././b"},
      {"///x", "x"},
      {"..", "."},
      {"...", "."},
      {"C:\\AUTOEXEC.BAT", "C__AUTOE.BAT"},
      {"UPPER.Case", "UPPER.Cas"},
      // Device names, whatever the case and extension, in any component.
      {"aux.c", "_ux.c"},
      {"con", "_on"},
      {"CON.txt", "_ON.txt"},
      {"Prn.x.y", "_rn.x"},
      {"nul.tar.gz", "_ul.tar"},
      {"clock$", "_lock$"},
      {"Clock$.sys", "_lock$.sys"},
      {"com1", "_om1"},
      {"LPT9.doc", "_PT9.doc"},
      {"aux/readme", "_ux/readme"},
      {"dir/con/nul.txt", "dir/_on/_ul.txt"},
      {".con", "_on"},
      {"aux .c", "_ux .c"},
      // Not devices.
      {"com0", "com0"},
      {"com10", "com10"},
      {"com", "com"},
      {"auxiliary.c", "auxiliar.c"},
      {"lpt", "lpt"},
      {"xcon", "xcon"},
      {"clock", "clock"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.name), c.path) << c.name;
}

// The bytes DOS does not take in a file name.
bool is_forbidden(unsigned char c) {
  return c < 0x20 || c == 0x7F || (c != 0 && strchr(",+\\=:\"*;<>?[]|", c) != nullptr);
}

TEST(NameMap, EveryByteInTheMiddleOfAName) {
  // Each byte but the separator and the dot, between two letters of a base
  // part and of an extension: the forbidden ones become "_", every other
  // byte (those from 0x80 up included) stays as it is.
  for (int b = 1; b < 256; b++) {
    if (b == '/' || b == '.') continue;
    std::string c(1, (char)b);
    std::string want = is_forbidden((unsigned char)b) ? "_" : c;
    EXPECT_EQ(mapped("d" + c + "r/x" + c + "y.t" + c + "t"), "d" + want + "r/x" + want + "y.t" + want + "t")
        << "byte " << b;
  }
}

TEST(NameMap, FirstByteE5) {
  // 0xE5 as the first byte of a FAT name marks a deleted entry; anywhere
  // else it is an ordinary byte.
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"\xE5.txt", "_.txt"},
      {"\xE5\xE5", "_\xE5"},
      {"dir/\xE5tat/f", "dir/_tat/f"},
      {".\xE5x", "_x"},
      {"a\xE5", "a\xE5"},
      {"a.\xE5", "a.\xE5"},
      {"\xE4.txt", "\xE4.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped(c.name), c.path) << c.name;
}

TEST(NameMap, HundredCharactersStayWhole) {
  // Eleven components of eight letters and a last letter: nothing to cut.
  std::string name;
  for (int i = 0; i < 11; i++) name += std::string(8, (char)('a' + i)) + "/";
  name += "z";
  ASSERT_EQ(name.size(), 100u);
  EXPECT_EQ(mapped(name), name);
}

// No leading "/", no ".." component, no drive or backslash, no device name,
// never longer than the name, the same path every time.
void expect_inside(const std::string& name, const std::string& path) {
  SCOPED_TRACE("name: " + name + "  path: " + path);
  EXPECT_LE(path.size(), name.size());
  EXPECT_NE(path[0], '/');
  EXPECT_EQ(path.find(':'), std::string::npos);
  EXPECT_EQ(path.find('\\'), std::string::npos);
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string component = path.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_NE(component, "..");
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& ch : base) ch = (char)toupper((unsigned char)ch);
    bool numbered = base.size() == 4 && (base.compare(0, 3, "COM") == 0 ||
                                         base.compare(0, 3, "LPT") == 0) &&
                    base[3] >= '1' && base[3] <= '9';
    EXPECT_FALSE(numbered || base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
                 base == "CLOCK$");
    EXPECT_LE(component.size(), 12u);  // 8.3 at most
    for (char ch : component) EXPECT_FALSE(is_forbidden((unsigned char)ch)) << (int)(unsigned char)ch;
    if (!component.empty()) {
      EXPECT_NE((unsigned char)component[0], 0xE5);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(mapped(name), path);
}

TEST(NameMap, AnyNameStaysInside) {
  // Names made of the characters that matter most to the rules, and a few
  // others, of every length up to 100.
  const char alphabet[] = "/./.\\:.a/.bC,+=.. nNuUlLaAuUxXcCoO1$*?\xE5";
  std::mt19937 random(20240601);
  for (int round = 0; round < 200000; round++) {
    size_t length = random() % 101;
    std::string name;
    for (size_t i = 0; i < length; i++) {
      uint32_t pick = random() % 64;
      name += pick < sizeof alphabet - 1 ? alphabet[pick] : (char)(1 + random() % 255);
    }
    expect_inside(name, mapped(name));
    if (HasFailure()) break;
  }
}

}  // namespace
