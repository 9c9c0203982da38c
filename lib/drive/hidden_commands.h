// The only commands the suite ever sends to a drive to learn of its hidden
// areas. Every one of them reads; none sets a maximum address, changes or
// freezes an overlay, or alters a namespace. send_drive_command
// (hidden_area.cpp) refuses any command that is not in these tables, and the
// end-to-end tests fail on any command the simulated drive saw that is not.
#pragma once

#include <cstddef>
#include <cstdint>

// An ATA command, told apart by its command code and, where the code has
// subcommands that change the drive, its feature value.
struct allowed_ata_command {
    const char *name;
    uint8_t command;
    uint16_t feature;
    bool check_feature;  // the code's other features change the drive
    bool ext;            // a 48-bit command (EXTEND)
    bool data_in;        // 512 bytes come back (PIO data-in); else non-data
};

inline constexpr allowed_ata_command ALLOWED_ATA_COMMANDS[] = {
    {.name = "IDENTIFY DEVICE", .command = 0xEC, .feature = 0, .check_feature = false, .ext = false, .data_in = true},
    {.name = "READ NATIVE MAX ADDRESS", .command = 0xF8, .feature = 0, .check_feature = false, .ext = false,
     .data_in = false},
    {.name = "READ NATIVE MAX ADDRESS EXT", .command = 0x27, .feature = 0, .check_feature = false, .ext = true,
     .data_in = false},
    // 0xB1 with C0h restores, C1h freezes and C3h sets the overlay: only C2h reads.
    {.name = "DEVICE CONFIGURATION IDENTIFY", .command = 0xB1, .feature = 0xC2, .check_feature = true, .ext = false,
     .data_in = true},
    // 0x78 with 0001h sets and 0002h freezes the accessible max address.
    {.name = "GET NATIVE MAX ADDRESS EXT", .command = 0x78, .feature = 0x0000, .check_feature = true, .ext = true,
     .data_in = false},
};

// An NVMe admin command: Identify (opcode 06h) with one of these CNS values.
struct allowed_nvme_command {
    const char *name;
    uint8_t opcode;
    uint8_t cns;
};

inline constexpr allowed_nvme_command ALLOWED_NVME_COMMANDS[] = {
    {.name = "Identify Namespace", .opcode = 0x06, .cns = 0x00},
    {.name = "Identify Controller", .opcode = 0x06, .cns = 0x01},
    {.name = "Identify Active Namespace List", .opcode = 0x06, .cns = 0x02},
    {.name = "Identify Allocated Namespace List", .opcode = 0x06, .cns = 0x10},
    {.name = "Identify Allocated Namespace", .opcode = 0x06, .cns = 0x11},
};

// The table entry of an ATA command, or null when it may not be sent.
inline const allowed_ata_command *allowed_ata(uint8_t command, uint16_t feature)
{
    for (const allowed_ata_command &c : ALLOWED_ATA_COMMANDS)
        if (c.command == command && (!c.check_feature || c.feature == feature))
            return &c;
    return nullptr;
}

// The table entry of an NVMe admin command, or null when it may not be sent.
inline const allowed_nvme_command *allowed_nvme(uint8_t opcode, uint8_t cns)
{
    for (const allowed_nvme_command &c : ALLOWED_NVME_COMMANDS)
        if (c.opcode == opcode && c.cns == cns)
            return &c;
    return nullptr;
}
