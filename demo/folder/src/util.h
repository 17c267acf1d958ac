/* Small helpers of the example program. */
#ifndef UTIL_H
#define UTIL_H

#include <string.h>

/* Cuts the line end and trailing blanks off a line read by fgets. */
static void trim_line(char *line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' ||
                     line[n - 1] == ' '))
        line[--n] = 0;
}

#endif
