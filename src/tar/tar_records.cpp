// The metadata records before an entry: pax extended headers (records
// "LEN key=value\n", read as a stream so that they may span chunks and be
// of any length, keeping only the values the extraction uses) and the long
// name and long link name records. What they say is kept in pending for the
// next entry.
#include "../common/text.h"
#include "../platform/platform.h"
#include "tar.h"
#include "tar_internal.h"

namespace {

// The text value being read: its buffer (null while none is kept), its
// length, the source it counts as and where that source is recorded.
char* text_out;
uint16_t text_length;
uint8_t text_rank;
uint8_t* text_source;

// Starts a text value for the entry's name or (link set) its link name; a
// value from a lower-ranking source than the one the buffer holds is not
// kept. Until the value is complete the buffer counts as holding the
// header's own field.
void begin_text(uint8_t link, uint8_t rank) {
  uint8_t* source = &pending.name_source + link;
  static_assert(__builtin_offsetof(entry_overrides, link_source) ==
                    __builtin_offsetof(entry_overrides, name_source) + 1,
                "the link name's source follows the name's");
  text_out = 0;
  if (rank < *source) return;
  text_out = link ? link_or_map.text : entry_name;
  text_length = 0;
  text_rank = rank;
  text_source = source;
  *source = from_header;
  if (!link) pending.name_too_long = 0;
}

void add_text(uint8_t c) {
  if (text_out == 0) return;
  if (text_length < name_capacity - 1)
    text_out[text_length++] = (char)c;
  else if (text_out == entry_name)
    pending.name_too_long = 1;
}

void end_text(void) {
  if (text_out == 0) return;
  text_out[text_length] = 0;
  *text_source = text_rank;
  text_out = 0;
}

// The pax record reader: the length, the key, the value; once a record
// proves malformed, the rest of the header is passed over.
enum : uint8_t { pax_length, pax_key, pax_value, pax_stopped };
uint8_t pax_state;
// In pax_length the length read so far; after it the bytes of the record
// still to come, its final "\n" included.
uint32_t pax_left;
uint8_t length_bytes;
// The key's first bytes, one more than the longest key used has, and its
// length, up to that: the keys used are compared byte for byte, and any
// other key is passed over whatever its length.
enum { longest_key = 19 };
char key_text[longest_key + 1];
uint32_t key_length;

// The values used, by key.
enum : uint8_t {
  value_path, value_linkpath, value_sparse_name, value_size, value_mtime, value_real_size,
  value_sparse_size, value_major, value_map, value_offset, value_numbytes, value_ignored,
  value_setting  // one of the installer's settings, in a global header
};
// Their keys in that order, each after the one before it and its NUL.
const char pax_keys[] =
    "path\0linkpath\0GNU.sparse.name\0size\0mtime\0GNU.sparse.realsize\0GNU.sparse.size\0"
    "GNU.sparse.major\0GNU.sparse.map\0GNU.sparse.offset\0GNU.sparse.numbytes";
static_assert(sizeof "GNU.sparse.realsize" - 1 == longest_key, "the longest key fits");
uint8_t value_kind;

void begin_value(void) {
  clear_number();
  uint8_t kind = value_ignored;
  if (key_length <= longest_key) {
    key_text[key_length] = 0;
    if (entry_kind == kind_global) {
      // Nothing but the settings is taken from a global header; pax_left
      // counts the value and its line end.
      if (begin_setting(key_text, pax_left - 1)) kind = value_setting;
    } else {
      const char* key = pax_keys;
      for (kind = 0; kind < value_ignored && !same_text(key, key_text); kind++)
        while (*key++ != 0) {
        }
    }
  }
  value_kind = kind;
  if (kind <= value_sparse_name)
    begin_text(kind == value_linkpath, kind == value_sparse_name ? from_sparse_name : from_pax);
}

void add_value_byte(uint8_t c) {
  uint8_t kind = value_kind;
  if (kind <= value_sparse_name) {
    add_text(c);
  } else if (kind == value_setting) {
    add_setting_byte(c);
  } else if (kind == value_map && c == ',') {
    add_map_number();
    clear_number();
  } else {
    add_number_byte(c);
  }
}

void end_value(void) {
  tar_unsigned value = number_value;
  uint8_t kind = value_kind;
  if (kind <= value_sparse_name) {
    end_text();
  } else if (kind == value_setting) {
    end_setting();
  } else if (kind == value_size) {
    pending.size = value;
    pending.has_size = 1;
  } else if (kind == value_mtime) {
    pending.mtime = number_flags & number_negative ? -1 : (int64_t)value;
    pending.has_mtime = 1;
  } else if (kind <= value_sparse_size) {
    pending.real_size = value;
  } else if (kind == value_major) {
    if (value == 1) pending.sparse_kind = sparse_map_in_data;
  } else if (kind <= value_numbytes) {
    add_map_number();
    if (pending.sparse_kind == not_sparse) pending.sparse_kind = sparse_map_known;
  }
}

void read_pax_byte(uint8_t c) {
  if (pax_state == pax_length) {
    length_bytes++;
    if ((uint8_t)(c - '0') < 10 && pax_left < 0x1000000) {
      pax_left = pax_left * 10 + (uint32_t)(c - '0');
      return;
    }
    // At least a key byte, "=" and "\n" after the space.
    if (c != ' ' || pax_left < length_bytes + 3u) {
      pax_state = pax_stopped;
      return;
    }
    pax_left -= length_bytes;
    key_length = 0;
    pax_state = pax_key;
    return;
  }
  pax_left--;
  if (pax_state == pax_key) {
    if (pax_left == 0 || c == '\n') {
      pax_state = pax_stopped;
    } else if (c == '=') {
      begin_value();
      pax_state = pax_value;
    } else {
      // A NUL byte is kept as "=", which no key holds: the key is passed
      // over.
      if (key_length <= longest_key) key_text[key_length++] = (char)(c != 0 ? c : '=');
    }
    return;
  }
  if (pax_left != 0) {
    add_value_byte(c);
    return;
  }
  // A record that does not end in "\n" is not used.
  if (c != '\n') {
    text_out = 0;
    drop_setting();
    pax_state = pax_stopped;
    return;
  }
  end_value();
  pax_state = pax_length;
  pax_left = 0;
  length_bytes = 0;
}

}  // namespace

void begin_record(uint8_t kind) {
  entry_kind = kind;
  text_out = 0;
  pax_state = pax_length;
  pax_left = 0;
  length_bytes = 0;
  if (kind >= kind_long_name) begin_text(kind == kind_long_link, from_long_record);
}

void read_record(const uint8_t* data, uint32_t count) {
  uint8_t kind = entry_kind;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t c = read_window_byte(data + i);
    if (kind == kind_pax || kind == kind_global) {
      if (pax_state == pax_stopped) return;
      read_pax_byte(c);
    } else if (kind != kind_quiet) {
      // A long name ends at its first NUL.
      if (c == 0) end_text();
      add_text(c);
    }
  }
}

void end_record(void) {
  end_text();
  // A setting whose record the header's end cut is not used.
  drop_setting();
}
