// Block device backend: the probe that opens a drive through its device node
// and asks the kernel what it is (sysfs), its geometry, size, sector sizes,
// write protection and identity, the transfers through the node's
// descriptor, and the drive block lines of what the probe learned.
//
// SCSI-like (sd) and IDE (hd) drives take the classic requests: an identity
// request that fails refuses the drive. Every other kind reads its identity
// from the NVMe controller or from sysfs and never fails on identity alone.
// Files that are no block device known to sysfs keep the classic rule: the
// path's sixth character chooses SCSI or IDE.
#include "drive/drive.h"
#include "drive/hidden_area.h"
#include "base/ull.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <linux/nvme_ioctl.h>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- transfers

// Places the descriptor at offset; false, with errno set, when it cannot be.
bool seek_fd(int fd, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX) {
        errno = EINVAL;
        return false;
    }
    return lseek64(fd, (off64_t)offset, SEEK_SET) >= 0;
}

ssize_t block_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    return seek_fd(dcb->io.fd, offset) ? read(dcb->io.fd, buf, n) : DISK_SEEK_FAILED;
}

ssize_t block_write(const disk_control_block *dcb, const void *buf, size_t n, uint64_t offset)
{
    return seek_fd(dcb->io.fd, offset) ? write(dcb->io.fd, buf, n) : DISK_SEEK_FAILED;
}

int block_sync(const disk_control_block *dcb)
{
    return fsync(dcb->io.fd);
}

void block_close(disk_control_block *dcb)
{
    if (dcb->io.fd >= 0)
        close(dcb->io.fd);
    dcb->io.fd = -1;
}

// ---------------------------------------------------------------- sysfs

// Copies text into a field of size bytes, cut to fit.
void set_field(char *field, size_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// Attribute texts read from sysfs: a path, a model, a member list.
constexpr size_t ATTR_SIZE = PATH_MAX;

// Opens dir/name for reading (a file or a folder); negative when it cannot.
int open_entry(const char *dir, const char *name)
{
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path)
        return -1;
    return open(path, O_RDONLY | O_CLOEXEC);
}

// Reads the attribute dir/name into text without its line end and trailing
// blanks; false when it cannot be read.
bool read_attr(const char *dir, const char *name, char *text, size_t size)
{
    int fd = open_entry(dir, name);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n < 0)
        return false;
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
        n--;
    text[n] = '\0';
    return true;
}

// Whether dir/name exists (a file or a folder).
bool has_entry(const char *dir, const char *name)
{
    int fd = open_entry(dir, name);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The last component of the link dir/name's target; false when it is no link.
bool link_name(const char *dir, const char *name, char *text, size_t size)
{
    char path[PATH_MAX], target[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path)
        return false;
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const char *last = strrchr(target, '/');
    set_field(text, size, last != nullptr ? last + 1 : target);
    return true;
}


// The sysfs folder of the disk behind a device number (the whole disk for a
// partition) and the device's own name there; false when sysfs has none.
bool sysfs_disk(dev_t rdev, char *dir, size_t size, char *name, size_t name_size)
{
    snprintf(dir, size, "/sys/dev/block/%u:%u", major(rdev), minor(rdev));
    char dev_text[64];
    if (!read_attr(dir, "dev", dev_text, sizeof dev_text))
        return false;
    if (!link_name("/sys/dev/block", dir + strlen("/sys/dev/block/"), name, name_size))
        set_field(name, name_size, dir + strlen("/sys/dev/block/"));
    if (has_entry(dir, "partition"))
        strncat(dir, "/..", size - strlen(dir) - 1);
    return true;
}

// The driver of the disk's device, or of the device's parent (an NVMe
// namespace hangs below its controller).
bool driver_of(const char *dir, char *driver, size_t size)
{
    if (link_name(dir, "device/driver", driver, size))
        return true;
    return link_name(dir, "device/device/driver", driver, size);
}

// The kinds whose drive block stays classic: sd and hd drives, and paths
// that are no block device sysfs knows.
bool classic_kind(int kind)
{
    return kind == DRIVE_BY_PATH || kind == DRIVE_SCSI || kind == DRIVE_IDE;
}

int kind_of(const char *dir)
{
    if (has_entry(dir, "dm/name"))
        return DRIVE_DM;
    if (has_entry(dir, "md/level"))
        return DRIVE_MD;
    if (has_entry(dir, "loop/backing_file"))
        return DRIVE_LOOP;
    char driver[256];
    if (!driver_of(dir, driver, sizeof driver))
        return DRIVE_OTHER;
    if (strcmp(driver, "sd") == 0)
        return DRIVE_SCSI;
    if (strcmp(driver, "ide-disk") == 0 || strcmp(driver, "ide-gd") == 0)
        return DRIVE_IDE;
    if (strcmp(driver, "nvme") == 0)
        return DRIVE_NVME;
    if (strcmp(driver, "virtio_blk") == 0)
        return DRIVE_VIRTIO;
    return DRIVE_OTHER;
}

// ---------------------------------------------------------------- identity

// Sends one 6-byte INQUIRY command; *reply points at the reply, which comes
// back in place of the command bytes and stays valid until the next call.
int scsi_inquiry(int fd, const unsigned char command[6], const unsigned char **reply)
{
    static unsigned char request[10240];
    const uint32_t in_len = 0, out_len = 1024;
    memset(request, 0, sizeof request);
    memcpy(request, &in_len, 4);
    memcpy(request + 4, &out_len, 4);
    memcpy(request + 8, command, 6);
    *reply = request + 8;
    return ioctl(fd, SCSI_IOCTL_SEND_COMMAND, request);
}

// Copies a blank-padded text field without its trailing blanks and NULs.
void copy_trimmed(char *field, size_t size, const unsigned char *text, size_t width)
{
    while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == '\0'))
        width--;
    if (width > size - 1)
        width = size - 1;
    memcpy(field, text, width);
    field[width] = '\0';
}

// An IDENTIFY string: two characters per 16-bit word, the first in the high byte.
void copy_ata_string(char *field, size_t size, const unsigned char *words, size_t width)
{
    unsigned char text[64];
    for (size_t i = 0; i + 1 < width && i + 1 < sizeof text; i += 2) {
        text[i] = words[i + 1];
        text[i + 1] = words[i];
    }
    copy_trimmed(field, size, text, width);
}

// The SCSI identity requests of the sd path: serial page, standard inquiry,
// and for a disk behind a SCSI-to-ATA layer the ATA Information page, whose
// 40-character model and firmware the 16-character product field cannot hold.
int scsi_identity(disk_control_block *dcb)
{
    const unsigned char serial_page[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
    const unsigned char *reply = nullptr;
    int r = scsi_inquiry(dcb->io.fd, serial_page, &reply);
    if (r != 0) {
        say_text("Could not get serial number (EVPD not supported) (ioctl status %d)\n", r);
    } else {
        // The page may announce up to 255 bytes; the field holds 20.
        size_t n = reply[3];
        if (n > sizeof dcb->identity.serial - 1)
            n = sizeof dcb->identity.serial - 1;
        memcpy(dcb->identity.serial, reply + 4, n);
        dcb->identity.serial[n] = '\0';
    }

    const unsigned char inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
    r = scsi_inquiry(dcb->io.fd, inquiry, &reply);
    if (r != 0) {
        say_text("Could not get drive model (ioctl status %d)\n", r);
        return STATUS_FAILED;
    }
    memcpy(dcb->identity.model, reply + 16, 16);
    dcb->identity.model[16] = '\0';
    if (dcb->identity.kind != DRIVE_SCSI || memcmp(reply + 8, "ATA     ", 8) != 0)
        return STATUS_OK;

    // Page 0x89 is 572 bytes long; the IDENTIFY DEVICE data starts at byte 60.
    const unsigned char ata_page[6] = {0x12, 0x01, 0x89, 0x02, 0x3C, 0x00};
    if (scsi_inquiry(dcb->io.fd, ata_page, &reply) != 0 || reply[1] != 0x89)
        return STATUS_OK;  // the classic identity is all there is
    char model[41], firmware[9];
    copy_ata_string(model, sizeof model, reply + 60 + 54, 40);
    copy_ata_string(firmware, sizeof firmware, reply + 60 + 46, 8);
    snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "ATA drive: model %s, firmware %s", model,
             firmware);
    return STATUS_OK;
}

int ide_identity(disk_control_block *dcb)
{
    unsigned char identity[512];
    memset(identity, 0, sizeof identity);
    int r = ioctl(dcb->io.fd, HDIO_GET_IDENTITY, identity);
    if (r != 0) {
        say_text("ioctl(HDIO_GET_IDENTITY) status\t= %d\n", r);
        return STATUS_FAILED;
    }
    memcpy(dcb->identity.serial, identity + 20, 20);
    dcb->identity.serial[20] = '\0';
    memcpy(dcb->identity.model, identity + 54, 40);
    dcb->identity.model[40] = '\0';
    return STATUS_OK;
}

// Identify Controller (CNS 1) through the admin command request; the
// controller's sysfs attributes when the request is refused (it needs
// CAP_SYS_ADMIN).
void nvme_identity(disk_control_block *dcb, const char *dir, const char *name)
{
    char firmware[ATTR_SIZE] = "";
    static unsigned char data[4096];
    uint64_t unused = 0;
    std::string error;
    const drive_command identify{.transport = TRANSPORT_NVME, .nvme_cns = 0x01};
    if (send_drive_command(dcb->io.fd, identify, data, &unused, &error) == 0) {
        copy_trimmed(dcb->identity.serial, sizeof dcb->identity.serial, data + 4, 20);
        copy_trimmed(dcb->identity.model, sizeof dcb->identity.model, data + 24, 40);
        copy_trimmed(firmware, sizeof firmware, data + 64, 8);
    } else {
        char controller[256], class_dir[PATH_MAX], text[ATTR_SIZE];
        if (link_name(dir, "device", controller, sizeof controller)) {
            snprintf(class_dir, sizeof class_dir, "/sys/class/nvme/%s", controller);
            if (read_attr(class_dir, "model", text, sizeof text))
                set_field(dcb->identity.model, sizeof dcb->identity.model, text);
            if (read_attr(class_dir, "serial", text, sizeof text))
                set_field(dcb->identity.serial, sizeof dcb->identity.serial, text);
            read_attr(class_dir, "firmware_rev", firmware, sizeof firmware);
        }
    }
    int nsid = ioctl(dcb->io.fd, NVME_IOCTL_ID);
    char ns_text[32];
    if (nsid <= 0 && read_attr(dir, "nsid", ns_text, sizeof ns_text))
        nsid = atoi(ns_text);
    const char *n = strrchr(name, 'n');  // nvme0n1: namespace 1
    if (nsid <= 0 && n != nullptr && n != name)
        nsid = atoi(n + 1);
    if (nsid > 0)
        snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "NVMe drive: firmware %s, namespace %d",
                 firmware[0] ? firmware : "unknown", nsid);
    else
        snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "NVMe drive: firmware %s, namespace unknown",
                 firmware[0] ? firmware : "unknown");
}

// The identity of the kinds that only sysfs describes.
void sysfs_identity(disk_control_block *dcb, const char *dir, const char *name)
{
    char text[ATTR_SIZE], more[ATTR_SIZE];
    switch (dcb->identity.kind) {
    case DRIVE_VIRTIO: {
        set_field(dcb->identity.model, sizeof dcb->identity.model, "virtio disk");
        bool has_serial = read_attr(dir, "serial", text, sizeof text) && text[0] != '\0';
        if (has_serial)
            set_field(dcb->identity.serial, sizeof dcb->identity.serial, text);
        snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "Virtio drive: %s, serial %s", name,
                 has_serial ? text : "none");
        break;
    }
    case DRIVE_DM: {
        if (!read_attr(dir, "dm/name", text, sizeof text))
            text[0] = '\0';
        set_field(dcb->identity.model, sizeof dcb->identity.model, text);
        int n = snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "Device mapper: %s, name %s", name,
                         text);
        if (read_attr(dir, "dm/uuid", more, sizeof more) && more[0] != '\0' && n > 0 &&
            (size_t)n < sizeof dcb->identity.kind_line)
            snprintf(dcb->identity.kind_line + n, sizeof dcb->identity.kind_line - n, ", uuid %s", more);
        break;
    }
    case DRIVE_MD: {
        if (!read_attr(dir, "md/level", text, sizeof text))
            text[0] = '\0';
        snprintf(dcb->identity.model, sizeof dcb->identity.model, "md %.37s", text);
        // Members are md/rd0 .. md/rd(raid_disks - 1), links to dev-<member>;
        // a missing slot is a failed or removed member.
        char disks[32], members[ATTR_SIZE] = "";
        int count = read_attr(dir, "md/raid_disks", disks, sizeof disks) ? atoi(disks) : 0;
        if (count > 256)
            count = 256;  // no kernel array has more slots
        for (int i = 0; i < count; i++) {
            char slot[32], member[256];
            snprintf(slot, sizeof slot, "md/rd%d", i);
            if (!link_name(dir, slot, member, sizeof member))
                continue;
            const char *m = strncmp(member, "dev-", 4) == 0 ? member + 4 : member;
            size_t used = strlen(members);
            snprintf(members + used, sizeof members - used, "%s%s", used ? " " : "", m);
        }
        snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "MD array: %.64s, level %.32s, members %.4000s",
                 name, text, members[0] ? members : "none");
        break;
    }
    case DRIVE_LOOP: {
        set_field(dcb->identity.model, sizeof dcb->identity.model, "loop device");
        if (!read_attr(dir, "loop/backing_file", text, sizeof text) || text[0] == '\0') {
            snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "Loop device: %s, no backing file", name);
            break;
        }
        int n = snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "Loop device: %s, backing file %s",
                         name, text);
        // The drive then starts this far into the file.
        if (read_attr(dir, "loop/offset", more, sizeof more) && strcmp(more, "0") != 0 && n > 0 &&
            (size_t)n < sizeof dcb->identity.kind_line)
            snprintf(dcb->identity.kind_line + n, sizeof dcb->identity.kind_line - n, ", offset %s", more);
        break;
    }
    default: {
        char driver[256];
        if (read_attr(dir, "device/model", text, sizeof text) ||
            read_attr(dir, "device/name", text, sizeof text))
            set_field(dcb->identity.model, sizeof dcb->identity.model, text);
        if (read_attr(dir, "serial", text, sizeof text) ||
            read_attr(dir, "device/serial", text, sizeof text))
            set_field(dcb->identity.serial, sizeof dcb->identity.serial, text);
        snprintf(dcb->identity.kind_line, sizeof dcb->identity.kind_line, "Block device: %s, driver %s", name,
                 driver_of(dir, driver, sizeof driver) ? driver : "unknown");
        break;
    }
    }
}

// ---------------------------------------------------------------- drive block

// The line of a geometry its driver made up. The reported head count still
// forms C/H/S addresses; the sectors per track never do.
void log_made_up_geometry(FILE *log, const disk_control_block *dcb)
{
    const char *heads = dcb->geometry.heads == 1 ? "head" : "heads";
    fprintf(log, "Geometry: made up by the driver; %llu %s and %llu %s per track reported, "
            "addressed with %llu %s and %d sectors per track\n",
            (ull)dcb->geometry.heads, heads, (ull)dcb->geometry.sectors_per_track,
            dcb->geometry.sectors_per_track == 1 ? "sector" : "sectors", (ull)dcb->geometry.heads, heads, TRACK_SECTORS);
}

// sd and hd drives keep the classic block; they add a line only where it
// tells something the block cannot. Every other kind shows all of them.
void block_describe(const disk_control_block *dcb, FILE *log)
{
    const bool classic = classic_kind(dcb->identity.kind);
    if (dcb->identity.node_path[0] != '\0' && (!classic || dcb->identity.path_is_link))
        fprintf(log, "Device %s\n", dcb->identity.node_path);
    if (dcb->identity.kind_line[0] != '\0')
        fprintf(log, "%s\n", dcb->identity.kind_line);
    // 0 in a record filled by hand counts as 512.
    const uint32_t logical = dcb->geometry.logical_sector_size ? dcb->geometry.logical_sector_size : SECTOR_SIZE;
    const uint32_t physical = dcb->geometry.physical_sector_size ? dcb->geometry.physical_sector_size : SECTOR_SIZE;
    if (!classic || logical != SECTOR_SIZE || physical != SECTOR_SIZE)
        fprintf(log, "Sector size: logical %u, physical %u\n", logical, physical);
    if (dcb->geometry.geometry_assumed)
        fprintf(log, "Geometry: not reported by the drive; 255 heads and 63 sectors per track assumed\n");
    else if (dcb->geometry.geometry_made_up)
        log_made_up_geometry(log, dcb);
    if (dcb->identity.write_protected)
        fprintf(log, "Write protected: yes (read-only device)\n");
    else if (!classic)
        fprintf(log, "Write protected: no\n");
}

}  // namespace

const disk_backend block_device_backend = {
    .name = "block device",
    .read = block_read,
    .write = block_write,
    .sync = block_sync,
    .close = block_close,
    .describe = block_describe,
    .notes = nullptr,
    .mappable = 1,
};

int open_block_device(disk_control_block *dcb)
{
    dcb->io.backend = &block_device_backend;
    dcb->io.fd = open64(dcb->identity.device_path, disk_open_flags());
    if (dcb->io.fd < 0) {
        say_open_failure(dcb, errno);
        return STATUS_FAILED;
    }
    dcb->io.opened = 1;

    // Links are followed before anything is decided; the kind comes from
    // what the device is, not from the letters of its name.
    struct stat st;
    if (lstat(dcb->identity.device_path, &st) == 0)
        dcb->identity.path_is_link = S_ISLNK(st.st_mode) ? 1 : 0;
    char resolved[PATH_MAX];
    if (realpath(dcb->identity.device_path, resolved) != nullptr)
        set_field(dcb->identity.node_path, sizeof dcb->identity.node_path, resolved);
    char dir[PATH_MAX] = "", name[256] = "";
    if (fstat(dcb->io.fd, &st) == 0 && S_ISBLK(st.st_mode) &&
        sysfs_disk(st.st_rdev, dir, sizeof dir, name, sizeof name))
        dcb->identity.kind = kind_of(dir);
    if (dcb->identity.kind != DRIVE_BY_PATH)
        dcb->identity.is_scsi = dcb->identity.kind == DRIVE_IDE ? 0 : 1;  // chooses the block's label
    const bool block = dcb->identity.kind != DRIVE_BY_PATH;

    struct hd_geometry geo;
    memset(&geo, 0, sizeof geo);
    int r = ioctl(dcb->io.fd, HDIO_GETGEO, &geo);
    if (r == 0 && geo.heads != 0) {
        dcb->geometry.geometry_valid = 1;
        dcb->geometry.cylinders = geo.cylinders;
        dcb->geometry.heads = geo.heads;
        dcb->geometry.sectors_per_track = geo.sectors;
        // No NVMe, virtio, md, dm, loop or other device has a geometry of its
        // own: whatever it answers is its driver's invention.
        dcb->geometry.geometry_made_up = classic_kind(dcb->identity.kind) ? 0 : 1;
    } else if (!block) {
        if (r != 0) {
            say_text("ioctl(HDIO_GETGEO) status\t= %d\n", r);
            dcb->geometry.geometry_valid = 0;
            return STATUS_FAILED;
        }
        // Every C/H/S address divides by the head count.
        dcb->geometry.geometry_valid = 1;
        dcb->geometry.cylinders = geo.cylinders;
        dcb->geometry.sectors_per_track = geo.sectors;
        say_text("ioctl(HDIO_GETGEO) reports 0 heads on %s: drive not supported\n", dcb->identity.device_path);
        return STATUS_FAILED;
    } else {
        // md, dm and loop devices invent no geometry or none that can address
        // a sector: take the image geometry once the size is known.
        dcb->geometry.geometry_assumed = 1;
    }

    // BLKGETSIZE64 gives bytes; BLKGETSIZE, the older request, 512-byte sectors
    // in an unsigned long (a narrower variable would be overrun).
    uint64_t bytes = 0;
    unsigned long size = 0;
    if (ioctl(dcb->io.fd, BLKGETSIZE64, &bytes) == 0) {
        dcb->geometry.total_sectors = bytes / SECTOR_SIZE;
    } else {
        r = ioctl(dcb->io.fd, BLKGETSIZE, &size);
        if (r != 0) {
            say_text("ioctl(BLKGETSIZE) status\t= %d\n", r);
            return STATUS_FAILED;
        }
        dcb->geometry.total_sectors = size;
    }
    if (dcb->geometry.geometry_assumed) {
        set_image_geometry(dcb);
    }

    int logical = 0;
    unsigned int physical = 0;
    if (ioctl(dcb->io.fd, BLKSSZGET, &logical) == 0 && logical > 0)
        dcb->geometry.logical_sector_size = (uint32_t)logical;
    if (ioctl(dcb->io.fd, BLKPBSZGET, &physical) == 0 && physical > 0)
        dcb->geometry.physical_sector_size = physical;
    int read_only = 0;
    if (ioctl(dcb->io.fd, BLKROGET, &read_only) == 0)
        dcb->identity.write_protected = read_only ? 1 : 0;

    int status = STATUS_OK;
    switch (dcb->identity.kind) {
    case DRIVE_BY_PATH:
        status = dcb->identity.is_scsi == 1 ? scsi_identity(dcb) : ide_identity(dcb);
        break;
    case DRIVE_SCSI:
        status = scsi_identity(dcb);
        break;
    case DRIVE_IDE:
        status = ide_identity(dcb);
        break;
    case DRIVE_NVME:
        nvme_identity(dcb, dir, name);
        break;
    default:
        sysfs_identity(dcb, dir, name);
        break;
    }
    if (status == STATUS_OK)
        probe_hidden_area(dcb);
    return status;
}

bool loop_backing_file(const char *path, loop_backing *backing)
{
    *backing = loop_backing{};
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    char dir[PATH_MAX], name[256], text[ATTR_SIZE];
    const bool in_sysfs = sysfs_disk(st.st_rdev, dir, sizeof dir, name, sizeof name);
    const bool is_loop = in_sysfs ? has_entry(dir, "loop") : major(st.st_rdev) == LOOP_MAJOR;
    if (!is_loop)
        return false;
    if (in_sysfs && read_attr(dir, "loop/backing_file", text, sizeof text))
        backing->path = text;
    // sysfs is not always there (a container); the device itself answers too.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct loop_info64 info;
        memset(&info, 0, sizeof info);
        if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            // The kernel's own encoding of a device number, not glibc's.
            const uint64_t d = info.lo_device;
            backing->dev = makedev((unsigned)((d & 0xfff00) >> 8),
                                   (unsigned)((d & 0xff) | ((d >> 12) & 0xfff00)));
            backing->ino = (ino_t)info.lo_inode;
            backing->has_inode = true;
        }
        close(fd);
    }
    return !backing->path.empty() || backing->has_inode;
}
