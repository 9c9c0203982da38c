// trialnote: writes the record of one test case (case, host, operator, the
// drives used and date) to case.txt, replacing the last one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drivekit.h"

const char *SCCS_ID[3] = {"@(#) trialnote Linux Version 1.2 Created 02/18/05 at 08:49:40",
                          __DATE__, __TIME__};

static time_t from;        // the run's start time: the record's date
static int been_here = 0;  // 1 once the usage text was printed

static void print_help(const char *name)
{
    if (been_here)
        return;
    been_here = 1;
    printf("Usage: %s test-case host operator src dst [media]\n", name);
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    from = time(nullptr);
    printf("\n%s\n %s\ncompiled at %s on %s\n", argv[0], SCCS_ID[0], SCCS_ID[2], SCCS_ID[1]);

    if (argc < 6) {  // arguments after the sixth are ignored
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
    fprintf(text, "Case: %s\n", argv[1]);
    fprintf(text, "Host: %s\n", argv[2]);
    fprintf(text, "Operator: %s\n", argv[3]);
    const char *media = (argc > 6 && argv[6][0] != '\0') ? argv[6] : "none";
    fprintf(text, "Disks: src(%s) dst (%s) other (%s)\n", argv[4], argv[5], media);
    fprintf(text, "Date: %s\n", ctime(&from));  // ctime's text ends with its own line end
    if (fclose(text) != 0) {
        printf("Unable to allocate memory!\n");
        return 1;
    }

    int status = write_record_file("case.txt", record, size);
    free(record);
    return status;
}
