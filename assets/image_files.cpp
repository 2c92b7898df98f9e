// Image files found by base name: PNG first, then JPEG 2000.
#include "assets/image_files.h"

#include <cstdio>
#include <cstring>

#include "assets/jpeg2000_image.h"
#include "assets/png_image.h"

namespace {

// Looks an image up by trying file names in a fixed order and decoding the first that opens.
// findImageByBaseName probes with opensForReading and hands the path to the matching loader;
// loadImageByBaseName drops the result.
bool opensForReading(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

bool findImageByBaseName(const char* name, ImageBuffer* image, int alphaMode)
{
    if (!name || !image) return false;
    char base[kImageBaseNameLength + 1];
    std::snprintf(base, sizeof base, "%s", name);
    // Only the last extension goes: "a.b.tga" becomes "a.b".
    for (int p = static_cast<int>(std::strlen(base)) - 1; p >= 1; p--) {
        if (base[p] == '.') {
            base[p] = '\0';
            break;
        }
    }
    char path[kImageBaseNameLength + 8];
    std::snprintf(path, sizeof path, "%s.png", base);
    if (opensForReading(path)) {
        // True means the file opened, not that it decoded: a damaged PNG does not lead on to the
        // JPEG 2000 names.
        loadPNGFile(path, image, alphaMode);
        return true;
    }
    for (const char* extension : {"jp2", "j2k"}) {
        std::snprintf(path, sizeof path, "%s.%s", base, extension);
        if (opensForReading(path)) {
            loadJpeg2000File(path, image, alphaMode);
            return true;
        }
    }
    return false;
}

void loadImageByBaseName(const char* name, ImageBuffer* image, int alphaMode)
{
    findImageByBaseName(name, image, alphaMode);
}
