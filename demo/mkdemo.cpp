// mkdemo: writes a small source image and a copy of it for the demonstration.
//
// The source holds a primary partition, an extended partition with two logical
// partitions, and unallocated space. The destination is a copy in which the
// primary partition has moved, three sectors of the first logical partition
// differ, and 4000 more sectors carry the address-stamp fill of byte F6.
#include <cstdio>
#include <string>

#include "fixture.h"

using fixture::entry;
using fixture::image;

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const uint64_t src_size = 20000, dst_size = 24000;

    image src(src_size);
    src.set_entry(0, 0, entry(0x83, 63, 5000, 0x80))
        .set_entry(0, 1, entry(0x05, 6000, 12000))
        .set_entry(6000, 0, entry(0x83, 63, 4000))      // first logical partition at 6063
        .set_entry(6000, 1, entry(0x05, 5000, 6000))    // next record at 6000 + 5000
        .set_entry(11000, 0, entry(0x07, 63, 5000));    // second logical partition at 11063
    src.number_sectors(63, 5000).number_sectors(6063, 4000).number_sectors(11063, 5000);
    src.number_sectors(18000, 2000);

    image dst(dst_size);
    dst.copy_from(src, 0, 0, src_size);
    // The primary partition moved from 63 to 504, its contents with it.
    dst.fill(63, 5000, 0x00);
    dst.copy_from(src, 63, 504, 5000);
    dst.set_entry(0, 0, entry(0x83, 504, 5000, 0x80));
    // Three damaged sectors in the first logical partition.
    dst.set_byte(7000, 100, 0xEE).set_byte(7001, 0, 0xEE).set_byte(9000, 511, 0xEE);
    // The copy's larger drive: the rest filled with the address-stamp fill F6.
    dst.stamp_fill(src_size, dst_size - src_size, 0xF6);

    src.write(dir + "/source.img");
    dst.write(dir + "/copy.img");
    printf("wrote %s/source.img (%llu sectors) and %s/copy.img (%llu sectors)\n", dir.c_str(),
           (unsigned long long)src_size, dir.c_str(), (unsigned long long)dst_size);
    return 0;
}
