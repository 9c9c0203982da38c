// trialnote: writes the record of one test case (case, host, operator, the
// drives used and date) to case.txt, replacing the last one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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
    from = time(nullptr);
    printf("\n%s\n %s\ncompiled at %s on %s\n", argv[0], SCCS_ID[0], SCCS_ID[2], SCCS_ID[1]);

    if (argc < 6) {  // arguments after the sixth are ignored
        print_help(argv[0]);
        return 1;
    }

    // No record without the file: report it and fail, as benchnote does.
    FILE *record = fopen("case.txt", "w");
    if (record == nullptr) {
        int err = errno;
        printf("Unable to open \"case.txt\" error code %i (%s)\n", err, strerror(err));
        return 1;
    }

    fprintf(record, "Case: %s\n", argv[1]);
    fprintf(record, "Host: %s\n", argv[2]);
    fprintf(record, "Operator: %s\n", argv[3]);
    const char *media = (argc > 6 && argv[6][0] != '\0') ? argv[6] : "none";
    fprintf(record, "Disks: src(%s) dst (%s) other (%s)\n", argv[4], argv[5], media);
    fprintf(record, "Date: %s\n", ctime(&from));  // ctime's text ends with its own line end
    // A record that did not reach the file (a full disk) is a failed run.
    bool failed = ferror(record) != 0;
    if (fclose(record) != 0 || failed) {
        int err = errno;
        printf("Unable to write \"case.txt\" error code %i (%s)\n", err, strerror(err));
        return 1;
    }
    return 0;
}
