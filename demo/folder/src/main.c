/* The example program: prints its settings and a greeting. */
#include <stdio.h>
#include <string.h>
#include "util.h"

static const char *greetings[] = {
    "Hello from DOS.",
    "All files are in place.",
};

int main(int argc, char **argv)
{
    char line[128];
    FILE *f;
    int i;

    f = fopen("document\\profile", "r");
    if (f != NULL) {
        while (fgets(line, sizeof line, f) != NULL) {
            trim_line(line);
            if (line[0] != '#' && line[0] != 0)
                printf("setting: %s\n", line);
        }
        fclose(f);
    }
    for (i = 0; i < (int)(sizeof greetings / sizeof greetings[0]); i++)
        puts(greetings[i]);
    if (argc > 1)
        printf("%d arguments, the first is %s\n", argc - 1, argv[1]);
    return 0;
}
