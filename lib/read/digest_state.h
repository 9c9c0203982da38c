// One algorithm's running digest whose state can be kept in a file and taken
// up again: libcrypto's own state records of each algorithm (MD5_CTX,
// SHA_CTX, SHA256_CTX, SHA512_CTX), which the opaque EVP contexts cannot give.
// The state is written by the fields' names and meanings, never as the
// struct's bytes, so a file reads back whatever the struct's layout.
#pragma once

#include <cstddef>
#include <string>

#include "read/read.h"

struct digest_state;  // the record of one algorithm

// A record started for alg; null only when there is no memory.
digest_state *digest_state_new(hash_alg alg);
void digest_state_free(digest_state *d);
// Starts the record over (a new window).
void digest_state_reset(digest_state *d);
void digest_state_update(digest_state *d, const void *data, size_t length);
// The digest of the data so far into out (HASH_MAX_DIGEST bytes), the
// record left as it was; returns the digest's length.
unsigned digest_state_peek(const digest_state *d, unsigned char *out);
hash_alg digest_state_alg(const digest_state *d);
// A copy of the record as it stands, into to (of the same algorithm).
void digest_state_copy(digest_state *to, const digest_state *from);

// The record as words of hexadecimal joined by commas, in the order of the
// algorithm's fields: the chaining words, the bit count (low, high), the
// block buffer's words, the bytes pending in it, and for sha256 and sha512
// the digest's length.
std::string digest_state_text(const digest_state *d);
// Reads a record of alg written by digest_state_text over bytes fed bytes;
// false with the reason when its fields do not read as such a record or
// disagree with the bytes fed (the bit count, the pending part of a block).
bool digest_state_parse(hash_alg alg, const std::string &text, unsigned long long fed_bytes,
                        digest_state *d, std::string *why);
