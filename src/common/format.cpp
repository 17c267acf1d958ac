// The message formatter shared by both builds: a small printf for the
// conversions the messages use (%s, %i, %u, %X, with a "0" flag and a width
// as in "%02i"; "%%"), writing through write_console in pieces so that a
// message of any length passes without a large buffer. It takes no lock
// and allocates nothing, which keeps it usable from the Ctrl-Break handler.
#include "format.h"

namespace {

// Output collects in a small staging buffer on the caller's stack and is
// written whenever it fills, and once at the end; format_text's sink
// (stream 0, host only: the DOS program prints and never formats into a
// text) copies it into the caller's text instead.
struct format_sink {
  int stream;
  char* text;
  uint32_t capacity;
  uint32_t length;  // bytes flushed so far
  uint32_t staged;  // bytes waiting in stage
  char stage[96];
};

void flush_sink(format_sink* sink) {
#if !defined(VOLPAR_DOS)
  if (sink->stream == 0) {
    for (uint32_t i = 0; i < sink->staged; i++, sink->length++)
      if (sink->length + 1 < sink->capacity) sink->text[sink->length] = sink->stage[i];
    sink->staged = 0;
  }
#endif
  if (sink->staged != 0) write_console(sink->stream, sink->stage, sink->staged);
  sink->staged = 0;
}

void put_char(format_sink* sink, char c) {
  if (sink->staged == sizeof sink->stage) flush_sink(sink);
  sink->stage[sink->staged++] = c;
}

// value in base 10 or 16, after its sign and the padding up to width.
void put_number(format_sink* sink, uint32_t value, uint32_t base, int negative, char pad,
                uint32_t width) {
  char digits[10];
  uint32_t n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  if (negative) {
    put_char(sink, '-');
    if (width != 0) width--;
  }
  for (; width > n; width--) put_char(sink, pad);
  while (n != 0) put_char(sink, digits[--n]);
}

void format_into(format_sink* sink, const char* format, va_list args) {
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      put_char(sink, *p);
      continue;
    }
    char pad = ' ';
    if (*++p == '0') {
      pad = '0';
      p++;
    }
    uint32_t width = 0;
    while ((uint8_t)(*p - '0') < 10) width = width * 10 + (uint32_t)(*p++ - '0');
    if (*p == 's') {
      for (const char* s = va_arg(args, const char*); *s != 0; s++) put_char(sink, *s);
    } else if (*p == 'i') {
      int32_t v = va_arg(args, int32_t);
      put_number(sink, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, v < 0, pad, width);
    } else if (*p == 'u' || *p == 'X') {
      put_number(sink, va_arg(args, uint32_t), *p == 'u' ? 10 : 16, 0, pad, width);
    } else if (*p == '%') {
      put_char(sink, '%');
    } else {
      return;  // an unknown conversion ends the message
    }
  }
}

void start_sink(format_sink* sink, int stream, char* text, uint32_t capacity) {
  sink->stream = stream;
  sink->text = text;
  sink->capacity = capacity;
  sink->length = 0;
  sink->staged = 0;
}

}  // namespace

void print_to(int stream, const char* format, va_list args) {
  format_sink sink;
  start_sink(&sink, stream, 0, 0);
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

namespace {
// The prefix holds no conversion, so it takes nothing from args.
void print_prefixed(int stream, const char* prefix, const char* format, va_list args) {
  print_to(stream, prefix, args);
  print_to(stream, format, args);
}
}  // namespace

void print_error_to(int stream, const char* format, va_list args) {
  print_prefixed(stream, "\nvolpar: error - ", format, args);
}

void print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_error_to(stream_out, format, args);
  va_end(args);
}

void print_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_prefixed(stream_out, "\nvolpar: warning - ", format, args);
  va_end(args);
}

#if !defined(VOLPAR_DOS)
uint32_t format_text(char* text, uint32_t capacity, const char* format, ...) {
  format_sink sink;
  start_sink(&sink, 0, text, capacity);
  va_list args;
  va_start(args, format);
  format_into(&sink, format, args);
  va_end(args);
  flush_sink(&sink);
  if (capacity > 0) text[sink.length < capacity ? sink.length : capacity - 1] = 0;
  return sink.length;
}
#endif
