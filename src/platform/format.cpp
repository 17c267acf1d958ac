// The message formatter shared by both builds: a small printf that writes
// through write_console in pieces, so that a message of any length (a 4 KB
// gzip comment) passes without a large buffer. It takes no lock and
// allocates nothing, which keeps it usable from the Ctrl-Break handler.
#include "platform.h"

namespace {

// Output collects in a small staging buffer on the caller's stack and is
// written whenever it fills, and once at the end.
struct format_sink {
  int stream;        // console stream, or 0 when writing into text
  char* text;        // destination of format_text
  uint32_t capacity; // its size
  uint32_t length;   // bytes produced so far
  uint32_t staged;   // bytes waiting in stage
  char stage[96];
};

void flush_sink(format_sink* sink) {
  if (sink->staged != 0 && sink->stream != 0)
    write_console(sink->stream, sink->stage, sink->staged);
  sink->staged = 0;
}

void put_char(format_sink* sink, char c) {
  if (sink->stream == 0) {
    if (sink->length + 1 < sink->capacity) sink->text[sink->length] = c;
  } else {
    if (sink->staged == sizeof sink->stage) flush_sink(sink);
    sink->stage[sink->staged++] = c;
  }
  sink->length++;
}

void put_padded(format_sink* sink, const char* digits, uint32_t count, char pad, uint32_t width) {
  while (width > count) {
    put_char(sink, pad);
    width--;
  }
  for (uint32_t i = 0; i < count; i++) put_char(sink, digits[i]);
}

// Writes value in base 8, 10 or 16 (upper or lower case letters).
void put_number(format_sink* sink, uint32_t value, int negative, uint32_t base, int upper,
                char pad, uint32_t width) {
  char digits[12];
  uint32_t count = 0;
  const char* letters = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[11];
  uint32_t n = 0;
  do {
    reversed[n++] = letters[value % base];
    value /= base;
  } while (value != 0);
  if (negative) {
    // The sign goes before zero padding, as in printf.
    if (pad == '0') {
      put_char(sink, '-');
      if (width > 0) width--;
    } else {
      digits[count++] = '-';
    }
  }
  while (n > 0) digits[count++] = reversed[--n];
  put_padded(sink, digits, count, pad, width);
}

void format_into(format_sink* sink, const char* format, va_list args) {
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      put_char(sink, *p);
      continue;
    }
    p++;
    char pad = ' ';
    uint32_t width = 0;
    if (*p == '0') {
      pad = '0';
      p++;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + (uint32_t)(*p++ - '0');
    if (*p == 'l') p++;  // every integer argument is 32 bits wide
    switch (*p) {
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == 0) s = "(null)";
        uint32_t n = 0;
        while (s[n] != 0) n++;
        put_padded(sink, s, n, ' ', width);
        break;
      }
      case 'c': {
        char c = (char)va_arg(args, int);
        put_padded(sink, &c, 1, ' ', width);
        break;
      }
      case 'i':
      case 'd': {
        int32_t v = va_arg(args, int32_t);
        uint32_t magnitude = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        put_number(sink, magnitude, v < 0, 10, 0, pad, width);
        break;
      }
      case 'u':
        put_number(sink, va_arg(args, uint32_t), 0, 10, 0, pad, width);
        break;
      case 'X':
      case 'x':
        put_number(sink, va_arg(args, uint32_t), 0, 16, *p == 'X', pad, width);
        break;
      case 'o':
        put_number(sink, va_arg(args, uint32_t), 0, 8, 0, pad, width);
        break;
      case '%':
        put_char(sink, '%');
        break;
      case 0:
        p--;  // a lone "%" at the end prints nothing more
        break;
      default:
        put_char(sink, '%');
        put_char(sink, *p);
        break;
    }
  }
}

}  // namespace

void print_to(int stream, const char* format, va_list args) {
  format_sink sink;
  sink.stream = stream;
  sink.text = 0;
  sink.capacity = 0;
  sink.length = 0;
  sink.staged = 0;
  format_into(&sink, format, args);
  flush_sink(&sink);
}

void print_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_to(stream_out, format, args);
  va_end(args);
}

void print_err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_to(stream_err, format, args);
  va_end(args);
}

uint32_t format_text(char* text, uint32_t capacity, const char* format, ...) {
  format_sink sink;
  sink.stream = 0;
  sink.text = text;
  sink.capacity = capacity;
  sink.length = 0;
  sink.staged = 0;
  va_list args;
  va_start(args, format);
  format_into(&sink, format, args);
  va_end(args);
  if (capacity > 0) text[sink.length < capacity ? sink.length : capacity - 1] = 0;
  return sink.length;
}
