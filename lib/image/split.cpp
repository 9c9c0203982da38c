// Split raw images: a drive cut into numbered pieces (name.000 or name.001 on,
// any number of digits, or name.aa / name.aaa on), read as one drive.
#include "image/image.h"
#include "base/ull.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct split_set {
    std::vector<std::string> paths;  // the pieces in order, as the first piece's path spells them
    std::vector<uint64_t> sizes;     // bytes of each piece when the set was opened
    uint64_t piece_size = 0;         // bytes of every piece but the last
    uint64_t size = 0;               // sum of sizes
    int fd = -1;                     // the one piece kept open, or -1
    size_t fd_piece = 0;             // which piece fd is
};

// ---------------------------------------------------------------- names

static bool all_digits(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return n > 0;
}

// Letters of one case only, as split writes them.
static bool all_letters(const char *s, size_t n, char first)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] < first || s[i] > first + 25)
            return false;
    return n > 0;
}

bool split_piece_name(const char *path, split_name *name)
{
    const char *slash = strrchr(path, '/');
    const char *file = slash == nullptr ? path : slash + 1;
    const char *dot = strrchr(file, '.');
    if (dot == nullptr || dot == file)
        return false;
    const char *suffix = dot + 1;
    const size_t width = strlen(suffix);
    if (width == 0 || width > SPLIT_SUFFIX_MAX)
        return false;

    split_name n{};
    n.width = (int)width;
    if (all_digits(suffix, width)) {
        n.kind = SPLIT_DIGITS;
    } else if ((width == 2 || width == 3) &&
               (all_letters(suffix, width, 'a') || all_letters(suffix, width, 'A'))) {
        n.kind = suffix[0] >= 'a' ? SPLIT_LOWER : SPLIT_UPPER;
    } else {
        return false;
    }
    const uint64_t base = n.kind == SPLIT_DIGITS ? 10 : 26;
    const char zero = n.kind == SPLIT_DIGITS ? '0' : n.kind == SPLIT_LOWER ? 'a' : 'A';
    uint64_t index = 0;
    for (size_t i = 0; i < width; i++)
        index = index * base + (uint64_t)(suffix[i] - zero);
    n.index = index;
    n.stem_length = (size_t)(dot - path);
    *name = n;
    return true;
}

// The path of piece index of the set that name describes (a path with the
// same stem and suffix width); false when index needs more characters.
static bool piece_path(const char *path, const split_name &name, uint64_t index, std::string *out)
{
    const uint64_t base = name.kind == SPLIT_DIGITS ? 10 : 26;
    const char zero = name.kind == SPLIT_DIGITS ? '0' : name.kind == SPLIT_LOWER ? 'a' : 'A';
    std::string suffix((size_t)name.width, zero);
    for (int i = name.width - 1; i >= 0; i--) {
        suffix[(size_t)i] = (char)(zero + index % base);
        index /= base;
    }
    if (index != 0)
        return false;
    out->assign(path, name.stem_length + 1);  // stem and dot
    *out += suffix;
    return true;
}

struct set_piece {
    std::string path;  // path with this piece's number in place of its own
    uint64_t index;
};

// The pieces in path's folder numbered as path is (same stem, kind and
// width), path itself among them, in the folder's order; none when the folder
// cannot be read.
static std::vector<set_piece> pieces_beside(const char *path, const split_name &name)
{
    const char *slash = strrchr(path, '/');
    std::string folder = slash == nullptr ? "." : std::string(path, (size_t)(slash - path) + 1);
    const char *stem_file = slash == nullptr ? path : slash + 1;
    const size_t stem_file_length = name.stem_length - (size_t)(stem_file - path);

    std::vector<set_piece> pieces;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return pieces;
    while (struct dirent *entry = readdir(dir)) {
        const char *file = entry->d_name;
        if (strncmp(file, stem_file, stem_file_length) != 0 || file[stem_file_length] != '.')
            continue;
        std::string candidate = std::string(path, name.stem_length) + (file + stem_file_length);
        split_name other;
        if (split_piece_name(candidate.c_str(), &other) && other.kind == name.kind &&
            other.width == name.width && other.stem_length == name.stem_length)
            pieces.push_back({candidate, other.index});
    }
    closedir(dir);
    return pieces;
}

// The highest piece index of the set in its folder (at least known), and how
// many pieces other than known are there.
static uint64_t highest_piece(const char *path, const split_name &name, uint64_t known,
                              uint64_t *others)
{
    uint64_t highest = known;
    *others = 0;
    for (const set_piece &piece : pieces_beside(path, name)) {
        if (piece.index == known)
            continue;
        (*others)++;
        if (piece.index > highest)
            highest = piece.index;
    }
    return highest;
}

static bool is_regular(const std::string &path, uint64_t *size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

// ---------------------------------------------------------------- opening

// Where the set that path names a piece of begins and ends, without a word
// printed. FOUND_NONE: no set, a raw image; FOUND_NO_FIRST: numbered pieces
// without a first one (first_path names the missing one).
enum set_found { FOUND_NONE, FOUND_SET, FOUND_NO_FIRST };
static set_found find_set(const char *path, split_name *name, uint64_t *first, uint64_t *last,
                          std::string *first_path)
{
    if (!split_piece_name(path, name))
        return FOUND_NONE;
    // The set begins at 000 when that piece is there, else at 001; letter sets at aa or aaa.
    uint64_t size = 0, others = 0;
    *first = 0;
    *last = highest_piece(path, *name, name->index, &others);
    if (others == 0)
        return FOUND_NONE;  // a piece on its own is a raw image
    if (!piece_path(path, *name, 0, first_path) || !is_regular(*first_path, &size)) {
        if (name->kind != SPLIT_DIGITS)
            return FOUND_NONE;  // name.img beside name.raw: no letter set without .aa
        *first = 1;
        if (!piece_path(path, *name, 1, first_path) || !is_regular(*first_path, &size))
            return FOUND_NO_FIRST;
    }
    if (*last <= *first || name->index < *first)
        return FOUND_NONE;  // e.g. a name.000 that is a folder, beside name.001
    return FOUND_SET;
}

bool split_set_member(const char *path)
{
    split_name name;
    uint64_t first, last;
    std::string first_path;
    return find_set(path, &name, &first, &last, &first_path) != FOUND_NONE;
}

std::vector<std::string> split_set_files(const char *path)
{
    std::vector<std::string> files{path};
    split_name name;
    uint64_t first, last;
    std::string first_path;
    if (find_set(path, &name, &first, &last, &first_path) == FOUND_NONE)
        return files;
    // Every numbered sibling, found in the folder rather than counted up to
    // the last: a set the opener refuses is still no place for a log.
    for (const set_piece &piece : pieces_beside(path, name))
        if (piece.index != name.index)
            files.push_back(piece.path);
    return files;
}

int split_set_open(const char *path, split_set **set)
{
    *set = nullptr;
    split_name name;
    uint64_t first, last;
    std::string first_path;
    switch (find_set(path, &name, &first, &last, &first_path)) {
    case FOUND_NONE:
        return STATUS_NOT_A_SET;
    case FOUND_NO_FIRST:
        // Numbered pieces without a first one: never read one of them as a drive.
        image_refusal("Split image piece %s is missing\n", first_path.c_str());
        return STATUS_FAILED;
    case FOUND_SET:
        break;
    }
    if (last - first + 1 > SPLIT_PIECE_LIMIT) {
        image_refusal("Split image %s has more than %d pieces\n", path, SPLIT_PIECE_LIMIT);
        return STATUS_FAILED;
    }
    if (name.index != first) {
        image_refusal("Split image piece %s is not the first piece of its set; give %s\n", path,
               first_path.c_str());
        return STATUS_FAILED;
    }

    split_set *s = new split_set;
    for (uint64_t i = first; i <= last; i++) {
        std::string piece;
        uint64_t piece_bytes = 0;
        piece_path(path, name, i, &piece);  // fits: no wider than the last piece found
        if (!is_regular(piece, &piece_bytes)) {
            image_refusal("Split image piece %s is missing\n", piece.c_str());
            delete s;
            return STATUS_FAILED;
        }
        s->paths.push_back(piece);
        s->sizes.push_back(piece_bytes);
    }
    // Every piece but the last has the size of the first, and the last no more.
    s->piece_size = s->sizes[0];
    for (size_t i = 1; i < s->sizes.size(); i++) {
        const uint64_t bytes = s->sizes[i];
        const bool is_last = i + 1 == s->sizes.size();
        if (bytes < s->piece_size && !is_last) {
            image_refusal("Split image piece %s is %llu bytes shorter than the pieces before it\n",
                   s->paths[i].c_str(), (ull)(s->piece_size - bytes));
            delete s;
            return STATUS_FAILED;
        }
        if (bytes > s->piece_size) {
            image_refusal("Split image piece %s is %llu bytes longer than the pieces before it\n",
                   s->paths[i].c_str(), (ull)(bytes - s->piece_size));
            delete s;
            return STATUS_FAILED;
        }
    }
    if (s->piece_size == 0) {
        image_refusal("Split image piece %s is empty\n", s->paths[0].c_str());
        delete s;
        return STATUS_FAILED;
    }
    for (uint64_t bytes : s->sizes)
        s->size += bytes;
    // Every piece must open now, not half-way through a compare.
    for (const std::string &piece : s->paths) {
        int fd = open64(piece.c_str(), O_RDONLY);
        if (fd < 0) {
            image_refusal("Unable to open split image piece %s: %s\n", piece.c_str(), strerror(errno));
            delete s;
            return STATUS_FAILED;
        }
        close(fd);
    }
    *set = s;
    return STATUS_OK;
}

void split_set_close(split_set *set)
{
    if (set == nullptr)
        return;
    if (set->fd >= 0)
        close(set->fd);
    delete set;
}

int split_set_pieces(const split_set *set) { return (int)set->paths.size(); }
uint64_t split_set_size(const split_set *set) { return set->size; }
const char *split_set_piece(const split_set *set, int index) { return set->paths[(size_t)index].c_str(); }

// ---------------------------------------------------------------- reading

// Opens piece i as the one kept open; -1 with errno on failure.
static int piece_fd(split_set *set, size_t i)
{
    if (set->fd >= 0 && set->fd_piece == i)
        return set->fd;
    if (set->fd >= 0)
        close(set->fd);
    set->fd = open64(set->paths[i].c_str(), O_RDONLY);
    set->fd_piece = i;
    return set->fd;
}

ssize_t split_set_read(split_set *set, void *buffer, size_t count, uint64_t offset)
{
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < count && offset < set->size) {
        size_t i = (size_t)(offset / set->piece_size);
        if (i >= set->paths.size())
            i = set->paths.size() - 1;
        const uint64_t in_piece = offset - (uint64_t)i * set->piece_size;
        if (in_piece >= set->sizes[i])
            break;
        size_t want = count - done;
        if (want > set->sizes[i] - in_piece)
            want = (size_t)(set->sizes[i] - in_piece);

        // A failure fails the whole read, never a short one: the caller would
        // take the rest of its buffer for data.
        int fd = piece_fd(set, i);
        if (fd < 0 || lseek64(fd, (off64_t)in_piece, SEEK_SET) < 0)
            return -1;
        ssize_t n = read(fd, out + done, want);
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO;  // the piece shrank since the set was opened
            return -1;
        }
        done += (size_t)n;
        offset += (uint64_t)n;
    }
    return (ssize_t)done;
}

// ---------------------------------------------------------------- the drive backend

namespace {

split_set *set_of(const disk_control_block *dcb)
{
    return static_cast<split_set *>(dcb->io.backend_data);
}

ssize_t split_read(const disk_control_block *dcb, void *buf, size_t n, uint64_t offset)
{
    // The drive ends at the last whole sector of the set.
    n = disk_room(dcb, n, offset);
    if (n == 0)
        return 0;
    ssize_t r = split_set_read(set_of(dcb), buf, n, offset);
    return r < 0 ? DISK_IO_FAILED : r;
}

void split_close(disk_control_block *dcb)
{
    split_set_close(set_of(dcb));
    dcb->io.backend_data = nullptr;
}

void split_describe(const disk_control_block *dcb, FILE *log)
{
    const split_set *set = set_of(dcb);
    if (set == nullptr)
        return;
    fprintf(log, "Split raw image: %d pieces, first ", split_set_pieces(set));
    log_text(log, split_set_piece(set, 0));
    fprintf(log, ", last ");
    log_text(log, split_set_piece(set, split_set_pieces(set) - 1));
    fprintf(log, "\n");
}

}  // namespace

// No write: a sector written into one piece would have to keep every piece's size.
extern const image_format split_image_format;

const disk_backend split_image_backend = {
    .name = "split raw image",
    .read = split_read,
    .write = nullptr,
    .sync = nullptr,
    .close = split_close,
    .describe = split_describe,
    .notes = nullptr,
    .mappable = 0,
};

int open_split_image(disk_control_block *dcb)
{
    dcb->io.backend = &split_image_backend;
    dcb->io.format = &split_image_format;
    dcb->io.is_image = 1;
    if (disk_open_flags() != O_RDONLY) {
        say_open_failure(dcb, EROFS);
        return STATUS_FAILED;
    }
    image_refusal_clear();
    split_set *set = nullptr;
    if (split_set_open(dcb->identity.device_path, &set) != STATUS_OK) {
        keep_refusal(dcb);
        return STATUS_FAILED;
    }
    dcb->io.backend_data = set;
    dcb->io.opened = 1;
    const uint64_t size = split_set_size(set);
    dcb->geometry.total_sectors = size / SECTOR_SIZE;
    dcb->io.partial_bytes = size % SECTOR_SIZE;
    set_image_geometry(dcb);
    snprintf(dcb->identity.model, sizeof dcb->identity.model, "%s", "raw disk image");
    return STATUS_OK;
}

// Told by its names: a piece of a numbered set, or of one whose first piece is missing.
extern const image_format split_image_format = {
    .name = "split raw",
    .probe = split_set_member,
    .open = open_split_image,
    .set_files = split_set_files,
    .writable = 0,
    .set_words = "a split raw image set",
    .member_words = "a piece of a split raw image set",
};
