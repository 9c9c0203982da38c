/*
 * Turns an in-memory image into files on disk and can then spoil one of them. The raw path slices
 * the bytes into numbered pieces; the EWF path feeds them through a libewf write handle, closes it
 * and asks libewf which segment files resulted. Both return the paths in order, and the EWF list
 * is what the damage function takes to search for a sector's bytes. The digest helpers serve
 * callers and also supply the hashes stored in an EWF set. Failures to write or to hash are thrown
 * as runtime_error.
 */
#include "image_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <libewf.h>
#include <openssl/evp.h>

namespace fixture {

namespace {

// The next piece number after suffix, in its own alphabet; throws past the last.
std::string next_suffix(std::string suffix)
{
    // The first character picks the alphabet for the whole suffix, so digits and letters, or both
    // letter cases, must not be mixed.
    const bool digits = suffix[0] >= '0' && suffix[0] <= '9';
    const char low = digits ? '0' : (suffix[0] >= 'a' ? 'a' : 'A');
    const char high = digits ? '9' : (char)(low + 25);
    // Counts like an odometer from the right: a character at its highest value returns to the
    // lowest and carries left. "009" becomes "010" and "az" becomes "ba". The length never grows,
    // so "999" throws.
    for (size_t i = suffix.size(); i-- > 0;) {
        if (suffix[i] < high) {
            suffix[i]++;
            return suffix;
        }
        suffix[i] = low;
    }
    throw std::runtime_error("fixture::write_split: out of piece numbers");
}

void write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    // fclose() is part of the test because buffered data may reach the disk only then, and a full
    // disk would show up there. The size test skips fwrite() for an empty buffer.
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        throw std::runtime_error("fixture: cannot write " + path);
}

// Success is exactly 1, libewf's usual result. Calls that report success in another way are mapped
// to 1 or -1 by the caller first.
void check(int r, libewf_error_t *error, const char *what)
{
    if (r == 1)
        return;
    char text[512] = "";
    if (error != nullptr) {
        libewf_error_sprint(error, text, sizeof text);
        libewf_error_free(&error);
    }
    throw std::runtime_error(std::string("fixture::write_ewf: ") + what + ": " + text);
}

// Two lower-case digits per byte, with leading zeros kept, so the text is always twice the
// digest's length.
std::string digest_hex(const EVP_MD *md, const std::vector<uint8_t> &bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) != 1)
        throw std::runtime_error("fixture: digest failed");
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", out[i]);
        hex += two;
    }
    return hex;
}

}  // namespace

// piece_bytes must be above zero, as the loop advances by it. An empty image gives no files and an
// empty list.
std::vector<std::string> write_split(const image &img, const std::string &stem,
                                     const std::string &first_suffix, uint64_t piece_bytes)
{
    std::vector<std::string> paths;
    const std::vector<uint8_t> &bytes = img.bytes();
    std::string suffix = first_suffix;
    for (uint64_t at = 0; at < bytes.size(); at += piece_bytes) {
        // The last piece is whatever remains: 2500 bytes in pieces of 1000 give 1000, 1000 and
        // 500.
        const uint64_t n = bytes.size() - at < piece_bytes ? bytes.size() - at : piece_bytes;
        std::string path = stem + "." + suffix;
        write_bytes(path, bytes.data() + at, (size_t)n);
        paths.push_back(path);
        suffix = next_suffix(suffix);
    }
    return paths;
}

std::vector<std::string> write_ewf(const image &img, const std::string &base,
                                   const ewf_options &options)
{
    libewf_error_t *error = nullptr;
    libewf_handle_t *handle = nullptr;
    check(libewf_handle_initialize(&handle, &error), error, "initialize");
    // The base name goes in without an extension; libewf appends ".E01" and so on itself.
    char *names[1] = {const_cast<char *>(base.c_str())};
    // From here a failed step throws, and the catch block frees the handle before passing the
    // exception on.
    try {
        check(libewf_handle_open(handle, names, 1, LIBEWF_OPEN_WRITE, &error), error, "open");
        check(libewf_handle_set_format(handle, LIBEWF_FORMAT_ENCASE6, &error), error, "format");
        // Media size, sector and chunk sizes, compression and header values are all set before the
        // first write, since libewf lays out the set from them.
        check(libewf_handle_set_media_size(handle, img.bytes().size(), &error), error, "media size");
        check(libewf_handle_set_bytes_per_sector(handle, 512, &error), error, "bytes per sector");
        check(libewf_handle_set_sectors_per_chunk(handle, options.sectors_per_chunk, &error), error,
              "sectors per chunk");
        if (options.segment_bytes != 0)
            check(libewf_handle_set_maximum_segment_size(handle, options.segment_bytes, &error),
                  error, "segment size");
        check(libewf_handle_set_compression_values(
                  handle, options.compress ? LIBEWF_COMPRESSION_BEST : LIBEWF_COMPRESSION_NONE, 0,
                  &error),
              error, "compression");
        const std::pair<const char *, const std::string *> headers[] = {
            {"model", &options.model},
            {"serial_number", &options.serial},
            {"case_number", &options.case_number},
            {"evidence_number", &options.evidence_number},
            {"examiner_name", &options.examiner},
        };
        for (const auto &[id, value] : headers)
            if (!value->empty())
                check(libewf_handle_set_utf8_header_value(handle, (const uint8_t *)id, strlen(id),
                                                          (const uint8_t *)value->data(),
                                                          value->size(), &error),
                      error, id);

        const std::vector<uint8_t> &bytes = img.bytes();
        // Equal to the default chunk, 64 sectors of 512 bytes. The final buffer may be shorter.
        const size_t step = 32768;
        for (size_t at = 0; at < bytes.size(); at += step) {
            size_t n = bytes.size() - at < step ? bytes.size() - at : step;
            ssize_t w = libewf_handle_write_buffer(handle, bytes.data() + at, n, &error);
            // The write returns a byte count, so a short write is treated as a failure as well.
            check(w == (ssize_t)n ? 1 : -1, error, "write");
        }
        // Hashes have to be set before the finalize call below, which completes the set.
        auto set_hash = [&](const char *id, const std::string &hex) {
            check(libewf_handle_set_utf8_hash_value(handle, (const uint8_t *)id, strlen(id),
                                                    (const uint8_t *)hex.data(), hex.size(),
                                                    &error),
                  error, id);
        };
        if (options.store_md5)
            set_hash("MD5", md5_hex(bytes));
        if (options.store_sha1)
            set_hash("SHA1", sha1_hex(bytes));
        // Finalize returns a byte count or -1, and close returns 0 on success, hence the two
        // different mappings to 1.
        check(libewf_handle_write_finalize(handle, &error) >= 0 ? 1 : -1, error, "finalize");
        check(libewf_handle_close(handle, &error) == 0 ? 1 : -1, error, "close");
    } catch (...) {
        libewf_handle_free(&handle, nullptr);
        throw;
    }
    libewf_handle_free(&handle, nullptr);

    char **globbed = nullptr;
    int count = 0;
    // Globbing waits until the handle is closed and the segments are complete. Starting from the
    // first one, libewf finds the rest, so their number need not be worked out here.
    std::string first = base + ".E01";
    check(libewf_glob(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &count, &error),
          error, "glob");
    // The names are copied into strings before libewf's own list is freed.
    std::vector<std::string> segments(globbed, globbed + count);
    libewf_glob_free(globbed, count, nullptr);
    return segments;
}

// lba counts 512-byte sectors and must lie inside img, as it is not checked here. Compressed
// chunks do not hold the sector's plain bytes, so a search in them finds nothing.
bool damage_stored_sector(const std::vector<std::string> &segments, const image &img, uint64_t lba)
{
    const uint8_t *sector = img.bytes().data() + lba * 512;
    for (const std::string &path : segments) {
        std::vector<uint8_t> bytes = read_file_bytes(path);
        auto hit = std::search(bytes.begin(), bytes.end(), sector, sector + 512);
        if (hit == bytes.end())
            continue;
        // Flipping all bits guarantees that the byte changes, whatever it was. Only the first
        // match in the first segment that has one is touched; the file keeps its size.
        hit[100] ^= 0xFF;
        write_bytes(path, bytes.data(), bytes.size());
        return true;
    }
    return false;
}

std::string md5_hex(const std::vector<uint8_t> &bytes) { return digest_hex(EVP_md5(), bytes); }
std::string sha1_hex(const std::vector<uint8_t> &bytes) { return digest_hex(EVP_sha1(), bytes); }
std::string sha256_hex(const std::vector<uint8_t> &bytes) { return digest_hex(EVP_sha256(), bytes); }

}  // namespace fixture
