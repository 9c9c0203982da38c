// vdread: the least a compare of a raw image against its virtual disk can
// do: read the raw file and the disk's media through its library alone
// (libvmdk, libvhdi, libqcow), 1 MiB at a time, and count the differing
// 512-byte sectors. vdbench times drivediff against it.
//
//   vdread vmdk|vhdi|qcow RAW IMAGE    prints "<sectors> sectors, <n> differ"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

namespace {

constexpr size_t CHUNK = 1024 * 1024;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "vdread: %s\n", what);
    exit(2);
}

// One library's handle behind the same three calls.
struct reader {
    virtual ~reader() = default;
    virtual uint64_t size() = 0;
    virtual ssize_t read(void *buffer, size_t n, uint64_t offset) = 0;
};

struct vmdk_reader : reader {
    libvmdk_handle_t *h = nullptr;
    explicit vmdk_reader(const char *path)
    {
        std::string folder = path;
        folder = folder.find('/') == std::string::npos ? "." : folder.substr(0, folder.rfind('/'));
        if (libvmdk_handle_initialize(&h, nullptr) != 1 || libvmdk_handle_open(h, path, LIBVMDK_OPEN_READ, nullptr) != 1 ||
            libvmdk_handle_set_extent_data_files_path(h, folder.c_str(), folder.size(), nullptr) != 1 ||
            libvmdk_handle_open_extent_data_files(h, nullptr) != 1)
            fail("libvmdk cannot open the image");
    }
    ~vmdk_reader() override
    {
        libvmdk_handle_close(h, nullptr);
        libvmdk_handle_free(&h, nullptr);
    }
    uint64_t size() override
    {
        size64_t s = 0;
        libvmdk_handle_get_media_size(h, &s, nullptr);
        return s;
    }
    ssize_t read(void *b, size_t n, uint64_t o) override
    {
        return libvmdk_handle_read_buffer_at_offset(h, b, n, (off64_t)o, nullptr);
    }
};

struct vhdi_reader : reader {
    libvhdi_file_t *f = nullptr;
    explicit vhdi_reader(const char *path)
    {
        if (libvhdi_file_initialize(&f, nullptr) != 1 || libvhdi_file_open(f, path, LIBVHDI_OPEN_READ, nullptr) != 1)
            fail("libvhdi cannot open the image");
    }
    ~vhdi_reader() override
    {
        libvhdi_file_close(f, nullptr);
        libvhdi_file_free(&f, nullptr);
    }
    uint64_t size() override
    {
        size64_t s = 0;
        libvhdi_file_get_media_size(f, &s, nullptr);
        return s;
    }
    ssize_t read(void *b, size_t n, uint64_t o) override
    {
        return libvhdi_file_read_buffer_at_offset(f, b, n, (off64_t)o, nullptr);
    }
};

struct qcow_reader : reader {
    libqcow_file_t *f = nullptr;
    explicit qcow_reader(const char *path)
    {
        if (libqcow_file_initialize(&f, nullptr) != 1 || libqcow_file_open(f, path, LIBQCOW_OPEN_READ, nullptr) != 1)
            fail("libqcow cannot open the image");
    }
    ~qcow_reader() override
    {
        libqcow_file_close(f, nullptr);
        libqcow_file_free(&f, nullptr);
    }
    uint64_t size() override
    {
        size64_t s = 0;
        libqcow_file_get_media_size(f, &s, nullptr);
        return s;
    }
    ssize_t read(void *b, size_t n, uint64_t o) override
    {
        return libqcow_file_read_buffer_at_offset(f, b, n, (off64_t)o, nullptr);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: vdread vmdk|vhdi|qcow RAW IMAGE");
    reader *r = strcmp(argv[1], "vmdk") == 0   ? static_cast<reader *>(new vmdk_reader(argv[3]))
                : strcmp(argv[1], "vhdi") == 0 ? static_cast<reader *>(new vhdi_reader(argv[3]))
                : strcmp(argv[1], "qcow") == 0 ? static_cast<reader *>(new qcow_reader(argv[3]))
                                               : nullptr;
    if (r == nullptr)
        fail("the library is vmdk, vhdi or qcow");
    const int raw = open(argv[2], O_RDONLY);
    if (raw < 0)
        fail("cannot open the raw image");
    const uint64_t size = r->size();
    std::vector<unsigned char> a(CHUNK), b(CHUNK);
    uint64_t differ = 0;
    for (uint64_t at = 0; at < size; at += CHUNK) {
        const size_t n = (size_t)std::min<uint64_t>(CHUNK, size - at);
        if (pread(raw, a.data(), n, (off_t)at) != (ssize_t)n || r->read(b.data(), n, at) != (ssize_t)n)
            fail("a read failed");
        for (size_t s = 0; s < n; s += 512)
            if (memcmp(a.data() + s, b.data() + s, std::min<size_t>(512, n - s)) != 0)
                differ++;
    }
    printf("%llu sectors, %llu differ\n", (unsigned long long)(size / 512), (unsigned long long)differ);
    delete r;
    close(raw);
    return 0;
}
