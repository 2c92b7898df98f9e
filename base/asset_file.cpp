// Reading from a disk file or from a file held in memory through one record.
#include "base/asset_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

int assetFileOpenDisk(AssetFile* file, const char* path)
{
    file->data = nullptr;
    file->pos = 0;
    file->size = 0;
    file->file = fopen(path, "rb");  // binary: lines must match those of the package copy
    if (!file->file) return 0;
    if (fseek(file->file, 0, SEEK_END) == 0) {
        long end = ftell(file->file);
        file->size = end > INT32_MAX ? INT32_MAX : (end < 0 ? 0 : static_cast<int>(end));
    }
    fseek(file->file, 0, SEEK_SET);
    return 1;
}

void assetFileOpenMemory(AssetFile* file, const void* data, int size)
{
    file->file = nullptr;
    file->data = static_cast<const unsigned char*>(data);
    file->pos = 0;
    file->size = data && size > 0 ? size : 0;
}

void assetFileClose(AssetFile* file)
{
    if (file->file) fclose(file->file);
    file->file = nullptr;
    file->data = nullptr;
    file->pos = 0;
    file->size = 0;
}

// Bytes a file in memory has left to read.
static int64_t memoryLeft(const AssetFile* file)
{
    if (!file->data || file->pos < 0 || file->pos >= file->size) return 0;
    return file->size - file->pos;
}

int assetFileRead(void* buffer, int size, int count, AssetFile* file)
{
    int64_t wanted = static_cast<int64_t>(size) * count;
    if (file->file) {
        if (size > 0 && count > 0) {
            size_t got = fread(buffer, size, count, file->file);  // a short read still reports size x count
            (void)got;
        }
    } else {
        int64_t n = wanted < 0 ? 0 : wanted;
        int64_t left = memoryLeft(file);
        if (n > left) n = left;
        if (n > 0) {
            memcpy(buffer, file->data + file->pos, static_cast<size_t>(n));
            file->pos += static_cast<int>(n);
        }
    }
    return static_cast<int>(wanted);
}

// The next byte, or -1 when the file is exhausted (nothing is read then).
static int readByte(AssetFile* file)
{
    if (file->file) {
        int c = fgetc(file->file);
        return c == EOF ? -1 : c;
    }
    if (memoryLeft(file) <= 0) return -1;
    return file->data[file->pos++];
}

// Steps back one byte, so that the next read starts with the byte just read.
static void unreadByte(AssetFile* file)
{
    if (file->file) {
        fseek(file->file, -1, SEEK_CUR);
    } else {
        file->pos--;
    }
}

static bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
static bool isTokenEnd(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads up to the first delimiter, swallows the delimiters that follow and
// steps back onto the first byte after them unless the file is exhausted.
// Characters beyond kAssetFileLineLength are read and dropped.
static char* readDelimited(AssetFile* file, bool (*isEnd)(int))
{
    char text[kAssetFileLineLength + 1];
    int length = 0;
    int c;
    while ((c = readByte(file)) >= 0 && !isEnd(c)) {
        if (length < kAssetFileLineLength) text[length++] = static_cast<char>(c);
    }
    if (c >= 0) {
        while ((c = readByte(file)) >= 0 && isEnd(c)) {
        }
        if (c >= 0) unreadByte(file);
    }
    char* result = static_cast<char*>(malloc(length + 1));
    if (!result) return nullptr;
    memcpy(result, text, length);
    result[length] = 0;
    return result;
}

char* assetFileReadLine(AssetFile* file) { return readDelimited(file, isLineEnd); }

char* assetFileReadToken(AssetFile* file) { return readDelimited(file, isTokenEnd); }

char* assetFileReadString(AssetFile* file)
{
    char* text = static_cast<char*>(malloc(kAssetFileStringLength + 1));
    if (!text) return nullptr;
    int length = 0;
    int c;
    while ((c = readByte(file)) > 0) {  // ends at the zero byte, which is consumed, or at the end
        if (length < kAssetFileStringLength) text[length++] = static_cast<char>(c);
    }
    text[length] = 0;
    char* result = static_cast<char*>(realloc(text, length + 1));
    return result ? result : text;
}
