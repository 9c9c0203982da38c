// Hashes of the sectors the compare programs read, through libcrypto's EVP
// digests, and the run log lines that report them.
#include "drivekit.h"

#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

typedef unsigned long long ull;

namespace {

struct alg_info {
    const char *name;
    const EVP_MD *(*md)();
};

const alg_info ALGS[HASH_ALG_COUNT] = {
    {"md5", EVP_md5},
    {"sha1", EVP_sha1},
    {"sha256", EVP_sha256},
    {"sha512", EVP_sha512},
};

const unsigned char ZERO_SECTOR[SECTOR_SIZE] = {};

void print_known()
{
    printf("Known hash algorithms:");
    for (int i = 0; i < HASH_ALG_COUNT; i++)
        printf("%s %s", i == 0 ? "" : ",", ALGS[i].name);
    printf("\n");
}

void digests_of(const span_hash *h, hash_digests *out)
{
    memset(out, 0, sizeof *out);
    out->sectors = h->fed;
    out->unreadable = h->unreadable;
    for (int i = 0; i < h->choice.count; i++) {
        EVP_MD_CTX *copy = EVP_MD_CTX_new();
        unsigned length = 0;
        if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, h->ctx[i]) != 1 ||
            EVP_DigestFinal_ex(copy, out->bytes[i], &length) != 1) {
            printf("Unable to take the %s digest\n", ALGS[h->choice.algs[i]].name);
            exit(1);
        }
        out->length[i] = length;
        EVP_MD_CTX_free(copy);
    }
}

// Takes the digests due at the current count: at the mark, at the end.
void take_due(span_hash *h)
{
    if (h->has_mark && h->fed == h->mark)
        digests_of(h, &h->at_mark);
    if (h->fed == h->count) {
        digests_of(h, &h->whole);
        span_hash_drop(h);
    }
}

void update(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    for (int i = 0; i < h->choice.count; i++) {
        bool ok = true;
        if (data != nullptr) {
            ok = EVP_DigestUpdate(h->ctx[i], data, (size_t)sectors * SECTOR_SIZE) == 1;
        } else {
            for (uint64_t s = 0; s < sectors && ok; s++)
                ok = EVP_DigestUpdate(h->ctx[i], ZERO_SECTOR, SECTOR_SIZE) == 1;
        }
        if (!ok) {
            printf("Unable to update the %s digest\n", ALGS[h->choice.algs[i]].name);
            exit(1);
        }
    }
}

void span_text(char *text, size_t size, uint64_t first, uint64_t count)
{
    if (count == 0)
        snprintf(text, size, "no sectors");
    else
        snprintf(text, size, "sectors %llu-%llu", (ull)first, (ull)(first + count - 1));
}

void hash_line(FILE *log, const char *label, const span_hash *h, const hash_digests *d, int index,
               const char *note)
{
    char span[64], hex[2 * HASH_MAX_DIGEST + 1];
    span_text(span, sizeof span, h->first, d->sectors);
    digest_hex(d, index, hex);
    fprintf(log, "%s %s (%s%s): %s", label, ALGS[h->choice.algs[index]].name, span, note, hex);
    if (d->unreadable != 0)
        fprintf(log, " (%llu unreadable sectors hashed as zeros)", (ull)d->unreadable);
    fprintf(log, "\n");
}

}  // namespace

const char *hash_alg_name(hash_alg alg)
{
    return ALGS[alg].name;
}

int parse_hash_list(const char *text, hash_choice *choice)
{
    choice->count = 0;
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        int found = -1;
        for (int i = 0; i < HASH_ALG_COUNT; i++)
            if (strlen(ALGS[i].name) == n && strncmp(ALGS[i].name, p, n) == 0)
                found = i;
        if (found < 0) {
            printf("Unknown hash algorithm: %.*s\n", (int)(n > 79 ? 79 : n), p);
            print_known();
            return 1;
        }
        bool again = false;
        for (int i = 0; i < choice->count; i++)
            again = again || choice->algs[i] == (hash_alg)found;
        if (!again)
            choice->algs[choice->count++] = (hash_alg)found;
        if (comma == nullptr)
            return 0;
        p = comma + 1;
    }
}

void span_hash_begin(span_hash *h, const hash_choice *choice, uint64_t first, uint64_t count,
                     bool has_mark, uint64_t mark)
{
    memset(h, 0, sizeof *h);
    h->choice = *choice;
    h->first = first;
    h->count = count;
    h->has_mark = has_mark && mark <= count;
    h->mark = h->has_mark ? mark : 0;
    for (int i = 0; i < h->choice.count; i++) {
        h->ctx[i] = EVP_MD_CTX_new();
        if (h->ctx[i] == nullptr || EVP_DigestInit_ex(h->ctx[i], ALGS[choice->algs[i]].md(), nullptr) != 1) {
            printf("Unable to set up the %s digest\n", ALGS[choice->algs[i]].name);
            exit(1);
        }
    }
    take_due(h);
}

uint64_t span_hash_next(const span_hash *h)
{
    return h->first + h->fed;
}

bool span_hash_complete(const span_hash *h)
{
    return h->fed == h->count;
}

void span_hash_feed(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    while (sectors > 0 && h->fed < h->count) {
        // Up to the mark first, so that its digests cover exactly mark sectors.
        uint64_t stop = h->has_mark && h->fed < h->mark ? h->mark : h->count;
        uint64_t n = stop - h->fed < sectors ? stop - h->fed : sectors;
        update(h, data, n);
        h->fed += n;
        if (data == nullptr)
            h->unreadable += n;
        else
            data += n * SECTOR_SIZE;
        sectors -= n;
        take_due(h);
    }
}

void span_hash_drop(span_hash *h)
{
    for (int i = 0; i < HASH_ALG_COUNT; i++) {
        EVP_MD_CTX_free(h->ctx[i]);
        h->ctx[i] = nullptr;
    }
}

void digest_hex(const hash_digests *d, int index, char *hex)
{
    for (unsigned i = 0; i < d->length[index]; i++)
        snprintf(hex + 2 * i, 3, "%02x", d->bytes[index][i]);
    hex[2 * d->length[index]] = '\0';
}

void log_span_hashes(FILE *log, const span_hash *src, const span_hash *dst)
{
    // The destination's part that answers to the source: the source's extent
    // when the destination span is longer, else all of it.
    const bool extent = dst->has_mark && dst->count > src->count;
    const hash_digests *dst_part = extent ? &dst->at_mark : &dst->whole;
    for (int i = 0; i < src->choice.count; i++) {
        hash_line(log, "Source", src, &src->whole, i, "");
        hash_line(log, "Destination", dst, &dst->whole, i, "");
        if (extent)
            hash_line(log, "Destination", dst, &dst->at_mark, i, ", the source's extent");
        const bool same = src->whole.sectors == dst_part->sectors &&
                          src->whole.length[i] == dst_part->length[i] &&
                          memcmp(src->whole.bytes[i], dst_part->bytes[i], src->whole.length[i]) == 0;
        fprintf(log, "Source and destination %s %s\n", ALGS[src->choice.algs[i]].name,
                same ? "match" : "differ");
    }
}
