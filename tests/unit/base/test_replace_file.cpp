// replace_file_by puts a whole file in place under its own name or leaves
// the old one as it was: it follows no link at the name, writes into no
// FIFO, device or folder, and leaves no temporary file beside the name on
// any failure, a writer that throws included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "drivekit.h"
#include "e2e.h"

namespace {

void write_new(FILE *out, const void *)
{
    fputs("new\n", out);
}

// Writes half a document, then fails the way a formatter does on bad text.
void write_and_throw(FILE *out, const void *)
{
    fputs("half", out);
    throw std::runtime_error("invalid text");
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, WholeFileOrNothingUnderItsOwnName)
{
    enum setup { ABSENT, OLD_FILE, LINK_TO_FILE, DANGLING_LINK, FIFO, FOLDER, FOLDER_LINK_ABOVE };
    const struct {
        const char *name;
        setup how;
        void (*write)(FILE *, const void *);
        int err;                // what the call returns
        bool throws;
        const char *content;    // of out.txt afterwards ("" for none, or not a file)
    } cases[] = {
        {"new file", ABSENT, write_new, 0, false, "new\n"},
        {"old file replaced", OLD_FILE, write_new, 0, false, "new\n"},
        {"writer throws, old file kept", OLD_FILE, write_and_throw, 0, true, "old\n"},
        {"writer throws, no file", ABSENT, write_and_throw, 0, true, ""},
        {"link to a file", LINK_TO_FILE, write_new, ELOOP, false, ""},
        {"dangling link", DANGLING_LINK, write_new, ELOOP, false, ""},
        {"FIFO", FIFO, write_new, EEXIST, false, ""},
        {"folder", FOLDER, write_new, EISDIR, false, ""},
        {"link in the folder above", FOLDER_LINK_ABOVE, write_new, 0, false, "new\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        w.write("target.txt", "target\n");
        ASSERT_EQ(mkdir(w.file("real").c_str(), 0755), 0);
        std::string name = w.file("out.txt");
        int fifo_reader = -1;
        switch (c.how) {
        case OLD_FILE:
            w.write("out.txt", "old\n");
            break;
        case LINK_TO_FILE:
            ASSERT_EQ(symlink("target.txt", name.c_str()), 0);
            break;
        case DANGLING_LINK:
            ASSERT_EQ(symlink("nowhere.txt", name.c_str()), 0);
            break;
        case FIFO:
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
            // A reader, so that a writer would not wait but be seen.
            fifo_reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fifo_reader, 0);
            break;
        case FOLDER:
            ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
            break;
        case FOLDER_LINK_ABOVE:
            ASSERT_EQ(symlink("real", w.file("above").c_str()), 0);
            name = w.file("above/out.txt");
            break;
        case ABSENT:
            break;
        }
        const std::vector<std::string> before = names_in(w.path());
        bool open_failed = false;
        int err = -1;
        bool threw = false;
        try {
            err = replace_file_by(name.c_str(), c.write, nullptr, &open_failed);
        } catch (const std::runtime_error &) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        if (!c.throws) {
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(open_failed, c.err != 0);
        }
        EXPECT_EQ(w.read("target.txt"), "target\n");
        EXPECT_FALSE(w.exists("nowhere.txt"));
        // Read only as a regular file: a FIFO would wait, a link show its target.
        const std::string kept = w.file(c.how == FOLDER_LINK_ABOVE ? "real/out.txt" : "out.txt");
        struct stat st;
        const bool regular = lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        EXPECT_EQ(regular ? w.read(kept) : "", c.content);
        // Nothing beside the name: no temporary file, no other name.
        std::vector<std::string> after = names_in(w.path());
        if (c.how == ABSENT && !c.throws)
            after.erase(std::find(after.begin(), after.end(), "out.txt"));
        EXPECT_EQ(after, before);
        EXPECT_EQ(names_in(w.file("real")).size(), c.how == FOLDER_LINK_ABOVE ? 1u : 0u);
        if (c.how == LINK_TO_FILE || c.how == DANGLING_LINK) {
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        if (c.how == FIFO) {
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            char byte;
            EXPECT_LE(read(fifo_reader, &byte, 1), 0);  // nothing was written into it
            close(fifo_reader);
        }
    }
}

}  // namespace
