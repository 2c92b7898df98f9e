// The simulated headset's dumps as PNG: with "dump_format png" each dumped
// image (both eyes, the companion window) is written as a PNG beside its PPM,
// and libpng reads back the very pixels of the PPM; "ppm" (the default)
// writes the PPM alone, and any other format is a settings error.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/app/host/host_run.h"

namespace {

// The PNG through libpng's own reader, as 8-bit RGB: empty when it does not read.
PpmImage readPngRgb(const std::string& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return PpmImage();
    image.format = PNG_FORMAT_RGB;
    PpmImage out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return PpmImage();
    }
    return out;
}

// The number of distinct colours of an image (a picture, not a cleared buffer).
size_t colourCount(const PpmImage& image)
{
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        uint32_t c = uint32_t(image.rgb[i]) << 16 | uint32_t(image.rgb[i + 1]) << 8 | image.rgb[i + 2];
        bool known = false;
        for (uint32_t s : seen) known = known || s == c;
        if (!known) seen.push_back(c);
        if (seen.size() > 16) break;
    }
    return seen.size();
}

constexpr const char* kDump = "eye_size 64 48\nwait_ms 0\nend_after 4\ndump_frames 2 3\n";

TEST(PlayerDumpPng, EachDumpedImageIsAlsoAPngOfTheSamePixels)
{
    HostRun run = runHost(std::string(kDump) + "dump_format png\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* name :
         {"left-0002", "right-0002", "companion-0002", "left-0003", "right-0003", "companion-0003"}) {
        SCOPED_TRACE(name);
        PpmImage ppm = readPpm(run.dir + "/" + name + ".ppm");
        PpmImage png = readPngRgb(run.dir + "/" + name + ".png");
        ASSERT_TRUE(ppm.ok());
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.width, ppm.width);
        EXPECT_EQ(png.height, ppm.height);
        EXPECT_TRUE(png.rgb == ppm.rgb);
        EXPECT_GT(colourCount(ppm), 2u);  // the grid and the screen's pattern
    }
    EXPECT_EQ(readPpm(run.dir + "/left-0002.ppm").width, 64);
}

TEST(PlayerDumpPng, PpmIsTheDefaultAndAnUnknownFormatIsASettingsError)
{
    for (const std::string& format : {std::string(), std::string("dump_format ppm\n")}) {
        HostRun run = runHost(kDump + format);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(readPpm(run.dir + "/left-0002.ppm").ok()) << format;
        EXPECT_EQ(readTextFile(run.dir + "/left-0002.png"), "") << format;
    }
    HostRun bad = runHost(std::string(kDump) + "dump_format jpeg\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("line 5: dump_format needs png or ppm (118)"), std::string::npos) << bad.err;
}

}  // namespace
