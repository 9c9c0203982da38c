// Hidden areas of a drive: sectors past the end the kernel shows. An ATA
// drive hides them behind a Host Protected Area, a Device Configuration
// Overlay or an accessible max address below its native one; an NVMe
// controller holds them in other namespaces or in capacity no namespace has.
// Only the read-only commands of hidden_commands.h are sent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct disk_control_block;

// The states the report names, in this order.
enum hidden_state {
    HIDDEN_NOT_APPLICABLE = 0,  // an image file, or a device made of others
    HIDDEN_NONE,
    HIDDEN_HPA,
    HIDDEN_DCO,
    HIDDEN_AMA,
    HIDDEN_NAMESPACES,
    HIDDEN_UNLOCKED_BY_KERNEL,
    HIDDEN_UNKNOWN,
};
const char *hidden_state_name(int state);

// One command sent, as the report lists it.
struct hidden_command_record {
    std::string name;
    bool ok = false;
    std::string error;  // "" when ok
};

// What IDENTIFY DEVICE tells of capacity and the features that hide sectors.
struct ata_identify_facts {
    uint64_t user_28 = 0;          // words 60-61
    uint64_t user_48 = 0;          // words 100-103
    bool lba48 = false;            // word 83 bit 10 (supported) and word 86 bit 10 (enabled)
    bool hpa_supported = false;    // word 82 bit 10
    bool hpa_enabled = false;      // word 85 bit 10
    bool dco_supported = false;    // word 83 bit 11
    bool ama_supported = false;    // word 119 bit 8, with word 119 valid (bits 15:14 = 01b)
    uint16_t words[8] = {};        // 60, 61, 82, 83, 85, 86, 119, 120 as read
    uint64_t user_addressable() const { return lba48 && user_48 != 0 ? user_48 : user_28; }
};
// Reads the facts of a 512-byte IDENTIFY DEVICE answer; false (and a reason)
// when the answer cannot be one (a packet device, all zero, words 60-61 and
// 100-103 both zero).
bool parse_ata_identify(const unsigned char *data, size_t size, ata_identify_facts *facts, std::string *why);
// The maximum LBA of a DEVICE CONFIGURATION IDENTIFY answer (words 3-6),
// false when the answer is no such structure (revision word 0 or the
// maximum zero).
bool parse_dco_identify(const unsigned char *data, size_t size, uint64_t *max_lba, std::string *why);

struct nvme_namespace_facts {
    uint32_t nsid = 0;
    uint64_t nsze = 0, ncap = 0, nuse = 0;  // in the namespace's own blocks
    unsigned lba_shift = 9;                 // LBADS of the format in use
    unsigned lba_format = 0;                // FLBAS bits 3:0 (and 6:5 for 16 formats)
    bool read = false;                      // its Identify answered
    bool active = false, allocated = false, this_node = false;
    uint64_t sectors() const;               // nsze in 512-byte sectors
};
struct nvme_controller_facts {
    uint64_t tnvmcap = 0, unvmcap = 0;  // bytes (the low 64 bits of the 128-bit fields)
    bool capacity_too_large = false;    // a high half was not zero
    uint16_t oacs = 0;
    bool ns_management = false;         // OACS bit 3
    uint32_t nn = 0;
};
bool parse_nvme_controller(const unsigned char *data, size_t size, nvme_controller_facts *facts, std::string *why);
bool parse_nvme_namespace(const unsigned char *data, size_t size, nvme_namespace_facts *facts, std::string *why);
// A namespace list: the nonzero identifiers in ascending order up to the first
// 0; false when they are not ascending or the list is cut.
bool parse_nvme_list(const unsigned char *data, size_t size, std::vector<uint32_t> *ids, std::string *why);

// One stretch a drive hides, as compared between drives.
struct hidden_piece {
    std::string kind;     // "HPA", "DCO", "AMA", "NVMe namespace nsid 2", "unallocated NVMe capacity"
    uint64_t sectors = 0; // in 512-byte sectors
    uint64_t first = 0;   // first LBA past the visible end (0 for NVMe pieces)
};

struct hidden_area {
    int state = HIDDEN_NOT_APPLICABLE;
    std::vector<int> states;  // every state found (HPA and DCO together)
    std::string reason;       // why unknown or not applicable
    uint64_t visible = 0;     // 512-byte sectors the kernel shows
    bool ata = false, nvme = false;
    // ATA, in 512-byte sectors (counts, not maximum LBAs).
    bool have_identify = false;
    ata_identify_facts identify;
    bool have_native = false;
    uint64_t native = 0;
    std::string native_command;
    bool have_dco = false;
    uint64_t dco = 0;
    bool have_ama = false;
    uint64_t ama_native = 0;
    unsigned logical_ratio = 1;  // logical sector in 512-byte sectors
    // NVMe.
    bool have_controller = false;
    nvme_controller_facts controller;
    uint32_t this_nsid = 0;
    bool have_active = false, have_allocated = false;
    std::vector<nvme_namespace_facts> namespaces;
    std::vector<hidden_command_record> commands;
    std::vector<hidden_piece> pieces;
};

// How a command reaches the drive.
enum drive_transport { TRANSPORT_SAT16, TRANSPORT_HDIO, TRANSPORT_NVME };

// The one place a hidden-area command leaves the program. ata_command and
// feature (or nvme_cns with nvme_nsid) name it; a command not on the
// allowed lists is refused here with EPERM and never sent. data receives 512
// (ATA) or 4096 (NVMe) bytes; *lba the maximum LBA a non-data ATA command
// returns. 0 when it succeeded, else -1 with *error saying why.
struct drive_command {
    drive_transport transport;
    uint8_t ata_command = 0;
    uint16_t feature = 0;
    uint8_t nvme_cns = 0;
    uint32_t nvme_nsid = 0;
};
int send_drive_command(int fd, const drive_command &cmd, unsigned char *data, uint64_t *lba, std::string *error);

// Reads the hidden areas of a drive the block device backend opened, by the
// drive's kind (identity.kind), and keeps the record on the drive.
void probe_hidden_area(disk_control_block *dcb);
// Works out the state and pieces from what was read (the probe's last step;
// also what the fuzz target drives).
void settle_hidden_area(hidden_area *h);

// The drive block's lines (after every other line of the block).
void log_hidden_area(FILE *log, const disk_control_block *dcb);
// The warning lines for a source and a destination.
std::vector<std::string> hidden_area_warnings(const disk_control_block *src, const disk_control_block *dst);
// Whether the drive hides sectors no compare reads.
bool has_hidden_area(const disk_control_block *dcb);
// The record of a drive, null for one never probed (an image file).
const hidden_area *hidden_area_of(const disk_control_block *dcb);
// Where each hidden stretch lies on the map: past the visible end, the ATA
// ones at their LBAs, the NVMe ones one after the other.
struct hidden_span {
    const hidden_piece *piece;
    uint64_t first;
};
std::vector<hidden_span> hidden_spans(const disk_control_block *dcb);
// One past the last sector the drive holds, hidden ones included.
uint64_t hidden_area_end(const disk_control_block *dcb);
// The drive block lines of a record (for the tests and the fuzz target).
std::vector<std::string> hidden_area_lines(const hidden_area &h);

