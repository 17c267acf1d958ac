// volpar-shrink: packs the linked DOS program into the .EXE that ships.
//
//   volpar-shrink UNPACKER.bin LINKED.exe OUT.exe
//
// LINKED.exe is the program as linked (its image runs at offset 0x100 of
// the PSP's segment and starts there). UNPACKER.bin is the start-up that
// undoes the packing, assembled at 0x100 and ending with its layout table,
// which the assembler fills (see read_layout): the tool takes the addresses
// it patches from there, checks them against the code, and drops the table.
// OUT.exe is an MZ header describing the packed file, of one paragraph whose
// last twelve bytes are the unpacker's first, the unpacker, then the image
// filtered and compressed (see shrink.h). DOS gives the program one
// 64 KB segment, as for the linked program. The tool checks its own output:
// the reference decoder must give back the linked image.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/mz.h"
#include "shrink.h"

using shrink::Bytes;

namespace {

const uint32_t image_base = 0x100;
const uint32_t stack_room = 0x1000;  // kept free below the top of the segment while unpacking

bool read_file(const char* path, Bytes& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

uint16_t word_at(const Bytes& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

void put_word(Bytes& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

int fail(const std::string& why) {
  fprintf(stderr, "volpar-shrink: %s\n", why.c_str());
  return 1;
}

// The unpacker's layout table: words at its end, the last one the table's
// size in bytes, in the order unpack.s writes them.
struct Layout {
  uint32_t image;       // where the image is linked and unpacked
  uint32_t moved_from;  // the start of the part the mover moves up
  uint32_t delta;       // how far up
  uint32_t count_at;    // the immediate word of the mover's count
  uint32_t move_unit;   // the bytes of one count
};
const size_t layout_words = 6;

// Takes the table off the end of unpacker; an empty string, or why the
// table does not describe the code in front of it.
std::string read_layout(Bytes& unpacker, Layout& l) {
  size_t n = unpacker.size();
  if (n < 12 + 2 * layout_words || word_at(unpacker, n - 2) != 2 * layout_words)
    return "the unpacker ends in no layout table of " + std::to_string(layout_words) + " words";
  size_t at = n - 2 * layout_words;
  l = Layout{word_at(unpacker, at), word_at(unpacker, at + 2), word_at(unpacker, at + 4),
             word_at(unpacker, at + 6), word_at(unpacker, at + 8)};
  unpacker.resize(at);
  uint32_t end = (uint32_t)(l.image + at);  // the address after the code
  if (l.image != image_base) return "the unpacker's layout puts the image elsewhere than 0x100";
  if (l.moved_from < l.image || l.moved_from > end || l.count_at < l.image + 1 || l.count_at + 4 > end)
    return "the unpacker's layout points outside its code";
  // The count is the immediate of a mov to CX, followed by the rep movs of
  // the unit the table gives (by double words: a 66 prefix, either side of
  // the rep).
  const uint8_t* mover = &unpacker[l.count_at - l.image];
  bool by_words = mover[2] == 0xF3 && mover[3] == 0xA5;
  bool by_dwords = l.count_at + 5 <= end && mover[4] == 0xA5 &&
                   ((mover[2] == 0x66 && mover[3] == 0xF3) || (mover[2] == 0xF3 && mover[3] == 0x66));
  if (mover[-1] != 0xB9 || !(l.move_unit == 2 ? by_words : l.move_unit == 4 && by_dwords))
    return "the unpacker's mover is not the mov to CX and rep movs its layout describes";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: volpar-shrink UNPACKER.bin LINKED.exe OUT.exe\n");
    return 2;
  }
  Bytes unpacker, linked;
  if (!read_file(argv[1], unpacker)) return fail(std::string("cannot read ") + argv[1]);
  if (!read_file(argv[2], linked)) return fail(std::string("cannot read ") + argv[2]);
  if (unpacker.size() < 18) return fail("the unpacker is too short");
  if (word_at(unpacker, 0) != 0xFFF0 || word_at(unpacker, 4) < image_base + 12 || word_at(unpacker, 6) != 0xFFF0)
    return fail("the unpacker must start with the MZ header's fields from SP on");
  if (linked.size() < 32 || linked[0] != 'M' || linked[1] != 'Z') return fail("the linked program is no MZ file");
  uint32_t header = word_at(linked, 8) * 16u;
  if (word_at(linked, 0x14) != image_base || word_at(linked, 0x16) != 0xFFF0 || header > linked.size())
    return fail("the linked program must start at 0x100 of the PSP's segment");
  Bytes image(linked.begin() + header, linked.end());
  if (image.empty()) return fail("the linked image is empty");

  Layout layout;
  std::string wrong = read_layout(unpacker, layout);
  if (!wrong.empty()) return fail(wrong);
  uint32_t moved_from = layout.moved_from, delta = layout.delta, count_at = layout.count_at,
           unit = layout.move_unit;

  Bytes filtered = image;
  if (!shrink::filter_calls(filtered, image_base)) return fail("the image ends inside a call pattern");
  Bytes packed = shrink::compress(filtered);
  Bytes back;
  if (!shrink::decompress(packed, back, image.size()) || !shrink::unfilter_calls(back, image_base) ||
      back != image)
    return fail("the packed image does not unpack to the linked one");

  uint32_t load = (uint32_t)(unpacker.size() + packed.size());
  // The mover copies [moved_from, moved_from + moved_bytes) up by delta; the
  // image is written from 0x100 upwards and must stay below the moved data.
  uint32_t moved_bytes = (image_base + load - moved_from + unit - 1) / unit * unit;
  unpacker[count_at - image_base] = (uint8_t)(moved_bytes / unit);
  unpacker[count_at - image_base + 1] = (uint8_t)(moved_bytes / unit >> 8);
  if (delta < moved_bytes) return fail("the moved data would overlap its old place");
  if (image_base + image.size() > moved_from + delta) return fail("the image would overwrite the packed data");
  if (moved_from + delta + moved_bytes > 0x10000 - stack_room) return fail("the moved data reaches the stack");

  // The header takes one paragraph; its fields from SP on are the first
  // twelve bytes of the unpacker, which the load module starts with.
  Bytes out;
  uint32_t size = 16 + load;
  put_word(out, 0x5A4D);                          // "MZ"
  put_word(out, mz_last_page(size));              // bytes in the last page, 0 = full
  put_word(out, mz_pages(size));                  // pages, the last one counted
  put_word(out, 0);                               // relocations
  put_word(out, 1);                               // header size in paragraphs
  uint32_t extra = (0x10000 - image_base - ((load + 15) & ~15u)) / 16;
  put_word(out, extra);                           // minimum allocation
  put_word(out, extra);                           // maximum allocation: the same
  put_word(out, 0xFFF0);                          // SS, relative to the load segment
  out.insert(out.end(), unpacker.begin(), unpacker.end());
  out.insert(out.end(), packed.begin(), packed.end());

  FILE* f = fopen(argv[3], "wb");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0)
    return fail(std::string("cannot write ") + argv[3]);
  printf("%s: %zu bytes (image %zu packed to %zu, unpacker %zu, header 16 sharing 12 of them)\n",
         argv[3], out.size(), image.size(), packed.size(), unpacker.size());
  return 0;
}
