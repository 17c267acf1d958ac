#include "reference_inflate.h"

#include "common/deflate_tables.h"
#include "inflate/inflate.h"

namespace {

struct failure {
  int result;
};

struct huffman {
  uint16_t count[16];    // codes of each length
  uint16_t symbol[288];  // symbols in canonical order
};

// 0 complete, above 0 incomplete, below 0 over-subscribed.
int build(huffman& h, const uint16_t* lengths, int n) {
  for (int len = 0; len < 16; len++) h.count[len] = 0;
  for (int s = 0; s < n; s++) h.count[lengths[s]]++;
  uint16_t offset[16];
  offset[1] = 0;
  for (int len = 1; len < 15; len++) offset[len + 1] = (uint16_t)(offset[len] + h.count[len]);
  for (int s = 0; s < n; s++)
    if (lengths[s] != 0) h.symbol[offset[lengths[s]]++] = (uint16_t)s;
  int left = 1;
  for (int len = 1; len < 16; len++) {
    left = 2 * left - h.count[len];
    if (left < 0) return left;
  }
  return left;
}

int used_symbols(const huffman& h) {
  int n = 0;
  for (int len = 1; len < 16; len++) n += h.count[len];
  return n;
}

struct decoder {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t bit_buffer = 0;
  int bit_count = 0;
  reference_inflation* out;
  bool limited_history = false;
  // The output so far (output.size() is only the room for it).
  std::vector<uint8_t> output;
  size_t length = 0;

  void put(uint8_t byte) {
    if (length == output.size()) output.resize(output.size() * 2 + 65536);
    output[length++] = byte;
  }

  uint32_t bits(int n) {
    while (bit_count < n) {
      if (pos == size) throw failure{inflate_bad_data};
      bit_buffer |= (uint32_t)data[pos++] << bit_count;
      bit_count += 8;
    }
    uint32_t value = bit_buffer & ((1u << n) - 1);
    bit_buffer >>= n;
    bit_count -= n;
    return value;
  }

  int decode(const huffman& h) {
    if (used_symbols(h) == 0) throw failure{inflate_bad_data};  // a block without distance codes
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
      code |= (int)bits(1);
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw failure{inflate_bad_data};  // a code the incomplete set leaves unused
  }

  void stored() {
    bit_buffer = 0;
    bit_count = 0;
    if (size - pos < 4) throw failure{inflate_bad_data};
    uint32_t length = data[pos] | (uint32_t)data[pos + 1] << 8;
    uint32_t check = data[pos + 2] | (uint32_t)data[pos + 3] << 8;
    pos += 4;
    if ((length ^ 0xFFFF) != check) throw failure{inflate_bad_data};
    while (length-- != 0) {
      if (pos == size) throw failure{inflate_bad_data};
      put(data[pos++]);
    }
  }

  void codes(const huffman& literals, const huffman& distances) {
    for (;;) {
      int symbol = decode(literals);
      if (symbol < 256) {
        put((uint8_t)symbol);
        continue;
      }
      if (symbol == 256) return;
      symbol -= 257;
      if (symbol >= deflate_length_codes) throw failure{inflate_bad_data};
      uint32_t copy = deflate_length_base[symbol] + bits(deflate_length_extra[symbol]);
      int d = decode(distances);
      if (d >= deflate_distance_codes) throw failure{inflate_bad_data};
      uint32_t distance = deflate_distance_base[d] + bits(deflate_distance_extra[d]);
      for (; copy != 0; copy--) {
        if (distance > length) {
          out->reaches_before_start = true;
          if (limited_history) throw failure{inflate_bad_data};
          put(0);
        } else {
          put(output[length - distance]);
        }
      }
    }
  }

  void fixed() {
    uint16_t lengths[288 + 30];
    for (unsigned s = 0; s < 288; s++) lengths[s] = deflate_fixed_literal_length(s);
    for (unsigned s = 288; s < 288 + 30; s++) lengths[s] = deflate_fixed_distance_length;
    huffman literals, distances;
    build(literals, lengths, 288);
    build(distances, lengths + 288, 30);
    codes(literals, distances);
  }

  // An incomplete code of one symbol of length 1, which zlib takes.
  static bool lone_one_bit(const huffman& h) { return used_symbols(h) == 1 && h.count[1] == 1; }

  void dynamic() {
    int literal_count = (int)bits(5) + 257;
    int distance_count = (int)bits(5) + 1;
    int length_count = (int)bits(4) + 4;
    if (literal_count > 286 || distance_count > 30) throw failure{inflate_bad_data};
    uint16_t lengths[288 + 30] = {0};
    for (int i = 0; i < length_count; i++) lengths[deflate_code_length_order[i]] = (uint16_t)bits(3);
    huffman length_code;
    int left = build(length_code, lengths, 19);
    if (left < 0 || used_symbols(length_code) == 0) throw failure{inflate_bad_lengths};
    if (left > 0) throw failure{inflate_bad_data};

    int total = literal_count + distance_count;
    int filled = 0;
    uint16_t previous = 0;
    while (filled < total) {
      int symbol = decode(length_code);
      if (symbol < 16) {
        lengths[filled++] = previous = (uint16_t)symbol;
        continue;
      }
      int repeat;
      if (symbol == 16) {
        if (filled == 0) out->repeat_before_length = true;
        repeat = 3 + (int)bits(2);
      } else {
        previous = 0;
        repeat = symbol == 17 ? 3 + (int)bits(3) : 11 + (int)bits(7);
      }
      if (filled + repeat > total) throw failure{inflate_bad_data};
      while (repeat-- != 0) lengths[filled++] = previous;
    }

    huffman literals, distances;
    left = build(literals, lengths, literal_count);
    if (left > 0 && lone_one_bit(literals)) out->zlib_takes_code = true;
    if (left < 0 || used_symbols(literals) == 0) throw failure{inflate_bad_lengths};
    if (left > 0) throw failure{inflate_bad_data};
    left = build(distances, lengths + literal_count, distance_count);
    // No distance code at all is taken (any match in the block then fails
    // to decode its distance), and so is one 1-bit code, whatever HDIST;
    // any other incomplete distance code has bad lengths.
    if (left < 0) throw failure{inflate_bad_lengths};
    if (left > 0 && used_symbols(distances) != 0 && !lone_one_bit(distances)) throw failure{inflate_bad_lengths};
    codes(literals, distances);
  }

  void run() {
    int last;
    do {
      last = (int)bits(1);
      switch (bits(2)) {
        case 0: stored(); break;
        case 1: fixed(); break;
        case 2: dynamic(); break;
        default: throw failure{inflate_bad_block_type};
      }
    } while (!last);
  }
};

}  // namespace

void reference_inflate(const uint8_t* data, size_t size, reference_inflation* out, bool limited_history) {
  *out = reference_inflation();
  decoder d;
  d.data = data;
  d.size = size;
  d.out = out;
  d.limited_history = limited_history;
  try {
    d.run();
    out->result = inflate_ok;
    out->consumed = d.pos;
  } catch (failure f) {
    out->result = f.result;
  }
  out->output.assign(d.output.data(), d.output.data() + d.length);
}
