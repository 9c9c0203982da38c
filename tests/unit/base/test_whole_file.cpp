// A file read whole: its text, or why not, never a part taken for the whole.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/whole_file.h"

namespace {

TEST(WholeFile, TextOrWhyNot)
{
    char tmpl[] = "/tmp/whole-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string four = dir + "/four", folder = dir + "/folder";
    FILE *f = fopen(four.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("abcd", f);
    fclose(f);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct row {
        std::string path;
        size_t limit;
        bool ok;
        std::string text, why;
    };
    const row rows[] = {
        {four, 4, true, "abcd", ""},
        {four, 1 << 20, true, "abcd", ""},
        {four, 3, false, "", "it is larger than 0 MiB"},
        {dir + "/none", 1 << 20, false, "", "it cannot be opened (No such file or directory)"},
        // A read that fails is no end of the file.
        {folder, 1 << 20, false, "", "it cannot be read (Is a directory)"},
    };
    for (const row &r : rows) {
        std::string text = "left over", why;
        EXPECT_EQ(read_whole_file(r.path.c_str(), r.limit, &text, &why), r.ok) << r.path << " " << r.limit;
        if (r.ok) {
            EXPECT_EQ(text, r.text) << r.path;
        }
        EXPECT_EQ(why, r.why) << r.path << " " << r.limit;
    }
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
