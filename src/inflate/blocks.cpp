// Fixed-code and dynamic-code blocks: their code lengths, their tables and
// the symbol loop that turns literal/length and distance codes into window
// output.
#include "../common/deflate_tables.h"
#include "../common/stream.h"
#include "inflate_internal.h"
// The build's bit input, window copy and fast loop (chosen by its include
// path: src/inflate/host, compact or dos).
#include "decoder_build.h"


uint16_t length_base[31];
uint16_t length_extra[31];
uint16_t distance_base[30];
uint16_t distance_extra[30];

// The bases and extra bits by the rule of the format's tables. Codes 286
// and 287 get 99, so that their table entries are invalid.
void build_base_tables(void) {
  fill_deflate_bases<4>(length_base, length_extra, deflate_length_codes - 1, 3);
  length_base[28] = deflate_longest_match;
  length_extra[28] = 0;
  length_base[29] = length_base[30] = 0;
  length_extra[29] = length_extra[30] = 99;
  fill_deflate_bases<2>(distance_base, distance_extra, deflate_distance_codes, 1);
}

namespace {

// The code lengths of a block: literal/length lengths, then distance lengths.
uint16_t code_lengths[288 + 30];

// The fixed code: literal/length lengths 8, 9, 7, 8 up to symbols 143, 255,
// 279, 287, then the 30 distance lengths 5.
constexpr uint16_t fixed_run_end[5] = {144, 256, 280, 288, 288 + 30};
constexpr uint8_t fixed_run_length[5] = {8, 9, 7, 8, 5};

constexpr bool fixed_runs_give_fixed_code() {
  unsigned s = 0;
  for (unsigned run = 0; run < 4; run++)
    for (; s < fixed_run_end[run]; s++)
      if (fixed_run_length[run] != deflate_fixed_literal_length(s)) return false;
  return s == deflate_fixed_literal_codes && fixed_run_end[4] == s + deflate_fixed_distance_codes &&
         fixed_run_length[4] == deflate_fixed_distance_length;
}
static_assert(fixed_runs_give_fixed_code(), "the runs make the fixed code");

const uint16_t invalid_pair_lengths[2] = {1, 1};

const uint8_t repeat_extra[3] = {2, 3, 7};
const uint8_t repeat_base[3] = {3, 3, 11};

// Follows a code through the table to the entry that ends it; a link is
// consumed here, the final entry's bits are left to the caller. The bits of
// the longest code are taken in first: a sub-table's index needs no refill.
template <typename Input>
VOLPAR_INLINE decode_entry look_up(Input& in, const decode_entry* table, uint32_t width) {
  need_bits(in, 15);
  decode_entry entry = read_entry(table, low_bits(in, width));
  while (entry.op > op_link && entry.op != op_invalid) {
    drop_bits(in, entry.bits);
    entry = read_entry(table, entry.value + low_bits(in, (uint32_t)entry.op - op_link));
  }
  return entry;
}

// ---- Tables of a block ---------------------------------------------------------------

// Builds both tables from code_lengths, runs the symbol loop, releases the
// tables. distance_accepted: the highest table result the distance code may
// have (table_incomplete lets the fixed code's two spare codes through). A
// distance code may also be one code of one bit, the other one unused, or
// no code at all (the block is all literals), whatever the number of its
// lengths; any other incomplete one is bad code lengths.
inflate_result decode_with_codes(uint16_t literal_count, uint16_t distance_count, uint16_t literal_bits,
                                 uint16_t distance_bits, table_result distance_accepted) {
  // A table that was not built stays null, which releasing ignores.
  decode_entry* literal_table = 0;
  decode_entry* distance_table = 0;
  table_result built = build_decode_table(code_lengths, literal_count, 257, length_base, length_extra,
                                          &literal_table, &literal_bits, literal_table_capacity());
  inflate_result result = block_result(built);
  if (built == table_complete) {
    built = build_decode_table(code_lengths + literal_count, distance_count, 0, distance_base,
                               distance_extra, &distance_table, &distance_bits, distance_table_most);
    if (distance_bits == 0) {
      // No distance code (all its lengths zero): a table of two invalid
      // codes (a pair of 1-bit codes of the invalid length codes 286 and
      // 287), so that any match in the block is bad data.
      distance_bits = 1;
      built = build_decode_table(invalid_pair_lengths, 2, 0, length_base + 29, length_extra + 29,
                                 &distance_table, &distance_bits, distance_table_most);
    }
    // A table one bit wide is incomplete only as a single 1-bit code; any
    // other incomplete distance code of a dynamic block has bad lengths.
    if (distance_bits == 1) distance_accepted = table_incomplete;
    result = block_result(built);
    if (built > distance_accepted && built == table_incomplete) result = inflate_bad_lengths;
    if (built <= distance_accepted)
      result = decode_symbols(literal_table, distance_table, literal_bits, distance_bits);
  }
  free_decode_table(distance_table);
  free_decode_table(literal_table);
  return result;
}

// Copies a match of length bytes from distance back, in pieces that end at
// the window's end on either side; returns the new window position.
VOLPAR_INLINE uint32_t copy_match(symbol_input& in, uint32_t position, uint32_t distance,
                                  uint32_t length) {
  uint32_t source = (position - distance) & (window_size - 1);
  do {
    uint32_t piece = window_size - (source > position ? source : position);
    if (piece > length) piece = length;
    length -= piece;
    copy_piece(window + position, window + source, piece);
    position += piece;
    source = (source + piece) & (window_size - 1);
    if (position == window_size) {
      sync_stream(in);
      flush_window();
      position = 0;
    }
  } while (length != 0);
  return position;
}

}  // namespace

inflate_result decode_symbols(const decode_entry* literal_table, const decode_entry* distance_table,
                       uint16_t literal_bits, uint16_t distance_bits) {
  symbol_input in;
  load_input(in);
  uint32_t position = window_pos;
  inflate_result result = inflate_bad_data;
  // One lookup serves both codes: a distance code follows a length, else a
  // literal/length code comes next.
  uint32_t length = 0;
  const decode_entry* table = literal_table;
  uint32_t width = literal_bits;
  set_up_fast_loop(literal_table, distance_table, literal_bits, distance_bits);
  for (;;) {
    // The fast loop first, for as far as it goes; what stopped it (or the
    // code after the end of input) goes through the loop below, one code.
    if (fast_loop_present && length == 0 && missing_bytes == 0) {
      length = decode_fast(&position);
      if ((int32_t)length < 0) break;
      if (position == window_size) {
        flush_window();
        position = 0;
        continue;
      }
      if (length != 0) {
        table = distance_table;
        width = distance_bits;
      } else if (bit_count < 16 && archive_end - archive_next < 2) {
        // Stopped for want of input at a code's start: the stream's refill
        // brings the next bytes, and the fast loop goes on.
        need_bits(in, 16);
        continue;
      }
    }
    decode_entry entry = look_up(in, table, width);
    drop_bits(in, entry.bits);
    // A consumed bit past the end of input stays consumed (later refills
    // add only missing zeros), so one check before each output will do.
    if (VOLPAR_UNLIKELY(overrun(in))) break;
    if (length == 0) {
      if (VOLPAR_LIKELY(entry.op == op_literal)) {
        put_window_byte(window + position, (uint8_t)entry.value);
        if (VOLPAR_UNLIKELY(++position == window_size)) {
          sync_stream(in);
          flush_window();
          position = 0;
        }
        continue;
      }
      if (entry.op == op_end_of_block) {
        result = inflate_ok;
        break;
      }
    }
    // A length or a distance: its base and extra bits.
    if (entry.op == op_invalid) break;
    uint32_t value = entry.value + take(in, entry.op);
    if (length == 0) {
      length = value;
      table = distance_table;
      width = distance_bits;
      continue;
    }
    if (VOLPAR_UNLIKELY(overrun(in))) break;
    // A source below the match floor goes round to the window's older
    // part, which must hold it above the wrap floor.
    if (VOLPAR_UNLIKELY(value > position - match_floor) && position + window_size - value < wrap_floor)
      break;
    position = copy_match(in, position, value, length);
    length = 0;
    table = literal_table;
    width = literal_bits;
  }
  store_input(in);
  window_pos = (uint16_t)position;
  return result;
}


inflate_result decode_fixed_block(void) {
  unsigned s = 0;
  for (unsigned run = 0; run < 5; run++)
    for (; s < fixed_run_end[run]; s++) code_lengths[s] = fixed_run_length[run];
  return decode_with_codes(288, 30, 7, 5, table_incomplete);
}

inflate_result decode_dynamic_block(void) {
  uint16_t header = take_bits(14);
  uint16_t literal_count = (uint16_t)((header & 31) + 257);
  uint16_t distance_count = (uint16_t)((header >> 5 & 31) + 1);
  uint16_t length_count = (uint16_t)((header >> 10) + 4);
  if (literal_count > 286 || distance_count > 30) return inflate_bad_data;

  for (unsigned i = 0; i < 19; i++)
    code_lengths[deflate_code_length_order[i]] = i < length_count ? take_bits(3) : 0;
  if (input_overrun()) return inflate_bad_data;
  decode_entry* length_table;
  uint16_t length_bits = length_lookup_bits;
  table_result built = build_decode_table(code_lengths, 19, 19, 0, 0, &length_table, &length_bits, length_table_most);
  if (built != table_complete) {
    if (built == table_incomplete) free_decode_table(length_table);
    return block_result(built);
  }

  // A complete code of at most 7 bits in a table as wide as its longest
  // code: one lookup always ends at a symbol.
  unsigned total = literal_count + distance_count;
  unsigned filled = 0;
  uint16_t previous = 0;
  header_input in;
  load_input(in);
  while (filled < total) {
    need_bits(in, 15);
    decode_entry entry = read_entry(length_table, low_bits(in, length_bits));
    drop_bits(in, entry.bits);
    uint16_t symbol = entry.value;
    if (symbol < 16) {
      code_lengths[filled++] = previous = symbol;
      continue;
    }
    // 16: the previous length 3..6 times; 17: zero 3..10 times; 18: zero
    // 11..138 times.
    unsigned repeat = take(in, repeat_extra[symbol - 16]) + repeat_base[symbol - 16];
    if (symbol != 16) previous = 0;
    if (filled + repeat > total) break;
    while (repeat-- != 0) code_lengths[filled++] = previous;
  }
  store_input(in);
  free_decode_table(length_table);
  if (filled < total || input_overrun()) return inflate_bad_data;
  return decode_with_codes(literal_count, distance_count, literal_table_width(), distance_lookup_bits,
                           table_complete);
}
