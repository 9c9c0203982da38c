// benchnote: writes the setup record of a test bench (disk, host, operator,
// operating system and date) to setup.txt, replacing the last one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drivekit.h"

const char *SCCS_ID[3] = {"@(#) benchnote Linux Version 1.2 Created 02/18/05 at 08:49:40",
                          __DATE__, __TIME__};

static time_t from;        // the run's start time: the record's date
static int been_here = 0;  // 1 once the usage text was printed

static void print_help(const char *name)
{
    if (been_here)
        return;
    been_here = 1;
    printf("Usage: %s disk host operator OS\n", name);
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    from = time(nullptr);
    printf("\n%s\n %s\ncompiled at %s on %s\n", argv[0], SCCS_ID[0], SCCS_ID[2], SCCS_ID[1]);

    if (argc != 5) {
        print_help(argv[0]);
        return 1;
    }

    // The record is built whole first and then replaces the old one at
    // once: a failure (a full disk) leaves the old record as it was.
    char *record = nullptr;
    size_t size = 0;
    FILE *text = open_memstream(&record, &size);
    if (text == nullptr) {
        printf("Unable to allocate memory!\n");
        return 1;
    }
    fprintf(text, "Disk: %s\n", argv[1]);
    fprintf(text, "Host: %s\n", argv[2]);
    fprintf(text, "Operator: %s\n", argv[3]);
    fprintf(text, "OS: %s\n", argv[4]);
    fprintf(text, "Date: %s\n", ctime(&from));  // ctime's text ends with its own line end
    if (fclose(text) != 0) {
        printf("Unable to allocate memory!\n");
        return 1;
    }

    int status = write_record_file("setup.txt", record, size);
    free(record);
    return status;
}
