// Tar names onto DOS paths: the worked examples, the device names, UTF-8
// characters, the longest names, and the guarantees on any name at all.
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
      // DOS drops a final dot, and takes no name that starts with one.
      {"a.", "a"},
      {"a..", "a"},
      {"d./f", "d/f"},
      {"abc.x./y.", "abc.x/y"},
      {"..data", "_data"},
      {"...x", "_.x"},
      {"lpt1.", "_pt1"},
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
      {"a//b", "a/b"},
      {"d//", "d/"},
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
      {"aux .c", "aux_.c"},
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

// The bytes DOS does not take in a file name, and the space.
bool is_forbidden(unsigned char c) {
  return c <= 0x20 || c == 0x7F || strchr(",+\\=:\"*;<>?[]|", c) != nullptr;
}

TEST(NameMap, EveryByteInTheMiddleOfAName) {
  // Each byte but the separator and the dot, between two letters of a base
  // part and of an extension: the forbidden ones become "_", every other
  // byte (those from 0x80 up included, none of them well-formed UTF-8 by
  // itself) stays as it is.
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

TEST(NameMap, Utf8Characters) {
  // A well-formed sequence of 2 to 4 bytes is one character, which counts
  // as one position; any byte that starts none stays as it is.
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"caf\xC3\xA9.txt", "cafe.txt"},                     // e acute
      {"\xC3\x84rger", "Arger"},                             // A diaeresis
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "_odz"},                   // L stroke has no decomposition
      {"Stra\xC3\x9F" "e", "Stra_e"},                         // sharp s neither
      {"\xC3\xBF\xC5\xB8\xC4\xB0\xC4\xB1", "yYI_"},               // the table's odd corners
      {"\xC3\x97\xC3\xB7", "__"},                            // signs, not letters
      {"\xC2\xA0\xC2\xBF", "__"},                            // below U+00C0
      {"\xC6\x80", "_"},                                     // past U+017F
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE2\x82\xAC.txt", "__/_.txt"},  // 3 bytes
      {"\xF0\x9F\x98\x80x", "_x"},                           // 4 bytes
      {"\xF4\x8F\xBF\xBF", "_"},                             // U+10FFFF
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", "___"},          // U+0800, U+D7FF, U+E000
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "eeeeeeee.eee"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       "________"},
      {".\xC3\xA9t\xC3\xA9", "ete"},     // the character after a leading dot
      {"a..\xC3\xA9", "a.e"},              // and after the extension's dot
      {"\xC3\x80ux.c", "_ux.c"},           // a device name once mapped
      {"\xE5\x85\x89", "_"},              // a lead byte 0xE5 is no deleted entry
      // Not well-formed: every byte stays.
      {"\xC0\xAFx\xC1\xBF", "\xC0\xAFx\xC1\xBF"},                  // overlong in 2 bytes
      {"\xE0\x80\xAF\xE0\x9F\xBF", "\xE0\x80\xAF\xE0\x9F\xBF"},  // in 3
      {"\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF", "\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF"},  // in 4
      {"\xED\xA0\x80\xED\xBF\xBF", "\xED\xA0\x80\xED\xBF\xBF"},  // surrogates
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},                    // past U+10FFFF
      {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},
      {"a\xC3", "a\xC3"},                  // cut at the end of the name
      {"a\xE2\x82", "a\xE2\x82"},
      {"a\xF0\x9F\x98", "a\xF0\x9F\x98"},
      {"\xC3\xA9\xC3", "e\xC3"},
      {"\xC3x\xE2\x82y/z", "\xC3x\xE2\x82y/z"},   // cut by another byte
      {"\xE2\x82/x", "\xE2\x82/x"},                  // or by the separator
      {"\x80x\xBF", "\x80x\xBF"},                   // lone continuation bytes
      {"caf\xE9.txt", "caf\xE9.txt"},                // a Latin-1 letter
      // A space becomes "_".
      {"my file.txt", "my_file.txt"},
      {" x/y z. a", "_x/y_z._a"},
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

TEST(NameMap, LongestNameStaysWhole) {
  // 256 characters, the longest name a tar entry gives: 28 components of
  // eight letters and a last one of four.
  std::string name;
  for (int i = 0; i < 28; i++) name += std::string(8, (char)('a' + i % 26)) + "/";
  name += "last";
  ASSERT_EQ(name.size(), 256u);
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
  // Names made of the characters that matter most to the rules, UTF-8
  // lead and continuation bytes among them, and a few others, of every
  // length up to 256.
  const char alphabet[] = "/./.\\:.a/.bC,+=.. nNuUlLaAuUxXcCoO1$*?\xE5\xC3\x80\xA9\xBF\xF0\x9F";
  std::mt19937 random(20240601);
  for (int round = 0; round < 200000; round++) {
    size_t length = random() % 257;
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
