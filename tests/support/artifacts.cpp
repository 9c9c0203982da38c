// Checks of the report and map files through the tools their readers use.
#include "artifacts.h"

#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <sys/wait.h>

namespace artifacts {

namespace {

// Output and exit status of a shell command; -1 when it could not be run.
int run_command(const std::string &command, std::string *output)
{
    output->clear();
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string schema_violations(const std::string &report_path)
{
    std::string output;
    int status = run_command(std::string(SYSTEM_PYTHON3) + " " + quoted(TOOLS_DIR "/check_report.py") +
                                 " " + quoted(REPORT_SCHEMA) + " " + quoted(report_path),
                             &output);
    if (status == 0)
        return "";
    return output.empty() ? "the schema check failed with status " + std::to_string(status) : output;
}

std::string progress_violations(const std::string &progress_path)
{
    std::string output;
    int status = run_command(std::string(SYSTEM_PYTHON3) + " " + quoted(TOOLS_DIR "/check_progress.py") +
                                 " " + quoted(PROGRESS_SCHEMA) + " " + quoted(progress_path),
                             &output);
    if (status == 0)
        return "";
    return output.empty() ? "the schema check failed with status " + std::to_string(status) : output;
}

std::string svg_problems(const std::string &svg_path)
{
    std::string output;
    int status = run_command(std::string(SYSTEM_PYTHON3) + " " + quoted(TOOLS_DIR "/check_svg.py") +
                                 " " + quoted(svg_path),
                             &output);
    if (status == 0)
        return "";
    return output.empty() ? "the XML check failed with status " + std::to_string(status) : output;
}

uint32_t picture::rgb(int x, int y) const
{
    const uint8_t *p = &rgba[((size_t)y * width + x) * 4];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

bool render(const std::string &svg_path, picture *out, std::string *error)
{
    const std::string png_path = svg_path + ".png";
    std::string output;
    if (run_command(std::string(RSVG_CONVERT) + " -o " + quoted(png_path) + " " + quoted(svg_path),
                    &output) != 0) {
        *error = "rsvg-convert failed: " + output;
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
        *error = std::string("cannot read ") + png_path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out->width = (int)image.width;
    out->height = (int)image.height;
    out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
        *error = std::string("cannot decode ") + png_path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace artifacts
