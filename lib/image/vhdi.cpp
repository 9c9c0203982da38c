// VHD and VHDX images (fixed, dynamic, differencing), read through libvhdi.
// Read-only.
//
// libvhdi reads a differencing disk only through a parent it is handed: each
// file's recorded parent name is looked for beside it and opened the same
// way, to the end of the chain; a missing parent refuses the disk with its
// name. A VHDX that records 4096-byte sectors has its tables read in them.
#include "image/virtual_disk.h"

#include <libvhdi.h>

extern const image_format vhd_image_format;
extern const image_format vhdx_image_format;

namespace {

std::string error_text(libvhdi_error_t *&e)
{
    const std::string text = libyal_error_text(&e, libvhdi_error_sprint, libvhdi_error_free);
    return text.empty() ? "libvhdi reports no reason" : text;
}

void release(libvhdi_file_t *f)
{
    libvhdi_error_t *e = nullptr;
    libvhdi_file_close(f, &e);
    if (e != nullptr)
        libvhdi_error_free(&e);
    libvhdi_file_free(&f, &e);
    if (e != nullptr)
        libvhdi_error_free(&e);
}

struct vhdi_disk : virtual_disk {
    // chain[0] is the disk, each next one the parent of the one before.
    std::vector<libvhdi_file_t *> chain;
    ~vhdi_disk() override
    {
        for (libvhdi_file_t *f : chain)
            release(f);
    }
    ssize_t read_at(void *buffer, size_t n, uint64_t offset) override
    {
        libvhdi_error_t *e = nullptr;
        const ssize_t r = libvhdi_file_read_buffer_at_offset(chain[0], buffer, n, (off64_t)offset, &e);
        if (e != nullptr)
            libvhdi_error_free(&e);
        return r == (ssize_t)n ? r : -1;
    }
};

const char *disk_type_name(uint32_t type)
{
    switch (type) {
    case LIBVHDI_DISK_TYPE_FIXED:
        return "fixed";
    case LIBVHDI_DISK_TYPE_DYNAMIC:
        return "dynamic";
    case LIBVHDI_DISK_TYPE_DIFFERENTIAL:
        return "differencing";
    default:
        return "of an unknown type";
    }
}

// The parent name a differencing disk records; "" for none, false when
// libvhdi cannot say.
bool parent_name(libvhdi_file_t *f, std::string *name, std::string *why)
{
    uint8_t text[4096];
    libvhdi_error_t *e = nullptr;
    const int r = libvhdi_file_get_utf8_parent_filename(f, text, sizeof text, &e);
    if (r == -1) {
        *why = error_text(e);
        return false;
    }
    if (e != nullptr)
        libvhdi_error_free(&e);
    name->assign(r == 1 ? (const char *)text : "");
    return true;
}

// Opens path for reading; null after printing why.
libvhdi_file_t *open_file(const char *disk, const std::string &path, const char *what)
{
    libvhdi_file_t *f = nullptr;
    libvhdi_error_t *e = nullptr;
    if (libvhdi_file_initialize(&f, &e) != 1) {
        image_refusal("Unable to open virtual disk %s: %s\n", disk, error_text(e).c_str());
        return nullptr;
    }
    if (libvhdi_file_open(f, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
        image_refusal("Unable to open the %s %s: %s\n", what, path.c_str(), error_text(e).c_str());
        libvhdi_file_free(&f, &e);
        if (e != nullptr)
            libvhdi_error_free(&e);
        return nullptr;
    }
    return f;
}

std::unique_ptr<virtual_disk> open_vhdi(const char *path)
{
    auto disk = std::make_unique<vhdi_disk>();
    std::string at = path;
    int first_kind = 0;
    uint32_t first_type = 0;
    std::string first_parent;
    for (int depth = 0;; depth++) {
        libvhdi_file_t *f = open_file(path, at, depth == 0 ? "virtual disk" : "parent disk");
        if (f == nullptr)
            return nullptr;
        libvhdi_error_t *e = nullptr;
        if (!disk->chain.empty() && libvhdi_file_set_parent_file(disk->chain.back(), f, &e) != 1) {
            image_refusal("Unable to read virtual disk %s through its parent %s: %s\n", path,
                          at.c_str(), error_text(e).c_str());
            release(f);
            return nullptr;
        }
        disk->chain.push_back(f);
        int kind = 0;
        uint32_t type = 0;
        if (libvhdi_file_get_file_type(f, &kind, &e) != 1 || libvhdi_file_get_disk_type(f, &type, &e) != 1) {
            image_refusal("Unable to read the disk type of %s: %s\n", at.c_str(), error_text(e).c_str());
            return nullptr;
        }
        std::string name, why;
        if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL && !parent_name(f, &name, &why)) {
            image_refusal("Unable to read the parent name of differencing disk %s: %s\n", at.c_str(),
                          why.c_str());
            return nullptr;
        }
        if (depth == 0) {
            first_kind = kind;
            first_type = type;
            first_parent = name;
        }
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL)
            break;
        if (name.empty()) {
            image_refusal("Differencing disk %s names no parent\n", at.c_str());
            return nullptr;
        }
        if (!next_in_chain("Virtual disk", "parent", path, depth, name, &at))
            return nullptr;
    }

    size64_t media = 0;
    uint32_t sector = 0;
    libvhdi_error_t *e = nullptr;
    if (libvhdi_file_get_media_size(disk->chain[0], &media, &e) != 1 ||
        libvhdi_file_get_bytes_per_sector(disk->chain[0], &sector, &e) != 1) {
        image_refusal("Unable to read the media size of virtual disk %s: %s\n", path,
                      error_text(e).c_str());
        return nullptr;
    }
    disk->media_size = media;
    // A differencing disk keeps or leaves each sector of a block on its own.
    if (disk->chain.size() > 1)
        disk->piece_bytes = SECTOR_SIZE;
    if (sector == 512 || sector == 4096)
        disk->bytes_per_sector = sector;
    const char *format = first_kind == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : "VHD";
    disk->facts_line = std::string(format) + " image: " + disk_type_name(first_type);
    if (!first_parent.empty())
        disk->facts_line += ", parent " + last_name_part(first_parent);
    if (disk->chain.size() > 2)
        disk->facts_line += ", " + std::to_string(disk->chain.size()) + " files in its chain";
    disk->add_text("disk_type", disk_type_name(first_type));
    disk->add_number("media_bytes", media);
    disk->add_number("bytes_per_sector", disk->bytes_per_sector);
    disk->add_text("parent", first_parent);
    disk->add_number("chain_files", disk->chain.size());
    return disk;
}

// VHDX begins with its identifier; VHD (whose fixed form has its footer
// alone, at the end) is what else libvhdi takes.
bool is_vhdx_start(const char *path)
{
    char start[8];
    return read_file_start(path, start, sizeof start) && memcmp(start, "vhdxfile", 8) == 0;
}

// A dynamic or differencing VHD begins with a copy of its footer: one cut
// short, which libvhdi no longer knows by the footer at its end, is still a
// VHD (and refused as damaged), never a raw image.
bool is_vhd_start(const char *path)
{
    char start[8];
    return read_file_start(path, start, sizeof start) && memcmp(start, "conectix", 8) == 0;
}

bool is_vhdi_file(const char *path)
{
    libvhdi_error_t *e = nullptr;
    const int r = libvhdi_check_file_signature(path, &e);
    if (e != nullptr)
        libvhdi_error_free(&e);
    return r == 1 || is_vhd_start(path);
}

bool is_vhdx_file(const char *path)
{
    return is_vhdi_file(path) && is_vhdx_start(path);
}

bool is_vhd_file(const char *path)
{
    return is_vhdi_file(path) && !is_vhdx_start(path);
}

}  // namespace

const disk_backend vhd_image_backend = virtual_disk_backend("VHD image");

const disk_backend vhdx_image_backend = virtual_disk_backend("VHDX image");

namespace {

int open_vhd_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &vhd_image_backend, &vhd_image_format, open_vhdi);
}

int open_vhdx_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &vhdx_image_backend, &vhdx_image_format, open_vhdi);
}

}  // namespace

// Told by their signatures, whatever the file's name.
const image_format vhdx_image_format = {
    .name = "VHDX",
    .probe = is_vhdx_file,
    .open = open_vhdx_image,
    .set_files = nullptr,
    .writable = 0,
    .set_words = "a VHDX image",
    .member_words = "a VHDX image",
    .report_key = "vhdx",
    .report_facts = virtual_disk_facts,
};

const image_format vhd_image_format = {
    .name = "VHD",
    .probe = is_vhd_file,
    .open = open_vhd_image,
    .set_files = nullptr,
    .writable = 0,
    .set_words = "a VHD image",
    .member_words = "a VHD image",
    .report_key = "vhd",
    .report_facts = virtual_disk_facts,
};
