// Hashes of the sectors the compare programs read, through libcrypto's EVP
// digests, and the run log lines that report them.
#include "drivekit.h"
#include "ull.h"

#include <cstdlib>
#include <cstring>

#include <strings.h>

#include <openssl/evp.h>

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

// The digest of algorithm index as its context stands, into out.
bool digest_now(span_hash *h, int index, hash_digests *out)
{
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned length = 0;
    bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, h->ctx[index]) == 1 &&
              EVP_DigestFinal_ex(copy, out->bytes[index], &length) == 1;
    EVP_MD_CTX_free(copy);
    out->length[index] = length;
    return ok;
}

// Takes the digests of one algorithm due at its count: at the mark, at the end.
void take_due(span_hash *h, int index)
{
    uint64_t fed = h->alg_fed[index];
    if (h->has_mark && fed == h->mark) {
        h->alg_unreadable_at_mark[index] = h->alg_unreadable[index];
        if (!digest_now(h, index, &h->at_mark))
            h->failed = true;
    }
    if (fed == h->count) {
        if (!digest_now(h, index, &h->whole))
            h->failed = true;
        EVP_MD_CTX_free(h->ctx[index]);
        h->ctx[index] = nullptr;
    }
}

bool update(span_hash *h, int index, const unsigned char *data, uint64_t sectors)
{
    if (data != nullptr)
        return EVP_DigestUpdate(h->ctx[index], data, (size_t)sectors * SECTOR_SIZE) == 1;
    for (uint64_t s = 0; s < sectors; s++)
        if (EVP_DigestUpdate(h->ctx[index], ZERO_SECTOR, SECTOR_SIZE) != 1)
            return false;
    return true;
}

// Counts of a span without algorithms, which only keeps its place.
void advance_plain(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    uint64_t n = h->count - h->fed < sectors ? h->count - h->fed : sectors;
    h->fed += n;
    if (data == nullptr)
        h->unreadable += n;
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
            // Only for want of memory in practice: the run ends as any such run does.
            char why[64];
            snprintf(why, sizeof why, "Unable to set up the %s digest", ALGS[choice->algs[i]].name);
            end_run_failed(why);
        }
        take_due(h, i);
    }
    span_hash_sync(h);
}

uint64_t span_hash_next(const span_hash *h)
{
    return h->first + h->fed;
}

bool span_hash_complete(const span_hash *h)
{
    return h->fed == h->count;
}

void span_hash_feed_alg(span_hash *h, int index, const unsigned char *data, uint64_t sectors)
{
    while (sectors > 0 && h->alg_fed[index] < h->count) {
        uint64_t fed = h->alg_fed[index];
        // Up to the mark first, so that its digests cover exactly mark sectors.
        uint64_t stop = h->has_mark && fed < h->mark ? h->mark : h->count;
        uint64_t n = stop - fed < sectors ? stop - fed : sectors;
        if (!update(h, index, data, n))
            h->failed = true;
        h->alg_fed[index] += n;
        if (data == nullptr)
            h->alg_unreadable[index] += n;
        else
            data += n * SECTOR_SIZE;
        sectors -= n;
        take_due(h, index);
    }
}

void span_hash_sync(span_hash *h)
{
    if (h->choice.count == 0)
        return;
    h->fed = h->alg_fed[0];
    h->unreadable = h->alg_unreadable[0];
    for (int i = 1; i < h->choice.count; i++)
        if (h->alg_fed[i] < h->fed) {
            h->fed = h->alg_fed[i];
            h->unreadable = h->alg_unreadable[i];
        }
    if (h->has_mark && h->fed >= h->mark) {
        h->at_mark.sectors = h->mark;
        h->at_mark.unreadable = h->alg_unreadable_at_mark[0];
    }
    if (h->fed == h->count) {
        h->whole.sectors = h->count;
        h->whole.unreadable = h->unreadable;
    }
}

void span_hash_feed(span_hash *h, const unsigned char *data, uint64_t sectors)
{
    if (h->choice.count == 0) {
        advance_plain(h, data, sectors);
        return;
    }
    for (int i = 0; i < h->choice.count; i++)
        span_hash_feed_alg(h, i, data, sectors);
    span_hash_sync(h);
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
    if (src->failed || dst->failed) {
        // Never a digest that may not be the drive's.
        printf("Hashes could not be computed: libcrypto refused a digest update\n");
        fprintf(log, "Hashes could not be computed: libcrypto refused a digest update\n");
        return;
    }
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
    report_note_hashes(src, dst);
}

void log_stored_hashes(FILE *log, const char *label, const disk_control_block *dcb,
                       const span_hash *span)
{
    // Only a format that stores digests of the whole drive has any to match.
    const image_format *format = disk_image_format(dcb);
    if (format == nullptr || format->stored_digest == nullptr || span->failed ||
        !span_hash_complete(span) || span->first != 0 || span->count != dcb->geometry.total_sectors ||
        dcb->io.partial_bytes != 0)
        return;
    for (int i = 0; i < span->choice.count; i++) {
        const hash_alg alg = span->choice.algs[i];
        if (alg != HASH_MD5 && alg != HASH_SHA1)
            continue;
        const char *name = alg == HASH_MD5 ? "MD5" : "SHA-1";
        const char *stored = format->stored_digest(dcb, name);
        if (stored == nullptr || stored[0] == '\0')
            continue;
        char hex[2 * HASH_MAX_DIGEST + 1];
        digest_hex(&span->whole, i, hex);
        report_note_stored_hash(label, ALGS[alg].name, stored, strcasecmp(hex, stored) == 0);
        if (strcasecmp(hex, stored) == 0)
            fprintf(log, "%s %s matches the %s stored in %s\n", label, ALGS[alg].name, name,
                    format->stored_in);
        else
            fprintf(log, "%s %s DOES NOT MATCH the stored %s %s\n", label, ALGS[alg].name, name,
                    stored);
    }
}
