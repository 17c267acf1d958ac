// Tar names onto long DOS names: components kept whole, what long names
// cannot hold replaced, and the same guarantees as the 8.3 mapping on any
// name at all (inside the folder, no device, never longer).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tar/tar.h"

namespace {

std::string mapped_long(const std::string& name) {
  char path[out_path_size];
  memset(path, 0x55, sizeof path);
  map_long_name(name.c_str(), path);
  EXPECT_NE(memchr(path, 0, sizeof path), nullptr) << name;
  return path;
}

TEST(LongNameMap, Examples) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"installation-guide.txt", "installation-guide.txt"},
      {"read me.txt", "read me.txt"},
      {"My Documents/Annual Report 2023.final.doc", "My Documents/Annual Report 2023.final.doc"},
      {"archive.tar.gz", "archive.tar.gz"},
      {".profile", ".profile"},
      {"a,b+c=d;e[f]g", "a,b+c=d;e[f]g"},  // taken by long names
      {"x\\y:z*?\"<>|w", "x_y_z______w"},
      {"tab\there\x01\x1F\x7F", "tab_here___"},
      // Trailing dots and blanks, which DOS would drop.
      {"name.", "name_"},
      {"name. .", "name___"},
      {"dir. /file ", "dir__/file_"},
      {" leading blank", " leading blank"},
      // Components of dots only, empty ones, leading separators.
      {"./x", "./x"},
      {"../x", "./x"},
      {"../../etc/passwd", "././etc/passwd"},
      {"a/../b", "a/./b"},
      {"dir/", "dir/"},
      {"dir/.", "dir/"},
      {"dir/..", "dir/"},
      {".", ""},
      {"..", ""},
      {"./", "./"},
      {"a//b///c", "a/b/c"},
      {"///abs/path", "abs/path"},
      {"c:/x", "c_/x"},
      {"", ""},
      // Device names: the base part before the first dot, blanks at its end
      // passed over, in any component and case.
      {"con", "_on"},
      {"CON.txt", "_ON.txt"},
      {"nul.tar.gz", "_ul.tar.gz"},
      {"con .txt", "_on .txt"},
      {"dir/aux/lpt1.doc", "dir/_ux/_pt1.doc"},
      {"Clock$", "_lock$"},
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      {".con", ".con"},
      {"con..txt", "_on..txt"},
      // A first byte 0xE5 (a deleted entry) and UTF-8 letters folded.
      {"\xE5tat", "_tat"},
      {"caf\xC3\xA9 cr\xC3\xA8me.txt", "cafe creme.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xF0\x9F\x98\x80 smile.txt", "___/_ smile.txt"},
      {"caf\xE9.txt", "caf\xE9.txt"},  // a code page's letter stays
      {"\xC3\x80ux", "_ux"},            // a device name once folded
  };
  for (const auto& c : cases) EXPECT_EQ(mapped_long(c.name), c.path) << c.name;
}

TEST(LongNameMap, LongestNameStaysWhole) {
  // 256 characters in one component and in many.
  std::string one(256, 'n');
  EXPECT_EQ(mapped_long(one), one);
  std::string many;
  for (int i = 0; i < 20; i++) many += "Folder " + std::string(1, (char)('A' + i)) + " x/";
  many += std::string(256 - many.size(), 'z');
  ASSERT_EQ(many.size(), 256u);
  EXPECT_EQ(mapped_long(many), many);
}

bool refused(unsigned char c) { return c < 0x20 || c == 0x7F || strchr("\\:*?\"<>|", c) != nullptr; }

// No leading "/", no empty or ".." component, no refused byte, no device
// name, no trailing dot or blank, never longer than the name.
void expect_inside(const std::string& name, const std::string& path) {
  SCOPED_TRACE("name: " + name + "  path: " + path);
  EXPECT_LE(path.size(), name.size());
  if (path.empty()) return;
  EXPECT_NE(path[0], '/');
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string component = path.substr(start, end == std::string::npos ? end : end - start);
    bool last = end == std::string::npos;
    if (component.empty()) {
      EXPECT_TRUE(last);  // only after a final "/"
      break;
    }
    if (component != ".") {
      EXPECT_NE(component.back(), '.');
      EXPECT_NE(component.back(), ' ');
      EXPECT_NE((unsigned char)component[0], 0xE5);
    }
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& ch : base) ch = (char)toupper((unsigned char)ch);
    bool numbered = base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                    base[3] >= '1' && base[3] <= '9';
    EXPECT_FALSE(numbered || base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
                 base == "CLOCK$");
    for (char ch : component) EXPECT_FALSE(refused((unsigned char)ch)) << (int)(unsigned char)ch;
    if (last) break;
    start = end + 1;
  }
  EXPECT_EQ(mapped_long(name), path);
}

TEST(LongNameMap, AnyNameStaysInside) {
  const char alphabet[] = "/./.\\:. a/.bC,+=.. nNuUlLaAuUxXcCoO1$*?|\"\xE5\xC3\x80\xA9\xBF\xF0\x9F";
  std::mt19937 random(20270104);
  for (int round = 0; round < 200000; round++) {
    size_t length = random() % 257;
    std::string name;
    for (size_t i = 0; i < length; i++) {
      uint32_t pick = random() % 64;
      name += pick < sizeof alphabet - 1 ? alphabet[pick] : (char)(1 + random() % 255);
    }
    expect_inside(name, mapped_long(name));
    if (HasFailure()) break;
  }
}

}  // namespace
