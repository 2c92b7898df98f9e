// Whole-file reads in blocks, so pipes and files whose size changes still work.
#include "base/file_bytes.h"

#include <cstdio>

int readFileBytes(const char* path, std::vector<uint8_t>& out, size_t limit)
{
    out.clear();
    if (!path) return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    uint8_t block[65536];
    size_t n;
    int result = 1;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        if (out.size() + n > limit) {  // over the limit: refuse the whole file
            out.clear();
            out.shrink_to_fit();
            result = -1;
            break;
        }
        out.insert(out.end(), block, block + n);
    }
    std::fclose(f);
    return result;
}
