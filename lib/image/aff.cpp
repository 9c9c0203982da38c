// AFF images (one .aff file), read through afflib. Read-only.
//
// The MD5 and SHA-1 the image stores of the whole media are checked with
// -hash the way an EWF set's are. A page that afflib cannot give back whole
// (its compressed data fails to inflate, it lies past the file's end) is a
// read error, never data.
#include "image/virtual_disk.h"
#include "base/hex.h"
#include "base/library.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/types.h>

#include <afflib/afflib.h>

extern const image_format aff_image_format;

namespace {

// afflib is loaded when the first AFF image is opened, never at start: it
// brings a web client and its TLS and Kerberos stacks along, which every run
// would otherwise carry in memory for a format it rarely reads.
struct afflib_calls {
    decltype(&af_open) open = nullptr;
    decltype(&af_close) close = nullptr;
    decltype(&af_seek) seek = nullptr;
    decltype(&af_read) read = nullptr;
    decltype(&af_get_seg) get_seg = nullptr;
    decltype(&af_get_next_seg) get_next_seg = nullptr;
    decltype(&af_rewind_seg) rewind_seg = nullptr;
    decltype(&af_get_imagesize) get_imagesize = nullptr;
    decltype(&af_get_pagesize) get_pagesize = nullptr;
};

// The library's calls, or null with why set when it cannot be loaded.
const afflib_calls *afflib(std::string *why)
{
    static afflib_calls calls;
    static loaded_library lib{"afflib", AFFLIB_SONAME};
    const bool ok = lib.load(why, [](loaded_library &l) {
        l.bind(calls.open, "af_open");
        l.bind(calls.close, "af_close");
        l.bind(calls.seek, "af_seek");
        l.bind(calls.read, "af_read");
        l.bind(calls.get_seg, "af_get_seg");
        l.bind(calls.get_next_seg, "af_get_next_seg");
        l.bind(calls.rewind_seg, "af_rewind_seg");
        l.bind(calls.get_imagesize, "af_get_imagesize");
        l.bind(calls.get_pagesize, "af_get_pagesize");
    });
    return ok ? &calls : nullptr;
}

// The signature at byte 0 of every AFF file.
constexpr char AFF_SIGNATURE[8] = {'A', 'F', 'F', '1', '0', '\r', '\n', '\0'};

struct aff_disk : virtual_disk {
    const afflib_calls *lib = nullptr;
    AFFILE *af = nullptr;
    std::string md5, sha1;  // hexadecimal, "" when not stored
    ~aff_disk() override
    {
        if (af != nullptr)
            lib->close(af);
    }
    ssize_t read_at(void *buffer, size_t n, uint64_t offset) override
    {
        if (lib->seek(af, (int64_t)offset, SEEK_SET) != offset)
            return -1;
        const ssize_t r = lib->read(af, static_cast<unsigned char *>(buffer), (ssize_t)n);
        return r == (ssize_t)n ? r : -1;
    }
};

// A stored digest of digest_bytes bytes as hexadecimal; "" when the image
// stores none of that length.
std::string stored_hex(const afflib_calls *lib, AFFILE *af, const char *segment, size_t digest_bytes)
{
    unsigned char value[64];
    size_t length = sizeof value;
    if (lib->get_seg(af, segment, nullptr, value, &length) != 0 || length != digest_bytes)
        return "";
    return hex_text(value, length);
}

std::unique_ptr<virtual_disk> open_aff(const char *path)
{
    std::string why;
    const afflib_calls *lib = afflib(&why);
    if (lib == nullptr) {
        image_refusal("Unable to open AFF image %s: %s\n", path, why.c_str());
        return nullptr;
    }
    auto disk = std::make_unique<aff_disk>();
    disk->lib = lib;
    errno = 0;
    disk->af = lib->open(path, O_RDONLY, 0);
    if (disk->af == nullptr) {
        image_refusal("Unable to open AFF image %s: %s\n", path,
                      errno != 0 ? strerror(errno) : "afflib reports no reason");
        return nullptr;
    }
    const int64_t media = lib->get_imagesize(disk->af);
    const int page = lib->get_pagesize(disk->af);
    if (media < 0 || page <= 0) {
        image_refusal("Unable to read the media size of AFF image %s: its size or page size is missing\n",
                      path);
        return nullptr;
    }
    disk->media_size = (uint64_t)media;
    uint64_t segments = 0;
    lib->rewind_seg(disk->af);
    for (;;) {
        char name[AF_MAX_NAME_LEN];
        size_t length = 0;
        if (lib->get_next_seg(disk->af, name, sizeof name, nullptr, nullptr, &length) != 0)
            break;
        segments++;
    }
    disk->md5 = stored_hex(lib, disk->af, AF_MD5, 16);
    disk->sha1 = stored_hex(lib, disk->af, AF_SHA1, 20);
    disk->facts_line = "AFF image: " + std::to_string(segments) + " segments, page " +
                       std::to_string(page) + ", stored MD5 " +
                       (disk->md5.empty() ? std::string("none") : disk->md5) + ", stored SHA-1 " +
                       (disk->sha1.empty() ? std::string("none") : disk->sha1);
    disk->add_number("segments", segments);
    disk->add_number("media_bytes", disk->media_size);
    disk->add_number("page_bytes", (uint64_t)page);
    disk->add_text("stored_md5", disk->md5);
    disk->add_text("stored_sha1", disk->sha1);
    return disk;
}

bool is_aff_file(const char *path)
{
    char start[sizeof AFF_SIGNATURE];
    return read_file_start(path, start, sizeof start) && memcmp(start, AFF_SIGNATURE, sizeof start) == 0;
}

const char *aff_stored_digest(const disk_control_block *dcb, const char *algorithm)
{
    const aff_disk *disk = dynamic_cast<const aff_disk *>(disk_virtual_disk(dcb));
    if (disk == nullptr)
        return nullptr;
    if (strcmp(algorithm, "MD5") == 0)
        return disk->md5.c_str();
    if (strcmp(algorithm, "SHA-1") == 0)
        return disk->sha1.c_str();
    return nullptr;
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// afflib keeps copies of the segment names it met when an open fails and
// never frees them: a leak of the library's, not of this program's.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libafflib.so\n";
}
#endif

// No write: an acquisition record is never changed in place.
const disk_backend aff_image_backend = virtual_disk_backend("AFF image");

namespace {

int open_aff_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &aff_image_backend, &aff_image_format, open_aff);
}

}  // namespace

// Told by the file's signature, whatever its name.
const image_format aff_image_format = {
    .name = "AFF",
    .probe = is_aff_file,
    .open = open_aff_image,
    .set_files = nullptr,
    .writable = 0,
    .set_words = "an AFF image",
    .member_words = "an AFF image",
    .report_key = "aff",
    .report_facts = virtual_disk_facts,
    .stored_digest = aff_stored_digest,
    .stored_in = "the AFF image",
};
