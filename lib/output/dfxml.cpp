// The DFXML document of a run, from the run record, written with libxml2's
// text writer into memory and put in place as the report is.
#include "output/dfxml.h"
#include "base/hex.h"
#include "base/library.h"
#include "read/hash_window.h"
#include "output/record.h"
#include "base/ull.h"

#include <cstring>
#include <ctime>

#include <libewf.h>
#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr const char *DFXML_NS = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr const char *DC_NS = "http://purl.org/dc/elements/1.1/";

std::string g_dfxml;

// The lone spans of drivehash, kept to the end like the report's records.
std::vector<hash_record> g_lone;

const xmlChar *x(const char *s)
{
    return reinterpret_cast<const xmlChar *>(s);
}

// Text as XML 1.0 may hold it: valid UTF-8 without the control characters XML
// forbids (they become blanks).
std::string xml_text(const std::string &text)
{
    std::string out = valid_utf8(text);
    for (char &c : out)
        if ((unsigned char)c < 0x20 && c != '\t' && c != '\n')
            c = ' ';
    return out;
}

// "Dec 30 2026" "05:28:26" as xs:dateTime.
std::string build_time(const std::string &date, const std::string &time)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0, day = 0, year = 0;
    for (int m = 0; m < 12; m++)
        if (date.compare(0, 3, months[m]) == 0)
            month = m + 1;
    if (month == 0 || sscanf(date.c_str() + 3, "%d %d", &day, &year) != 2 || time.size() != 8)
        return "";
    char out[32];
    snprintf(out, sizeof out, "%04d-%02d-%02dT%s", year, month, day, time.c_str());
    return out;
}

// libxml2 is loaded when a run first writes a DFXML document, never at start:
// with it come ICU and its tables, which every run would otherwise carry in
// memory for an output few runs ask for.
struct xml_calls {
    decltype(&::xmlFreeTextWriter) xmlFreeTextWriter = nullptr;
    decltype(&::xmlSetGenericErrorFunc) xmlSetGenericErrorFunc = nullptr;
    decltype(&::xmlNewTextWriter) xmlNewTextWriter = nullptr;
    decltype(&::xmlOutputBufferCreateFile) xmlOutputBufferCreateFile = nullptr;
    decltype(&::xmlOutputBufferClose) xmlOutputBufferClose = nullptr;
    decltype(&::xmlTextWriterEndDocument) xmlTextWriterEndDocument = nullptr;
    decltype(&::xmlTextWriterEndElement) xmlTextWriterEndElement = nullptr;
    decltype(&::xmlTextWriterSetIndent) xmlTextWriterSetIndent = nullptr;
    decltype(&::xmlTextWriterStartDocument) xmlTextWriterStartDocument = nullptr;
    decltype(&::xmlTextWriterStartElement) xmlTextWriterStartElement = nullptr;
    decltype(&::xmlTextWriterStartElementNS) xmlTextWriterStartElementNS = nullptr;
    decltype(&::xmlTextWriterWriteAttribute) xmlTextWriterWriteAttribute = nullptr;
    decltype(&::xmlTextWriterWriteAttributeNS) xmlTextWriterWriteAttributeNS = nullptr;
    decltype(&::xmlTextWriterWriteElement) xmlTextWriterWriteElement = nullptr;
    decltype(&::xmlTextWriterWriteElementNS) xmlTextWriterWriteElementNS = nullptr;
    decltype(&::xmlTextWriterWriteString) xmlTextWriterWriteString = nullptr;
};

xml_calls g_xml;

bool load_xml(std::string *why)
{
    static loaded_library lib{"libxml2", LIBXML2_SONAME};
    return lib.load(why, [](loaded_library &l) {
        l.bind(g_xml.xmlFreeTextWriter, "xmlFreeTextWriter");
        l.bind(g_xml.xmlSetGenericErrorFunc, "xmlSetGenericErrorFunc");
        l.bind(g_xml.xmlNewTextWriter, "xmlNewTextWriter");
        l.bind(g_xml.xmlOutputBufferCreateFile, "xmlOutputBufferCreateFile");
        l.bind(g_xml.xmlOutputBufferClose, "xmlOutputBufferClose");
        l.bind(g_xml.xmlTextWriterEndDocument, "xmlTextWriterEndDocument");
        l.bind(g_xml.xmlTextWriterEndElement, "xmlTextWriterEndElement");
        l.bind(g_xml.xmlTextWriterSetIndent, "xmlTextWriterSetIndent");
        l.bind(g_xml.xmlTextWriterStartDocument, "xmlTextWriterStartDocument");
        l.bind(g_xml.xmlTextWriterStartElement, "xmlTextWriterStartElement");
        l.bind(g_xml.xmlTextWriterStartElementNS, "xmlTextWriterStartElementNS");
        l.bind(g_xml.xmlTextWriterWriteAttribute, "xmlTextWriterWriteAttribute");
        l.bind(g_xml.xmlTextWriterWriteAttributeNS, "xmlTextWriterWriteAttributeNS");
        l.bind(g_xml.xmlTextWriterWriteElement, "xmlTextWriterWriteElement");
        l.bind(g_xml.xmlTextWriterWriteElementNS, "xmlTextWriterWriteElementNS");
        l.bind(g_xml.xmlTextWriterWriteString, "xmlTextWriterWriteString");
    });
}

// The calls, once load_xml succeeded.
const xml_calls *xml_lib()
{
    return &g_xml;
}

class writer {
public:
    // Written into the stream as it is made: a run of a million differing
    // ranges never holds its document in memory.
    explicit writer(FILE *out)
    {
        xmlOutputBufferPtr buffer = xml_lib()->xmlOutputBufferCreateFile(out, nullptr);
        w_ = buffer != nullptr ? xml_lib()->xmlNewTextWriter(buffer) : nullptr;
        if (w_ == nullptr && buffer != nullptr)
            xml_lib()->xmlOutputBufferClose(buffer);
    }
    ~writer() { finish(); }
    bool ok() const { return w_ != nullptr && ok_; }
    void start(const char *name)
    {
        ok_ = ok_ && xml_lib()->xmlTextWriterStartElement(w_, x(name)) >= 0;
    }
    void end() { ok_ = ok_ && xml_lib()->xmlTextWriterEndElement(w_) >= 0; }
    void attr(const char *name, const std::string &value)
    {
        ok_ = ok_ && xml_lib()->xmlTextWriterWriteAttribute(w_, x(name), x(xml_text(value).c_str())) >= 0;
    }
    void element(const char *name, const std::string &text)
    {
        ok_ = ok_ && xml_lib()->xmlTextWriterWriteElement(w_, x(name), x(xml_text(text).c_str())) >= 0;
    }
    void ns_element(const char *prefix, const char *name, const char *ns, const std::string &text)
    {
        ok_ = ok_ && xml_lib()->xmlTextWriterWriteElementNS(w_, x(prefix), x(name), ns ? x(ns) : nullptr,
                                                 x(xml_text(text).c_str())) >= 0;
    }
    xmlTextWriterPtr raw() { return w_; }
    void fail_unless(bool b) { ok_ = ok_ && b; }
    // Flushes what the writer holds into the stream (the stream stays open).
    void finish()
    {
        if (w_ != nullptr)
            xml_lib()->xmlFreeTextWriter(w_);
        w_ = nullptr;
    }

private:
    xmlTextWriterPtr w_ = nullptr;
    bool ok_ = true;
};

void byte_run(writer &w, uint64_t first, uint64_t sectors, const char *type,
              const std::vector<std::string> &algs = {}, const std::vector<std::string> &hex = {})
{
    w.start("byte_run");
    w.attr("img_offset", std::to_string(first * SECTOR_SIZE));
    w.attr("len", std::to_string(sectors * SECTOR_SIZE));
    w.attr("type", type);
    for (size_t i = 0; i < algs.size() && i < hex.size(); i++) {
        w.start("hashdigest");
        w.attr("type", algs[i]);
        w.fail_unless(xml_lib()->xmlTextWriterWriteString(w.raw(), x(hex[i].c_str())) >= 0);
        w.end();
    }
    w.end();
}

// Adjacent LBAs as ranges.
std::vector<lba_range> coalesce(std::vector<uint64_t> lbas)
{
    std::sort(lbas.begin(), lbas.end());
    std::vector<lba_range> out;
    for (uint64_t l : lbas) {
        if (!out.empty() && (out.back().high == l || out.back().high + 1 == l))
            out.back().high = l;
        else
            out.push_back({l, l});
    }
    return out;
}

void drive_runs(writer &w, const run_record &run, size_t side)
{
    const disk_control_block *d = run.drives[side];
    w.start("diskimageobject");
    w.start("byte_runs");
    byte_run(w, 0, d->geometry.total_sectors, "drive");
    // The hashed spans and their windows.
    auto spans = [&](const std::vector<hash_record> &records, bool lone) {
        for (const hash_record &h : records) {
            const span_digest_record &s = side == 0 || lone ? h.source : h.destination;
            byte_run(w, s.first, s.sectors, "hashed", h.algorithms, s.hex);
            if (!lone && side == 1 && h.has_extent)
                byte_run(w, h.extent.first, h.extent.sectors, "hashed_over_source_extent", h.algorithms,
                         h.extent.hex);
            const std::vector<span_digest_record> &windows = side == 0 || lone ? h.source_windows
                                                                               : h.destination_windows;
            for (const span_digest_record &win : windows)
                byte_run(w, win.first, win.sectors, "window", h.algorithms, win.hex);
        }
    };
    spans(run.hashes, false);
    if (side == 0)
        spans(g_lone, true);
    for (const compare_record &c : run.compares) {
        const uint64_t first = side == 0 ? c.src_first : c.dst_first;
        byte_run(w, first, compared_sectors(c), "compared");
        for (const lba_range &r : c.diffs.ranges)
            byte_run(w, first + r.low, r.high - r.low + 1, "differing");
    }
    std::vector<uint64_t> bad;
    for (const read_error_record &e : run.errors)
        if ((size_t)e.side == side)
            bad.push_back(e.lba);
    for (const lba_range &r : coalesce(bad))
        byte_run(w, r.low, r.high - r.low + 1, "unreadable");
    w.end();
    const unsigned size = d->geometry.logical_sector_size ? d->geometry.logical_sector_size : SECTOR_SIZE;
    w.element("sector_size", std::to_string(size));
    w.end();
}

// What libxml2 refused: thrown out of the stream's writer, so that no half
// document replaces the file (replace_file_by removes its temporary file).
struct document_failed {
    const char *why;
};

}  // namespace

void set_dfxml_path(const char *path)
{
    g_dfxml = path != nullptr ? path : "";
}

const char *dfxml_path()
{
    return g_dfxml.c_str();
}

void report_note_lone_hash(const span_hash *span)
{
    hash_record h;
    for (int i = 0; i < span->choice.count; i++)
        h.algorithms.push_back(hash_alg_name(span->choice.algs[i]));
    h.source.first = span->first;
    h.source.sectors = span->whole.sectors;
    h.source.unreadable = span->whole.unreadable;
    char hex[2 * HASH_MAX_DIGEST + 1];
    for (int i = 0; i < span->choice.count; i++) {
        digest_hex(&span->whole, i, hex);
        h.source.hex.push_back(hex);
    }
    const size_t n = span->choice.count > 0 ? span_windows_of(span, 0).size() : 0;
    for (size_t k = 0; k < n; k++) {
        span_digest_record r;
        const window_digest &w0 = span_windows_of(span, 0)[k];
        r.first = w0.first;
        r.sectors = w0.sectors;
        r.unreadable = w0.unreadable;
        for (int i = 0; i < span->choice.count; i++) {
            const window_digest &d = span_windows_of(span, i)[k];
            r.hex.push_back(hex_text(d.bytes, d.length));
        }
        h.source_windows.push_back(r);
    }
    g_lone.push_back(h);
}

namespace {

void quiet(void *, const char *, ...) {}

void write_document(FILE *out, const void *context)
{
    const run_record &run = *static_cast<const run_record *>(context);
    // libxml2's own messages would reach the screen beside the run's; a
    // failure is told once, by the run.
    xml_lib()->xmlSetGenericErrorFunc(nullptr, quiet);
    writer w(out);
    if (!w.ok())
        throw document_failed{"libxml2 could not start a document"};
    w.fail_unless(xml_lib()->xmlTextWriterSetIndent(w.raw(), 1) >= 0);
    w.fail_unless(xml_lib()->xmlTextWriterStartDocument(w.raw(), "1.0", "UTF-8", nullptr) >= 0);
    w.fail_unless(xml_lib()->xmlTextWriterStartElementNS(w.raw(), nullptr, x("dfxml"), x(DFXML_NS)) >= 0);
    w.fail_unless(xml_lib()->xmlTextWriterWriteAttributeNS(w.raw(), x("xmlns"), x("dc"), nullptr, x(DC_NS)) >= 0);
    w.attr("version", "2.0.0-beta.0");

    w.start("metadata");
    w.ns_element("dc", "type", nullptr, run.program == "drivehash" ? "Hash run" : "Disk compare");
    w.end();

    w.start("creator");
    w.attr("version", "1.0");
    w.element("program", run.program);
    {
        // The version from the stamp: "... Version 1.2 Created ...".
        std::string version;
        const size_t v = run.stamp.find("Version ");
        if (v != std::string::npos)
            version = run.stamp.substr(v + 8, run.stamp.find(' ', v + 8) - v - 8);
        w.element("version", version);
    }
    w.start("build_environment");
    w.element("compiler", std::string("gcc ") + __VERSION__);
    const std::string built = build_time(run.build_date, run.build_time);
    if (!built.empty())
        w.element("compilation_date", built);
    const struct {
        const char *name;
        std::string version;
    } libraries[] = {
        {"libewf", libewf_get_version()},
        {"libcrypto", OpenSSL_version(OPENSSL_VERSION)},
        {"libxml2", LIBXML_DOTTED_VERSION},
        {"zlib", zlibVersion()},
        {"nlohmann_json", std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                              std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                              std::to_string(NLOHMANN_JSON_VERSION_PATCH)},
    };
    for (const auto &lib : libraries) {
        w.start("library");
        w.attr("name", lib.name);
        w.attr("version", lib.version);
        w.end();
    }
    w.end();
    w.start("execution_environment");
    struct utsname u;
    if (uname(&u) == 0) {
        w.element("os_sysname", u.sysname);
        w.element("os_release", u.release);
        w.element("os_version", u.version);
        w.element("host", u.nodename);
        w.element("arch", u.machine);
    }
    std::string command;
    for (const std::string &a : run.argv)
        command += (command.empty() ? "" : " ") + a;
    w.element("command_line", command);
    w.element("uid", std::to_string(getuid()));
    if (const struct passwd *pw = getpwuid(getuid()))
        w.element("username", pw->pw_name);
    w.element("start_time", iso_time(run.start != 0 ? run.start : run.opened));
    w.end();
    w.end();  // creator

    w.start("source");
    for (const disk_control_block *d : run.drives)
        w.element("image_filename", d->identity.device_path);
    w.end();
    for (size_t side = 0; side < run.drives.size() && side < 2; side++)
        drive_runs(w, run, side);
    w.end();  // dfxml
    w.fail_unless(xml_lib()->xmlTextWriterEndDocument(w.raw()) >= 0);
    const bool written = w.ok();
    w.finish();
    // A write the stream refused (a full disk) is told by its own error.
    if (!written && !ferror(out))
        throw document_failed{"libxml2 could not write the document"};
}

}  // namespace

bool write_run_dfxml(std::string *why)
{
    if (g_dfxml.empty())
        return true;
    const run_record &run = the_run();
    if (!load_xml(why))
        return false;
    bool open_failed = false;
    int err = 0;
    try {
        err = replace_file_by(g_dfxml.c_str(), write_document, &run, &open_failed);
    } catch (const document_failed &f) {
        *why = f.why;
        return false;
    }
    if (err != 0) {
        *why = strerror(err);
        return false;
    }
    return true;
}
