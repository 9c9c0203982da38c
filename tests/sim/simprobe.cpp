// simprobe: issues drive requests and transfers on one path and prints what
// came back, one line per step, so the harness self-test can check the
// simulated drive from inside a sanitized program.
//
//   simprobe <path> step...
//   steps: geo | size | ident | vpd | inquiry | other | fsync | close
//          read:<lba>:<bytes> | write:<lba>:<bytes>:<hex byte>
//          map:<lba>:<bytes> (mmap read-only at that sector; a page-aligned lba)
//          exit:<status> (leaves through exit() at once)
//   runner steps (path "-" opens nothing): argv0 | cwd | env:<name> | cat
//          err:<text> | big:<bytes> | sleep:<seconds> | abort
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

struct geometry {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    unsigned long start;
};

// Printable view of bytes: other bytes as '.'.
void print_text(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) putchar(p[i] >= 0x20 && p[i] < 0x7f ? p[i] : '.');
}

void print_hex(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) printf("%02x", p[i]);
}

int scsi(int fd, unsigned char *block, unsigned char evpd, unsigned char page) {
    memset(block, 0, 10240);
    uint32_t inlen = 0, outlen = 1024;
    memcpy(block, &inlen, 4);
    memcpy(block + 4, &outlen, 4);
    unsigned char cmd[6] = {0x12, evpd, page, 0x00, 0xFF, 0x00};
    memcpy(block + 8, cmd, 6);
    return ioctl(fd, 1, block);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        printf("usage: simprobe path step...\n");
        return 2;
    }
    int fd = -1;
    if (strcmp(argv[1], "-") != 0) {
        fd = open64(argv[1], O_RDWR);
        printf("open %s\n", fd >= 0 ? "ok" : strerror(errno));
        if (fd < 0) return 1;
    }
    std::vector<unsigned char> block(10240);
    for (int i = 2; i < argc; ++i) {
        const char *step = argv[i];
        unsigned long long lba = 0, count = 0;
        unsigned value = 0;
        int status = 0;
        errno = 0;
        if (strcmp(step, "geo") == 0) {
            geometry g;
            memset(&g, 0xEE, sizeof g);
            int rc = ioctl(fd, 0x0301, &g);
            int e = rc ? errno : 0;
            printf("geo rc=%d errno=%d", rc, e);
            if (rc == 0) printf(" heads=%u sectors=%u cylinders=%u", g.heads, g.sectors, g.cylinders);
            printf("\n");
        } else if (strcmp(step, "size") == 0) {
            unsigned long size = 0xEEEEEEEEEEEEEEEEUL;
            int rc = ioctl(fd, 0x1260, &size);
            int e = rc ? errno : 0;
            printf("size rc=%d errno=%d", rc, e);
            if (rc == 0) printf(" sectors=%lu", size);
            printf("\n");
        } else if (strcmp(step, "ident") == 0) {
            unsigned char id[512];
            memset(id, 0xEE, sizeof id);
            int rc = ioctl(fd, 0x030d, id);
            int e = rc ? errno : 0;
            printf("ident rc=%d errno=%d", rc, e);
            if (rc == 0) {
                int others = 0;
                for (int b = 0; b < 512; ++b)
                    if ((b < 20 || (b >= 40 && b < 54) || b >= 94) && id[b] != 0) ++others;
                printf(" serial=[");
                print_text(id + 20, 20);
                printf("] model=[");
                print_text(id + 54, 40);
                printf("] nonzero_elsewhere=%d", others);
            }
            printf("\n");
        } else if (strcmp(step, "vpd") == 0) {
            int rc = scsi(fd, block.data(), 1, 0x80);
            printf("vpd rc=%d", rc);
            if (rc == 0) {
                unsigned n = block[8 + 3];
                printf(" page=%02x len=%u serial=[", block[8 + 1], n);
                print_text(block.data() + 12, n);
                printf("]");
            }
            printf("\n");
        } else if (strcmp(step, "inquiry") == 0) {
            int rc = scsi(fd, block.data(), 0, 0);
            printf("inquiry rc=%d", rc);
            if (rc == 0) {
                printf(" vendor=[");
                print_text(block.data() + 16, 8);
                printf("] product=[");
                print_text(block.data() + 24, 16);
                printf("]");
            }
            printf("\n");
        } else if (strcmp(step, "other") == 0) {
            int rc = ioctl(fd, 0x5401, block.data());
            int e = rc ? errno : 0;
            printf("other rc=%d errno=%d\n", rc, e);
        } else if (strcmp(step, "fsync") == 0) {
            printf("fsync rc=%d\n", fsync(fd));
        } else if (strcmp(step, "close") == 0) {
            printf("close rc=%d\n", close(fd));
        } else if (sscanf(step, "read:%llu:%llu", &lba, &count) == 2 && count <= 1u << 20) {
            std::vector<unsigned char> buf(count + 1, 0xEE);
            off64_t off = lseek64(fd, static_cast<off64_t>(lba * 512), SEEK_SET);
            ssize_t n = read(fd, buf.data(), count);
            int e = n < 0 ? errno : 0;
            printf("read lba=%llu seek=%lld rc=%zd errno=%d", lba, static_cast<long long>(off), n, e);
            if (n > 0) {
                printf(" first=");
                print_hex(buf.data(), n < 4 ? static_cast<size_t>(n) : 4);
            }
            printf("\n");
        } else if (sscanf(step, "map:%llu:%llu", &lba, &count) == 2 && count > 0) {
            void *m = mmap(nullptr, count, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(lba * 512));
            int e = m == MAP_FAILED ? errno : 0;
            printf("map lba=%llu errno=%d", lba, e);
            if (m != MAP_FAILED) {
                printf(" first=");
                print_hex(static_cast<const unsigned char *>(m), count < 4 ? count : 4);
                munmap(m, count);
            }
            printf("\n");
        } else if (sscanf(step, "write:%llu:%llu:%x", &lba, &count, &value) == 3 &&
                   count <= 1u << 20) {
            std::vector<unsigned char> buf(count + 1, static_cast<unsigned char>(value));
            lseek64(fd, static_cast<off64_t>(lba * 512), SEEK_SET);
            ssize_t n = write(fd, buf.data(), count);
            int e = n < 0 ? errno : 0;
            printf("write lba=%llu rc=%zd errno=%d\n", lba, n, e);
        } else if (sscanf(step, "exit:%d", &status) == 1) {
            printf("exit %d\n", status);
            fflush(stdout);
            exit(status);
        } else if (strcmp(step, "argv0") == 0) {
            printf("argv0 %s\n", argv[0]);
        } else if (strcmp(step, "cwd") == 0) {
            char dir[4096];
            printf("cwd %s\n", getcwd(dir, sizeof dir) ? dir : "?");
        } else if (strncmp(step, "env:", 4) == 0) {
            const char *v = getenv(step + 4);
            printf("env %s=%s\n", step + 4, v ? v : "(unset)");
        } else if (strcmp(step, "cat") == 0) {
            int c;
            while ((c = getchar()) != EOF) putchar(c);
        } else if (strncmp(step, "err:", 4) == 0) {
            fprintf(stderr, "%s\n", step + 4);
        } else if (sscanf(step, "big:%llu", &count) == 1) {
            // Alternating chunks on both streams: a runner that drains only
            // one of them at a time stalls here.
            static char chunk[4096];
            for (unsigned long long done = 0; done < count; done += sizeof chunk) {
                size_t n = count - done < sizeof chunk ? count - done : sizeof chunk;
                memset(chunk, 'o', n);
                fwrite(chunk, 1, n, stdout);
                memset(chunk, 'e', n);
                fwrite(chunk, 1, n, stderr);
            }
            fflush(stdout);
        } else if (sscanf(step, "sleep:%d", &status) == 1) {
            struct timespec t = {status, 0};
            nanosleep(&t, nullptr);
        } else if (strcmp(step, "abort") == 0) {
            fflush(stdout);
            abort();
        } else {
            printf("unknown step %s\n", step);
            return 2;
        }
    }
    return 0;
}
