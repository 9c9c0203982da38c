// The run log: the header, drive block and trailer of every program's entry.
#include "drivekit.h"

#include <cstring>

const char *SCCS_Z =
    "@(#) drivekit Linux Version 1.5 Created 03/21/05 at 09:09:12 \n"
    "support lib compiled " __DATE__ " at " __TIME__ "\n"
    "@(#) drivekit Linux Version 1.1 Created 02/10/05 at 10:53:24";

FILE *log_open(const char *log_name, const char *mode, char *comment,
               const char *const sccs_id[3], int argc, char **argv)
{
    if (comment[0] == '\0') {
        printf("Type a descriptive comment and press ENTER\n");
        fflush(stdout);
        // The line end of the typed line stays in the comment; a longer line
        // leaves its rest in standard input for whatever reads next.
        if (fgets(comment, TEXT_FIELD, stdin) == nullptr)
            comment[0] = '\0';
    }

    FILE *log = fopen64(log_name, mode);
    if (log == nullptr) {
        printf("open of log file unsuccessful...using stdout instead\n");
        log = stdout;
    } else {
        // Runs last for hours: a run that is stopped keeps every line written so far.
        setvbuf(log, nullptr, _IOLBF, 0);
    }

    fprintf(log, "%s %s\ncompiled on %s at %s using gcc Version %s\n", argv[0], sccs_id[0],
            sccs_id[1], sccs_id[2], __VERSION__);
    fprintf(log, "%s\n", SCCS_Z);
    fprintf(log, "cmd:");
    for (int i = 0; i < argc; i++)
        fprintf(log, " %s", argv[i]);
    fprintf(log, "\n");
    fprintf(log, "TEST %s HOST %s OPERATOR %s \nComment: %s\n", argv[1], argv[2], argv[3], comment);
    return log;
}

void log_disk(FILE *log, const char *label, const disk_control_block *dcb)
{
    typedef unsigned long long ull;
    printf("%s Drive %s \n", label, dcb->device_path);
    fprintf(log, "%s Drive %s\n", label, dcb->device_path);
    fprintf(log, "%05llu/%03llu/%02llu (max cyl/hd values)\n", (ull)(dcb->cylinders - 1),
            (ull)(dcb->heads - 1), (ull)dcb->sectors_per_track);
    fprintf(log, "%05llu/%03llu/%02llu (number of cyl/hd)\n", (ull)dcb->cylinders,
            (ull)dcb->heads, (ull)dcb->sectors_per_track);
    fprintf(log, "%llu total number of sectors\n", (ull)dcb->total_sectors);
    if (dcb->partial_bytes != 0)
        fprintf(log, "%llu bytes after the last whole sector of the image are not part of the drive\n",
                (ull)dcb->partial_bytes);
    if (dcb->sectors_per_track != TRACK_SECTORS)
        fprintf(log, "WARNING: disk is not supported; it has other than %u sectors per track.\n",
                (unsigned)TRACK_SECTORS);
    if (dcb->is_scsi)
        fprintf(log, "Non-IDE disk\n");
    else
        fprintf(log, "IDE disk: ");
    fprintf(log, "Model (%s) serial # (%s)\n", dcb->model, dcb->serial);
    // What the backend knows beyond the fields above.
    const disk_backend *backend = disk_backend_of(dcb);
    if (backend->describe != nullptr)
        backend->describe(dcb, log);
}

void log_close(FILE *log, time_t start_time)
{
    time_t now = time(nullptr);
    uint32_t elapsed = (uint32_t)(now - start_time);
    unsigned long hours = elapsed / 3600, minutes = (elapsed / 60) % 60, seconds = elapsed % 60;

    fprintf(log, "run start %s", ctime(&start_time));
    fprintf(log, "run finish %s", ctime(&now));
    fprintf(log, "elapsed time %lu:%lu:%lu\n", hours, minutes, seconds);
    fprintf(log, "Normal exit\n");
    printf("elapsed time %lu:%lu:%lu\n", hours, minutes, seconds);
    printf("Normal exit\n");
    fflush(log);
}

void trim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        n--;
    text[n] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ')
        lead++;
    if (lead > 0)
        memmove(text, text + lead, n - lead + 1);
}
