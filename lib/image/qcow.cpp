// QCOW images (version 1, and QCOW2: versions 2 and 3), read through libqcow,
// with their backing files. Read-only.
//
// libqcow opens a backing file only when it is handed one, so each file's
// recorded backing name is looked for beside it and opened the same way, to
// the end of the chain; a missing one refuses the image with its name. An
// encrypted image is refused: no key is ever asked for.
#include "image/virtual_disk.h"

#include <algorithm>

#include <libqcow.h>

extern const image_format qcow2_image_format;
extern const image_format qcow1_image_format;

namespace {

std::string error_text(libqcow_error_t *&e)
{
    const std::string text = libyal_error_text(&e, libqcow_error_sprint, libqcow_error_free);
    return text.empty() ? "libqcow reports no reason" : text;
}

void release(libqcow_file_t *f)
{
    libqcow_error_t *e = nullptr;
    libqcow_file_close(f, &e);
    if (e != nullptr)
        libqcow_error_free(&e);
    libqcow_file_free(&f, &e);
    if (e != nullptr)
        libqcow_error_free(&e);
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

bool qcow_header_read(const unsigned char *bytes, size_t size, qcow_header *header)
{
    if (size < QCOW_HEADER_BYTES || memcmp(bytes, "QFI\xfb", 4) != 0)
        return false;
    qcow_header h{};
    h.version = be32(bytes + 4);
    uint32_t bits = 0;
    if (h.version == 1) {
        bits = bytes[32];
        h.encryption = be32(bytes + 36);
    } else if (h.version == 2 || h.version == 3) {
        bits = be32(bytes + 20);
        h.encryption = be32(bytes + 32);
    } else {
        return false;
    }
    // What qemu writes: clusters of 512 bytes to 2 MiB.
    if (bits < 9 || bits > 21)
        return false;
    h.cluster_bytes = (uint32_t)1 << bits;
    *header = h;
    return true;
}

namespace {

struct qcow_disk : virtual_disk {
    // chain[0] is the image, each next one the backing file of the one before.
    std::vector<libqcow_file_t *> chain;
    ~qcow_disk() override
    {
        // A file reads through its backing file: the image goes first.
        for (libqcow_file_t *f : chain)
            release(f);
    }
    ssize_t read_at(void *buffer, size_t n, uint64_t offset) override
    {
        libqcow_error_t *e = nullptr;
        const ssize_t r = libqcow_file_read_buffer_at_offset(chain[0], buffer, n, (off64_t)offset, &e);
        if (e != nullptr)
            libqcow_error_free(&e);
        return r == (ssize_t)n ? r : -1;
    }
};

const char *encryption_name(uint32_t method)
{
    switch (method) {
    case LIBQCOW_ENCRYPTION_METHOD_AES_128_CBC:
        return "AES-CBC";
    case LIBQCOW_ENCRYPTION_METHOD_LUKS:
        return "LUKS";
    default:
        return "an unknown method";
    }
}

// The name this file records for its backing file; "" for none, false when
// libqcow cannot say.
bool backing_name(libqcow_file_t *f, std::string *name, std::string *why)
{
    uint8_t text[4096];
    libqcow_error_t *e = nullptr;
    const int r = libqcow_file_get_utf8_backing_filename(f, text, sizeof text, &e);
    if (r == -1) {
        *why = error_text(e);
        return false;
    }
    if (e != nullptr)
        libqcow_error_free(&e);
    name->assign(r == 1 ? (const char *)text : "");
    return true;
}

std::unique_ptr<virtual_disk> open_qcow(const char *path)
{
    auto disk = std::make_unique<qcow_disk>();
    std::string at = path;
    qcow_header first{};
    std::string first_backing;
    for (int depth = 0;; depth++) {
        const char *what = depth == 0 ? "image" : "backing file";
        qcow_header h{};
        unsigned char start[QCOW_HEADER_BYTES];
        if (!read_file_start(at.c_str(), start, sizeof start) || !qcow_header_read(start, sizeof start, &h)) {
            image_refusal("QCOW image %s: the %s %s is no QCOW image libqcow reads\n", path, what,
                          at.c_str());
            return nullptr;
        }
        libqcow_file_t *f = nullptr;
        libqcow_error_t *e = nullptr;
        if (libqcow_file_initialize(&f, &e) != 1) {
            image_refusal("Unable to open QCOW image %s: %s\n", path, error_text(e).c_str());
            return nullptr;
        }
        if (libqcow_file_open(f, at.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
            image_refusal("Unable to open QCOW %s %s: %s\n", what, at.c_str(), error_text(e).c_str());
            libqcow_file_free(&f, &e);
            if (e != nullptr)
                libqcow_error_free(&e);
            return nullptr;
        }
        if (!disk->chain.empty()) {
            if (libqcow_file_set_parent_file(disk->chain.back(), f, &e) != 1) {
                image_refusal("Unable to read QCOW image %s through its backing file %s: %s\n", path,
                              at.c_str(), error_text(e).c_str());
                release(f);
                return nullptr;
            }
        }
        disk->chain.push_back(f);
        uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
        if (libqcow_file_get_encryption_method(f, &method, &e) != 1) {
            image_refusal("Unable to read QCOW %s %s: %s\n", what, at.c_str(), error_text(e).c_str());
            return nullptr;
        }
        if (method != LIBQCOW_ENCRYPTION_METHOD_NONE || h.encryption != 0) {
            image_refusal("QCOW %s %s is encrypted (%s): an encrypted image is not read\n", what,
                          at.c_str(), encryption_name(method != 0 ? method : h.encryption));
            return nullptr;
        }
        std::string name, why;
        if (!backing_name(f, &name, &why)) {
            image_refusal("Unable to read the backing file name of QCOW %s %s: %s\n", what,
                          at.c_str(), why.c_str());
            return nullptr;
        }
        if (depth == 0) {
            first = h;
            first_backing = name;
            disk->piece_bytes = h.cluster_bytes;
        }
        disk->piece_bytes = std::min(disk->piece_bytes, h.cluster_bytes);
        if (name.empty())
            break;
        if (!next_in_chain("QCOW image", "backing file", path, depth, name, &at))
            return nullptr;
    }

    size64_t media = 0;
    libqcow_error_t *e = nullptr;
    if (libqcow_file_get_media_size(disk->chain[0], &media, &e) != 1) {
        image_refusal("Unable to read the media size of QCOW image %s: %s\n", path,
                      error_text(e).c_str());
        return nullptr;
    }
    disk->media_size = media;
    if (disk->chain.size() == 1)
        disk->piece_bytes = 0;
    const char *format = first.version == 1 ? "QCOW" : "QCOW2";
    disk->facts_line = std::string(format) + " image: version " + std::to_string(first.version) +
                       ", cluster " + std::to_string(first.cluster_bytes) + ", " +
                       (first_backing.empty() ? std::string("no backing file")
                                              : "backing file " + first_backing);
    if (disk->chain.size() > 2)
        disk->facts_line += ", " + std::to_string(disk->chain.size()) + " files in its chain";
    disk->add_number("version", first.version);
    disk->add_number("cluster_bytes", first.cluster_bytes);
    disk->add_number("media_bytes", media);
    disk->add_text("backing_file", first_backing);
    disk->add_number("chain_files", disk->chain.size());
    return disk;
}

// Version 1 is "QCOW", 2 and 3 "QCOW2": one row each, read alike.
bool qcow_version_of(const char *path, uint32_t *version)
{
    unsigned char start[QCOW_HEADER_BYTES];
    libqcow_error_t *e = nullptr;
    const int r = libqcow_check_file_signature(path, &e);
    if (e != nullptr)
        libqcow_error_free(&e);
    qcow_header h{};
    if (r != 1 || !read_file_start(path, start, sizeof start) || !qcow_header_read(start, sizeof start, &h))
        return false;
    *version = h.version;
    return true;
}

bool is_qcow2_file(const char *path)
{
    uint32_t version = 0;
    return qcow_version_of(path, &version) && version >= 2;
}

bool is_qcow1_file(const char *path)
{
    uint32_t version = 0;
    return qcow_version_of(path, &version) && version == 1;
}

}  // namespace

const disk_backend qcow2_image_backend = virtual_disk_backend("QCOW2 image");

const disk_backend qcow1_image_backend = virtual_disk_backend("QCOW image");

namespace {

int open_qcow2_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &qcow2_image_backend, &qcow2_image_format, open_qcow);
}

int open_qcow1_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &qcow1_image_backend, &qcow1_image_format, open_qcow);
}

}  // namespace

// Told by the header's signature and version, whatever the file's name.
const image_format qcow2_image_format = {
    .name = "QCOW2",
    .probe = is_qcow2_file,
    .open = open_qcow2_image,
    .set_files = nullptr,
    .writable = 0,
    .set_words = "a QCOW2 image",
    .member_words = "a QCOW2 image",
    .report_key = "qcow",
    .report_facts = virtual_disk_facts,
};

const image_format qcow1_image_format = {
    .name = "QCOW",
    .probe = is_qcow1_file,
    .open = open_qcow1_image,
    .set_files = nullptr,
    .writable = 0,
    .set_words = "a QCOW image",
    .member_words = "a QCOW image",
    .report_key = "qcow",
    .report_facts = virtual_disk_facts,
};
