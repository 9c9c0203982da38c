// VMDK images (monolithic sparse and flat, split in 2 GB extents, stream-
// optimized), read through libvmdk, with their parents. Read-only.
//
// The descriptor (its own file, or embedded in a sparse extent) names the
// extent files; they are looked for beside it, and a missing one refuses the
// disk with its name before libvmdk opens any. A parent is looked for and
// opened the same way, to the end of the chain.
#include "image/virtual_disk.h"

#include <algorithm>

#include <libbfio.h>
#include <libvmdk.h>

extern const image_format vmdk_image_format;

namespace {

std::string error_text(libvmdk_error_t *&e)
{
    const std::string text = libyal_error_text(&e, libvmdk_error_sprint, libvmdk_error_free);
    return text.empty() ? "libvmdk reports no reason" : text;
}

// One VMDK of a chain: libvmdk's handle of its descriptor and the files of
// its extents, which the handle reads but does not own.
struct vmdk_file {
    libvmdk_handle_t *handle = nullptr;
    libbfio_pool_t *extents = nullptr;
};

void release_handle(libvmdk_handle_t *h)
{
    libvmdk_error_t *e = nullptr;
    libvmdk_handle_close(h, &e);
    if (e != nullptr)
        libvmdk_error_free(&e);
    libvmdk_handle_free(&h, &e);
    if (e != nullptr)
        libvmdk_error_free(&e);
}

void release_pool(libbfio_pool_t *pool)
{
    if (pool == nullptr)
        return;
    libbfio_error_t *e = nullptr;
    libbfio_pool_close_all(pool, &e);
    if (e != nullptr)
        libbfio_error_free(&e);
    libbfio_pool_free(&pool, &e);
    if (e != nullptr)
        libbfio_error_free(&e);
}

void release(const vmdk_file &f)
{
    release_handle(f.handle);
    release_pool(f.extents);
}

struct vmdk_disk : virtual_disk {
    // chain[0] is the disk, each next one the parent of the one before.
    std::vector<vmdk_file> chain;
    ~vmdk_disk() override
    {
        for (const vmdk_file &f : chain)
            release(f);
    }
    ssize_t read_at(void *buffer, size_t n, uint64_t offset) override
    {
        libvmdk_error_t *e = nullptr;
        const ssize_t r = libvmdk_handle_read_buffer_at_offset(chain[0].handle, buffer, n, (off64_t)offset, &e);
        if (e != nullptr)
            libvmdk_error_free(&e);
        return r == (ssize_t)n ? r : -1;
    }
};

const char *disk_type_name(int type)
{
    switch (type) {
    case LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE:
        return "monolithic sparse";
    case LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT:
        return "monolithic flat";
    case LIBVMDK_DISK_TYPE_2GB_EXTENT_SPARSE:
        return "2GB extent sparse";
    case LIBVMDK_DISK_TYPE_2GB_EXTENT_FLAT:
        return "2GB extent flat";
    case LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED:
        return "stream optimized";
    case LIBVMDK_DISK_TYPE_VMFS_FLAT:
    case LIBVMDK_DISK_TYPE_VMFS_FLAT_PRE_ALLOCATED:
    case LIBVMDK_DISK_TYPE_VMFS_FLAT_ZEROED:
        return "VMFS flat";
    case LIBVMDK_DISK_TYPE_VMFS_SPARSE:
    case LIBVMDK_DISK_TYPE_VMFS_SPARSE_THIN:
        return "VMFS sparse";
    case LIBVMDK_DISK_TYPE_CUSTOM:
        return "custom";
    default:
        return "of another type";
    }
}

// The extent file names the descriptor gives, in its order; false after
// setting why when libvmdk cannot tell them.
bool extent_names(libvmdk_handle_t *h, std::vector<std::string> *names, std::string *why)
{
    int count = 0;
    libvmdk_error_t *e = nullptr;
    if (libvmdk_handle_get_number_of_extents(h, &count, &e) != 1) {
        *why = error_text(e);
        return false;
    }
    for (int i = 0; i < count; i++) {
        libvmdk_extent_descriptor_t *d = nullptr;
        uint8_t text[4096];
        if (libvmdk_handle_get_extent_descriptor(h, i, &d, &e) != 1 ||
            libvmdk_extent_descriptor_get_utf8_filename(d, text, sizeof text, &e) != 1) {
            *why = error_text(e);
            if (d != nullptr)
                libvmdk_extent_descriptor_free(&d, nullptr);
            return false;
        }
        libvmdk_extent_descriptor_free(&d, nullptr);
        names->push_back((const char *)text);
    }
    return true;
}

// The parent name the descriptor gives; "" for none, false when libvmdk cannot say.
bool parent_name(libvmdk_handle_t *h, std::string *name, std::string *why)
{
    uint8_t text[4096];
    libvmdk_error_t *e = nullptr;
    const int r = libvmdk_handle_get_utf8_parent_filename(h, text, sizeof text, &e);
    if (r == -1) {
        *why = error_text(e);
        return false;
    }
    if (e != nullptr)
        libvmdk_error_free(&e);
    name->assign(r == 1 ? (const char *)text : "");
    return true;
}

// True when the file at path is a sparse extent (a descriptor embedded in
// it names itself as its one extent, by the name it was written under).
bool is_sparse_extent(const char *path)
{
    char start[4];
    return read_file_start(path, start, sizeof start) &&
           (memcmp(start, "KDMV", 4) == 0 || memcmp(start, "COWD", 4) == 0);
}

// The files of the extents the descriptor at path names, beside it; for a
// file that holds its descriptor, the file itself under whatever name it
// now has. False after setting why when libvmdk cannot tell them.
bool extent_files(libvmdk_handle_t *h, const std::string &path, std::vector<std::string> *files,
                  std::vector<std::string> *names, std::string *why)
{
    if (!extent_names(h, names, why))
        return false;
    if (names->size() == 1 && is_sparse_extent(path.c_str())) {
        files->push_back(path);
        return true;
    }
    const std::string folder = folder_of(path.c_str());
    for (const std::string &name : *names)
        files->push_back(folder + last_name_part(name));
    return true;
}

// Opens the descriptor at path and, when every one is there, its extents;
// false after printing why.
bool open_file(const char *disk, const std::string &path, const char *what, vmdk_file *out)
{
    libvmdk_handle_t *h = nullptr;
    libvmdk_error_t *e = nullptr;
    if (libvmdk_handle_initialize(&h, &e) != 1) {
        image_refusal("Unable to open VMDK image %s: %s\n", disk, error_text(e).c_str());
        return false;
    }
    if (libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        image_refusal("Unable to open the VMDK %s %s: %s\n", what, path.c_str(), error_text(e).c_str());
        libvmdk_handle_free(&h, &e);
        if (e != nullptr)
            libvmdk_error_free(&e);
        return false;
    }
    std::vector<std::string> files, names;
    std::string why;
    if (!extent_files(h, path, &files, &names, &why)) {
        image_refusal("Unable to read the extents of VMDK %s %s: %s\n", what, path.c_str(), why.c_str());
        release_handle(h);
        return false;
    }
    for (size_t i = 0; i < files.size(); i++) {
        if (!regular_file_exists(files[i])) {
            image_refusal("VMDK image %s: its extent %s is missing (looked for %s)\n", disk,
                          names[i].c_str(), files[i].c_str());
            release_handle(h);
            return false;
        }
    }
    std::vector<char *> list;
    for (std::string &file : files)
        list.push_back(file.data());
    libbfio_pool_t *pool = nullptr;
    libbfio_error_t *be = nullptr;
    if (libbfio_pool_initialize(&pool, 0, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES, &be) != 1 ||
        libbfio_file_pool_append_handles_for_names(pool, list.data(), (int)list.size(),
                                                   LIBBFIO_OPEN_READ, &be) != 1) {
        const std::string text = libyal_error_text(&be, libbfio_error_sprint, libbfio_error_free);
        image_refusal("Unable to open the extents of VMDK %s %s: %s\n", what, path.c_str(),
                      text.c_str());
        release_pool(pool);
        release_handle(h);
        return false;
    }
    if (libvmdk_handle_open_extent_data_files_file_io_pool(h, pool, &e) != 1) {
        image_refusal("Unable to open the extents of VMDK %s %s: %s\n", what, path.c_str(),
                      error_text(e).c_str());
        release_handle(h);
        release_pool(pool);
        return false;
    }
    *out = {h, pool};
    return true;
}

std::unique_ptr<virtual_disk> open_vmdk(const char *path)
{
    auto disk = std::make_unique<vmdk_disk>();
    std::string at = path;
    int first_type = LIBVMDK_DISK_TYPE_UNDEFINED;
    int first_extents = 0;
    std::string first_parent;
    for (int depth = 0;; depth++) {
        vmdk_file file;
        if (!open_file(path, at, depth == 0 ? "image" : "parent", &file))
            return nullptr;
        libvmdk_handle_t *h = file.handle;
        libvmdk_error_t *e = nullptr;
        if (!disk->chain.empty() &&
            libvmdk_handle_set_parent_handle(disk->chain.back().handle, h, &e) != 1) {
            image_refusal("Unable to read VMDK image %s through its parent %s: %s\n", path,
                          at.c_str(), error_text(e).c_str());
            release(file);
            return nullptr;
        }
        disk->chain.push_back(file);
        std::string name, why;
        if (!parent_name(h, &name, &why)) {
            image_refusal("Unable to read the parent name of VMDK image %s: %s\n", at.c_str(),
                          why.c_str());
            return nullptr;
        }
        if (depth == 0) {
            if (libvmdk_handle_get_disk_type(h, &first_type, &e) != 1 ||
                libvmdk_handle_get_number_of_extents(h, &first_extents, &e) != 1) {
                image_refusal("Unable to read the disk type of VMDK image %s: %s\n", path,
                              error_text(e).c_str());
                return nullptr;
            }
            first_parent = name;
        }
        if (name.empty())
            break;
        if (!next_in_chain("VMDK image", "parent", path, depth, name, &at))
            return nullptr;
    }

    size64_t media = 0;
    libvmdk_error_t *e = nullptr;
    if (libvmdk_handle_get_media_size(disk->chain[0].handle, &media, &e) != 1) {
        image_refusal("Unable to read the media size of VMDK image %s: %s\n", path,
                      error_text(e).c_str());
        return nullptr;
    }
    disk->media_size = media;
    // Grains are 4 KiB at least.
    if (disk->chain.size() > 1)
        disk->piece_bytes = 4096;
    disk->facts_line = std::string("VMDK image: ") + disk_type_name(first_type) + ", " +
                       std::to_string(first_extents) + (first_extents == 1 ? " extent" : " extents");
    if (!first_parent.empty())
        disk->facts_line += ", parent " + first_parent;
    if (disk->chain.size() > 2)
        disk->facts_line += ", " + std::to_string(disk->chain.size()) + " files in its chain";
    disk->add_text("disk_type", disk_type_name(first_type));
    disk->add_number("extents", (uint64_t)first_extents);
    disk->add_number("media_bytes", media);
    disk->add_text("parent", first_parent);
    disk->add_number("chain_files", disk->chain.size());
    return disk;
}

bool is_vmdk_file(const char *path)
{
    libvmdk_error_t *e = nullptr;
    const int r = libvmdk_check_file_signature(path, &e);
    if (e != nullptr)
        libvmdk_error_free(&e);
    return r == 1;
}

// The extent files a descriptor named <stem>.vmdk may have beside it, by
// the names VMware and qemu give them (nothing is read): <stem>-flat.vmdk,
// <stem>-s001.vmdk, <stem>-f001.vmdk on.
std::vector<std::string> vmdk_set_files(const char *path)
{
    std::vector<std::string> files{path};
    const size_t length = strlen(path);
    if (length <= 5 || strcmp(path + length - 5, ".vmdk") != 0)
        return files;
    const std::string stem(path, length - 5);
    if (regular_file_exists(stem + "-flat.vmdk"))
        files.push_back(stem + "-flat.vmdk");
    for (const char kind : {'s', 'f'}) {
        for (int i = 1; i < 1000; i++) {
            char suffix[16];
            snprintf(suffix, sizeof suffix, "-%c%03d.vmdk", kind, i);
            if (!regular_file_exists(stem + suffix))
                break;
            files.push_back(stem + suffix);
        }
    }
    return files;
}

}  // namespace

const disk_backend vmdk_image_backend = virtual_disk_backend("VMDK image");

namespace {

int open_vmdk_image(disk_control_block *dcb)
{
    return open_virtual_disk(dcb, &vmdk_image_backend, &vmdk_image_format, open_vmdk);
}

}  // namespace

// Told by the sparse header's or the descriptor's signature, whatever the
// file's name.
const image_format vmdk_image_format = {
    .name = "VMDK",
    .probe = is_vmdk_file,
    .open = open_vmdk_image,
    .set_files = vmdk_set_files,
    .writable = 0,
    .set_words = "a VMDK image",
    .member_words = "a file of a VMDK image",
    .report_key = "vmdk",
    .report_facts = virtual_disk_facts,
};
