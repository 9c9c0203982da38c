// The hidden areas the programs read, against what hdparm (-N, -I,
// --dco-identify) and nvme-cli (id-ctrl, list-ns, id-ns) read of the same
// simulated drive, run under it as the programs are. Skipped, with the
// reason, where a tool is not installed or cannot read the simulated drive.
// No accessible max address is cross-checked: hdparm -N asks READ NATIVE
// MAX ADDRESS EXT of such a drive, not GET NATIVE MAX ADDRESS EXT.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "fixture.h"

namespace {

using json = nlohmann::json;

bool installed(const char *tool)
{
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A tool run on a drive of the workdir under the simulated drive.
std::string under_sim(const e2e::workdir &w, const std::string &command)
{
    return e2e::shell_ok(w.path(), std::string("LD_PRELOAD=") + SIMDRIVE_PATH + " SIMDRIVE_CONFIG=" +
                                       w.file(".simdrive/config") + " " + command + " 2>&1");
}

// The first number after pattern's group, or -1.
long long number_after(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return -1;
    return std::stoll(m[1].str(), nullptr, 0);
}

json report_of(e2e::workdir &w, const std::string &drive)
{
    e2e::result r = w.run("drivediff", {"t", "h", "o", drive, "00", "disk/sdb", "00", "-comment", "cross",
                                        "-report", "r.json"});
    EXPECT_EQ(r.status, 0) << r.out;
    return json::parse(w.read("r.json"), nullptr, false)["drives"][0]["hidden_areas"];
}

struct ata_case {
    const char *name;
    bool lba48, dco;
    int64_t user, native, dco_max;
};

TEST(HiddenAreaCrossCheck, NativeMaxAndFeaturesEqualHdparms)
{
    if (!installed("hdparm"))
        GTEST_SKIP() << "hdparm is not installed: no cross-check";
    const ata_case cases[] = {
        {"no hidden area", true, false, 400, 400, -1},
        {"HPA", true, false, 400, 500, -1},
        {"HPA and DCO", true, true, 400, 500, 600},
        {"28-bit drive with an HPA", false, false, 400, 450, -1},
        {"HPA unlocked by the kernel", true, false, 350, 400, -1},
    };
    for (const ata_case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::workdir w;
        e2e::drive src, dst;
        src.path = "disk/sda";
        dst.path = "disk/sdb";
        for (e2e::drive *d : {&src, &dst}) {
            d->cylinders = 1;
            d->ata = true;
            d->ata_hpa = true;
        }
        src.ata_lba48 = c.lba48;
        src.ata_dco = c.dco;
        src.ata_user = c.user;
        src.ata_native = c.native;
        src.ata_dco_max = c.dco_max;
        w.add_drive(src, e2e::drive_image(1));
        w.add_drive(dst, e2e::drive_image(1));
        const json hidden = report_of(w, "disk/sda");
        ASSERT_TRUE(hidden.contains("ata")) << hidden.dump();
        const json &ata = hidden["ata"];

        const std::string n = under_sim(w, "hdparm -N disk/sda");
        std::smatch m;
        if (!std::regex_search(n, m, std::regex(R"(max sectors\s*=\s*(\d+)/(\d+), HPA is (enabled|disabled))"))) {
            printf("skipped \"%s\": hdparm -N gave no max sectors under the simulated drive:\n%s\n", c.name,
                   n.c_str());
            continue;
        }
        EXPECT_EQ(std::stoll(m[1].str()), ata["identify"]["user_addressable_48"].get<long long>() != 0 && c.lba48
                                              ? ata["identify"]["user_addressable_48"].get<long long>()
                                              : ata["identify"]["user_addressable_28"].get<long long>());
        EXPECT_EQ(std::stoll(m[2].str()), ata["native_max"].get<long long>()) << n;
        EXPECT_EQ(m[3].str() == "enabled", hidden["state"] == "hpa" || hidden["state"] == "unlocked_by_kernel") << n;

        const std::string id = under_sim(w, "hdparm -I disk/sda");
        const long long user = number_after(id, c.lba48 ? R"(LBA48\s+user addressable sectors:\s*(\d+))"
                                                        : R"(LBA\s+user addressable sectors:\s*(\d+))");
        EXPECT_EQ(user, c.user) << id;
        EXPECT_EQ(id.find("Host Protected Area feature set") != std::string::npos,
                  ata["identify"]["hpa_supported"].get<bool>())
            << id;
        EXPECT_EQ(id.find("Device Configuration Overlay feature set") != std::string::npos,
                  ata["identify"]["dco_supported"].get<bool>())
            << id;
        EXPECT_EQ(id.find("48-bit Address feature set") != std::string::npos, ata["identify"]["lba48"].get<bool>())
            << id;
        if (c.dco) {
            const std::string dco = under_sim(w, "hdparm --dco-identify disk/sda");
            EXPECT_EQ(number_after(dco, R"(Real max sectors:\s*(\d+))"), ata["dco_max"].get<long long>()) << dco;
        }
    }
}

void nvme_tree(e2e::workdir &w)
{
    const std::string ctrl = "/sys/devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    w.sysfs_link("/sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n2");
    w.sysfs_file(ctrl + "/nvme0n2/dev", "259:0\n");
    w.sysfs_link(ctrl + "/nvme0n2/device", "../../nvme0");
    w.sysfs_link(ctrl + "/device", "../../../0000:00:04.0");
    w.sysfs_link("/sys/devices/pci0000:00/0000:00:04.0/driver", "../../../bus/pci/drivers/nvme");
}

// The [ i]:0xN lines of nvme list-ns.
std::vector<long long> listed(const std::string &text)
{
    std::vector<long long> ids;
    const std::regex line(R"(\[\s*\d+\]:(0x[0-9a-fA-F]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoll((*it)[1].str(), nullptr, 16));
    return ids;
}

TEST(HiddenAreaCrossCheck, CapacitiesAndNamespacesEqualNvmeClis)
{
    if (!installed("nvme"))
        GTEST_SKIP() << "nvme (nvme-cli) is not installed: no cross-check";
    e2e::workdir w;
    e2e::drive src, dst;
    src.path = "disk/nvme0n2";
    src.block_device = "259:0";
    src.heads = 64;
    src.sectors = 32;
    src.cylinders = 1;
    src.model = "SIM NVME MODEL";
    src.serial = "NVME0001";
    src.firmware = "1.2.3";
    src.nvme_namespace = 2;
    src.nvme_ns_management = true;
    src.nvme_namespaces = {{1, 125, 12, false}, {2, 400, 9, true}, {5, 64, 9, true}};
    src.nvme_tnvmcap = 745472 + 1048576;
    src.nvme_unvmcap = 1048576;
    nvme_tree(w);
    dst.path = "disk/sdb";
    dst.cylinders = 1;
    w.add_drive(src, e2e::drive_image(1));
    w.add_drive(dst, e2e::drive_image(1));
    const json hidden = report_of(w, "disk/nvme0n2");
    ASSERT_TRUE(hidden.contains("nvme")) << hidden.dump();
    const json &nvme = hidden["nvme"];

    const std::string ctrl = under_sim(w, "nvme id-ctrl disk/nvme0n2");
    const long long tnvmcap = number_after(ctrl, R"(\btnvmcap\s*:\s*([0-9,]+))");
    if (tnvmcap < 0)
        GTEST_SKIP() << "nvme id-ctrl cannot read the simulated drive:\n" << ctrl;
    EXPECT_EQ(tnvmcap, nvme["tnvmcap"].get<long long>()) << ctrl;
    EXPECT_EQ(number_after(ctrl, R"(\bunvmcap\s*:\s*([0-9]+))"), nvme["unvmcap"].get<long long>()) << ctrl;
    EXPECT_EQ(number_after(ctrl, R"(\boacs\s*:\s*(0x[0-9a-fA-F]+))"), nvme["oacs"].get<long long>()) << ctrl;

    std::vector<long long> active, allocated;
    for (const json &n : nvme["namespaces"]) {
        if (n["active"].get<bool>())
            active.push_back(n["nsid"].get<long long>());
        if (n["allocated"].get<bool>())
            allocated.push_back(n["nsid"].get<long long>());
    }
    EXPECT_EQ(listed(under_sim(w, "nvme list-ns disk/nvme0n2")), active);
    EXPECT_EQ(listed(under_sim(w, "nvme list-ns -a disk/nvme0n2")), allocated);
    for (const json &n : nvme["namespaces"]) {
        if (!n["active"].get<bool>())
            continue;
        const std::string ns = under_sim(w, "nvme id-ns -n " + std::to_string(n["nsid"].get<long long>()) +
                                                " disk/nvme0n2");
        EXPECT_EQ(number_after(ns, R"(\bnsze\s*:\s*(0x[0-9a-fA-F]+))"), n["nsze"].get<long long>()) << ns;
    }
}

}  // namespace
