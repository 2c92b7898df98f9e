// Image files found by base name: the order PNG, JP2, J2K over files the test
// writes with the project's own encoders, and the name rules.
#include "assets/image_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/jpeg2000_image.h"
#include "assets/png_image.h"

namespace {

namespace fs = std::filesystem;

// A 4 x 4 image of one colour.
ImageBuffer solid(unsigned char r, unsigned char g, unsigned char b, std::vector<unsigned char>* pixels)
{
    pixels->assign(4 * 4 * 4, 255);
    for (size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = r;
        (*pixels)[i + 1] = g;
        (*pixels)[i + 2] = b;
    }
    ImageBuffer image;
    image.pixels = pixels->data();
    image.width = image.height = 4;
    image.hasAlpha = 1;
    return image;
}

void writeBytes(const fs::path& path, const unsigned char* bytes, size_t size)
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes, 1, size, f), size);
    std::fclose(f);
}

void writePng(const fs::path& path, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> pixels;
    ImageBuffer image = solid(r, g, b, &pixels);
    std::vector<unsigned char> out(pngEncodedBound(4, 4, 4));
    size_t size = 0;
    ASSERT_EQ(encodePNGMemoryRgba(&image, 0, out.data(), out.size(), &size), 0);
    writeBytes(path, out.data(), size);
}

void writeJpeg2000(const fs::path& path, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> pixels;
    ImageBuffer image = solid(r, g, b, &pixels);
    image.hasAlpha = 0;
    std::vector<unsigned char> out;
    ASSERT_EQ(encodeJpeg2000Memory(&image, 100, &out), 0);  // lossless
    writeBytes(path, out.data(), out.size());
}

class ImageFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::path(testing::TempDir()) /
              ("kru_image_files_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The first pixel's red byte after a search for the name; -1 when nothing was found.
    int redOf(const std::string& name)
    {
        ImageBuffer image;
        if (!findImageByBaseName(name.c_str(), &image, 0)) {
            EXPECT_EQ(image.pixels, nullptr);  // untouched
            return -1;
        }
        const int red = image.pixels ? image.pixels[0] : -2;
        imageBufferRelease(&image);
        return red;
    }
};

TEST_F(ImageFiles, PngThenJp2ThenJ2k)
{
    const std::string sky = (dir / "sky.tga").string();  // the extension given is ignored
    EXPECT_EQ(redOf(sky), -1);
    writeJpeg2000(dir / "sky.j2k", 30, 0, 0);
    EXPECT_EQ(redOf(sky), 30);
    writeJpeg2000(dir / "sky.jp2", 20, 0, 0);
    EXPECT_EQ(redOf(sky), 20);
    writePng(dir / "sky.png", 10, 0, 0);
    EXPECT_EQ(redOf(sky), 10);
    EXPECT_EQ(redOf((dir / "sky").string()), 10);      // no extension at all
    EXPECT_EQ(redOf((dir / "sky.a.b").string()), -1);  // only the last extension goes: "sky.a"

    ImageBuffer image;
    loadImageByBaseName(sky.c_str(), &image, 0);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, 4);
    imageBufferRelease(&image);
}

// A name whose only dot is its first character keeps the whole name.
TEST_F(ImageFiles, LeadingDotIsNoExtension)
{
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    writePng(".dotname.png", 40, 0, 0);
    EXPECT_EQ(redOf(".dotname"), 40);
    fs::current_path(saved);
}

TEST_F(ImageFiles, LongNamesAreCut)
{
    const std::string longName = (dir / std::string(2000, 'n')).string() + ".png";
    EXPECT_EQ(redOf(longName), -1);
    EXPECT_FALSE(findImageByBaseName(nullptr, nullptr, 0));
}

}  // namespace
