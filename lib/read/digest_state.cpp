// The algorithms' own state records. Their functions are deprecated in
// OpenSSL 3 in favour of EVP, whose contexts cannot be saved; they are kept
// here, and only here, for that reason.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "read/digest_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <openssl/md5.h>
#include <openssl/sha.h>

// Keeps one running digest in a libcrypto record, with alg telling which member of the union is
// live. Starting, feeding and finishing each switch on alg and call that algorithm's own
// functions. Saving and loading share one ordered list of field pointers, from fields_of:
// digest_state_text walks it to write words, digest_state_parse walks it to fill them, so the two
// agree on order by construction. A parsed record is accepted only when its counters match the
// number of bytes the caller says were hashed.
struct digest_state {
    hash_alg alg;
    union {
        MD5_CTX md5;
        SHA_CTX sha1;
        SHA256_CTX sha256;
        SHA512_CTX sha512;
    } c;
};

namespace {

// The fields of a record in the order they are written: pointers to each
// word and its width in bits.
struct field_ref {
    // Points into the record itself, so a field_ref is good only while that record stays in place.
    void *at;
    int bits;
};

// Takes the width from the field's type, so a word that libcrypto declares wider or narrower is
// still read and written whole.
template <typename T> void add(std::vector<field_ref> &out, T *words, size_t n)
{
    for (size_t i = 0; i < n; i++)
        out.push_back({&words[i], (int)(8 * sizeof(T))});
}

// The order here is the saved format: moving, adding or dropping a field makes states already
// written unreadable or, worse, misread. md5 gives 23 fields, sha1 24, sha256 and sha512 28 each.
// Only d->alg must be set beforehand; the record's contents are not looked at.
std::vector<field_ref> fields_of(digest_state *d)
{
    std::vector<field_ref> f;
    switch (d->alg) {
    case HASH_MD5: {
        MD5_CTX &c = d->c.md5;
        add(f, &c.A, 1), add(f, &c.B, 1), add(f, &c.C, 1), add(f, &c.D, 1);
        add(f, &c.Nl, 1), add(f, &c.Nh, 1), add(f, c.data, MD5_LBLOCK), add(f, &c.num, 1);
        break;
    }
    case HASH_SHA1: {
        SHA_CTX &c = d->c.sha1;
        add(f, &c.h0, 1), add(f, &c.h1, 1), add(f, &c.h2, 1), add(f, &c.h3, 1), add(f, &c.h4, 1);
        add(f, &c.Nl, 1), add(f, &c.Nh, 1), add(f, c.data, SHA_LBLOCK), add(f, &c.num, 1);
        break;
    }
    case HASH_SHA256: {
        SHA256_CTX &c = d->c.sha256;
        add(f, c.h, 8), add(f, &c.Nl, 1), add(f, &c.Nh, 1), add(f, c.data, SHA_LBLOCK);
        add(f, &c.num, 1), add(f, &c.md_len, 1);
        break;
    }
    case HASH_SHA512: {
        SHA512_CTX &c = d->c.sha512;
        add(f, c.h, 8), add(f, &c.Nl, 1), add(f, &c.Nh, 1), add(f, c.u.d, SHA_LBLOCK);
        add(f, &c.num, 1), add(f, &c.md_len, 1);
        break;
    }
    }
    return f;
}

// Any width but 64 is read as 32 bits, which covers the 32-bit words and the int counters num and
// md_len.
uint64_t get(const field_ref &f)
{
    return f.bits == 64 ? *(const uint64_t *)f.at : *(const uint32_t *)f.at;
}

// A 32-bit field keeps only the low half of v; digest_state_parse limits the digits first, so
// nothing is cut off there.
void put(const field_ref &f, uint64_t v)
{
    if (f.bits == 64)
        *(uint64_t *)f.at = v;
    else
        *(uint32_t *)f.at = (uint32_t)v;
}

}  // namespace

digest_state *digest_state_new(hash_alg alg)
{
    digest_state *d = new (std::nothrow) digest_state;
    if (d != nullptr) {
        // Must come before the reset, which picks the init function by alg.
        d->alg = alg;
        digest_state_reset(d);
    }
    return d;
}

void digest_state_free(digest_state *d)
{
    delete d;
}

void digest_state_reset(digest_state *d)
{
    // digest_state_text writes the whole block buffer, including words no data has reached, so
    // these need a defined value.
    memset(&d->c, 0, sizeof d->c);
    switch (d->alg) {
    case HASH_MD5:
        MD5_Init(&d->c.md5);
        break;
    case HASH_SHA1:
        SHA1_Init(&d->c.sha1);
        break;
    case HASH_SHA256:
        SHA256_Init(&d->c.sha256);
        break;
    case HASH_SHA512:
        SHA512_Init(&d->c.sha512);
        break;
    }
}

void digest_state_update(digest_state *d, const void *data, size_t length)
{
    switch (d->alg) {
    case HASH_MD5:
        MD5_Update(&d->c.md5, data, length);
        break;
    case HASH_SHA1:
        SHA1_Update(&d->c.sha1, data, length);
        break;
    case HASH_SHA256:
        SHA256_Update(&d->c.sha256, data, length);
        break;
    case HASH_SHA512:
        SHA512_Update(&d->c.sha512, data, length);
        break;
    }
}

unsigned digest_state_peek(const digest_state *d, unsigned char *out)
{
    // The Final functions pad and close the record they are given, so they work on a copy and d
    // can go on being fed.
    digest_state copy = *d;
    switch (d->alg) {
    case HASH_MD5:
        MD5_Final(out, &copy.c.md5);
        return MD5_DIGEST_LENGTH;
    case HASH_SHA1:
        SHA1_Final(out, &copy.c.sha1);
        return SHA_DIGEST_LENGTH;
    case HASH_SHA256:
        SHA256_Final(out, &copy.c.sha256);
        return SHA256_DIGEST_LENGTH;
    case HASH_SHA512:
        SHA512_Final(out, &copy.c.sha512);
        return SHA512_DIGEST_LENGTH;
    }
    return 0;
}

hash_alg digest_state_alg(const digest_state *d)
{
    return d->alg;
}

// Plain assignment is a full copy because the libcrypto records hold their state inline, with no
// pointers; alg is copied too.
void digest_state_copy(digest_state *to, const digest_state *from)
{
    *to = *from;
}

std::string digest_state_text(const digest_state *d)
{
    // fields_of hands out writable pointers, so it gets a copy rather than the const record.
    digest_state copy = *d;
    std::string out;
    // Room for the longest word: a comma, 16 hex digits and the closing zero make 18.
    char word[24];
    for (const field_ref &f : fields_of(&copy)) {
        snprintf(word, sizeof word, "%s%" PRIx64, out.empty() ? "" : ",", get(f));
        out += word;
    }
    return out;
}

// Writes into d as it goes, so after false d holds a partly filled record and must not be used
// before a reset or a successful parse.
bool digest_state_parse(hash_alg alg, const std::string &text, unsigned long long fed_bytes,
                        digest_state *d, std::string *why)
{
    d->alg = alg;
    memset(&d->c, 0, sizeof d->c);
    const std::vector<field_ref> fields = fields_of(d);
    size_t at = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        // The last field takes all the text that is left, so a surplus field brings a comma into
        // it and fails the digit check. A comma missing earlier gives an empty word, which fails
        // as well.
        const size_t end = i + 1 < fields.size() ? text.find(',', at) : text.size();
        const size_t n = end == std::string::npos ? 0 : end - at;
        const std::string w = n > 0 ? text.substr(at, n) : "";
        // Accepts just the form digest_state_text writes: lower case, no leading zeros, a lone 0
        // for zero. The length limit, 8 digits for 32 bits and 16 for 64, also keeps strtoull from
        // overflowing.
        if (w.empty() || (int)w.size() > fields[i].bits / 4 ||
            w.find_first_not_of("0123456789abcdef") != std::string::npos || (w.size() > 1 && w[0] == '0')) {
            *why = "its " + std::string(hash_alg_name(alg)) + " state does not have the fields of one";
            return false;
        }
        put(fields[i], strtoull(w.c_str(), nullptr, 16));
        at = end + 1;
    }
    // The bit count and the bytes pending must be those of fed_bytes.
    const unsigned long long bits = fed_bytes * 8;
    uint64_t low = 0, high = 0, num = 0, block = 64;
    bool length_ok = true;
    switch (alg) {
    case HASH_MD5:
        low = d->c.md5.Nl, high = d->c.md5.Nh, num = d->c.md5.num;
        break;
    case HASH_SHA1:
        low = d->c.sha1.Nl, high = d->c.sha1.Nh, num = d->c.sha1.num;
        break;
    case HASH_SHA256:
        low = d->c.sha256.Nl, high = d->c.sha256.Nh, num = d->c.sha256.num;
        // SHA256_Final goes by md_len for the bytes it puts out, while digest_state_peek reports
        // the fixed length, so the two must agree.
        length_ok = d->c.sha256.md_len == SHA256_DIGEST_LENGTH;
        break;
    case HASH_SHA512:
        low = d->c.sha512.Nl, high = d->c.sha512.Nh, num = d->c.sha512.num, block = 128;
        length_ok = d->c.sha512.md_len == SHA512_DIGEST_LENGTH;
        break;
    }
    const bool wide = alg == HASH_SHA512;
    // sha512 counts bits in 64-bit words, the others in two 32-bit halves. For 536871012 bytes the
    // count is 4294968096 bits: sha256 must hold low 800, high 1 and 36 bytes pending, sha512 low
    // 4294968096, high 0 and 100 pending.
    const uint64_t want_low = wide ? (uint64_t)bits : (uint32_t)bits;
    const uint64_t want_high = wide ? 0 : (uint64_t)(bits >> 32);
    if (low != want_low || high != want_high || num != fed_bytes % block || !length_ok) {
        *why = "its " + std::string(hash_alg_name(alg)) + " state does not agree with the sectors it hashed";
        return false;
    }
    return true;
}
