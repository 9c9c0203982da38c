// The pieces of the virtual disk formats that read bytes or names
// themselves: the QCOW header fields of the drive block, and the folder and
// last part of a recorded parent or extent name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/virtual_disk.h"

namespace {

std::vector<unsigned char> qcow(uint32_t version, uint32_t bits, uint32_t crypt)
{
    std::vector<unsigned char> b(QCOW_HEADER_BYTES, 0);
    memcpy(b.data(), "QFI\xfb", 4);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + (size_t)i] = (unsigned char)(v >> (24 - 8 * i));
    };
    be32(4, version);
    if (version == 1) {
        b[32] = (unsigned char)bits;
        be32(36, crypt);
    } else {
        be32(20, bits);
        be32(32, crypt);
    }
    return b;
}

TEST(QcowHeader, FieldsOfEachVersionAndWhatIsNoHeader)
{
    struct {
        const char *name;
        std::vector<unsigned char> bytes;
        bool ok;
        uint32_t version, cluster, encryption;
    } cases[] = {
        {"version 3, 64 KiB", qcow(3, 16, 0), true, 3, 65536, 0},
        {"version 2, 512 bytes, AES", qcow(2, 9, 1), true, 2, 512, 1},
        {"version 1, 4 KiB (its own field places)", qcow(1, 12, 2), true, 1, 4096, 2},
        {"version 3, 2 MiB", qcow(3, 21, 0), true, 3, 2u << 20, 0},
        {"clusters below 512 bytes", qcow(3, 8, 0), false, 0, 0, 0},
        {"clusters above 2 MiB", qcow(3, 22, 0), false, 0, 0, 0},
        {"a cluster size that would overflow", qcow(2, 40, 0), false, 0, 0, 0},
        {"version 4", qcow(4, 16, 0), false, 0, 0, 0},
        {"version 0", qcow(0, 16, 0), false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qcow_header h{99, 99, 99};
        EXPECT_EQ(qcow_header_read(c.bytes.data(), c.bytes.size(), &h), c.ok);
        if (c.ok) {
            EXPECT_EQ(h.version, c.version);
            EXPECT_EQ(h.cluster_bytes, c.cluster);
            EXPECT_EQ(h.encryption, c.encryption);
        } else {
            EXPECT_EQ(h.version, 99u) << "left alone";
        }
    }
    std::vector<unsigned char> wrong = qcow(3, 16, 0);
    wrong[3] = 0xfa;
    qcow_header h{};
    EXPECT_FALSE(qcow_header_read(wrong.data(), wrong.size(), &h)) << "signature";
    const std::vector<unsigned char> good = qcow(3, 16, 0);
    EXPECT_FALSE(qcow_header_read(good.data(), good.size() - 1, &h)) << "one byte short";
}

TEST(RecordedNames, FolderAndLastPart)
{
    EXPECT_EQ(folder_of("disk.vmdk"), "");
    EXPECT_EQ(folder_of("/cases/c1/disk.vmdk"), "/cases/c1/");
    EXPECT_EQ(folder_of("/disk.vmdk"), "/");
    EXPECT_EQ(last_name_part("base.vhdx"), "base.vhdx");
    EXPECT_EQ(last_name_part("../images/base.qcow2"), "base.qcow2");
    EXPECT_EQ(last_name_part("C:\\VMs\\base.vhd"), "base.vhd");
    EXPECT_EQ(last_name_part("dir/"), "");
}

}  // namespace
