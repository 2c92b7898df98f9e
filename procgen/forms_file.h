// The forms file: every FormSet and form of the editor with the image name
// kept alongside, little-endian, no header: the 1,024 bytes of the image
// name, the set count, then per set its form count and per form its tag,
// point count, value, offset x and y, the value again, the points (x, y)
// and the point lengths. A form of n points takes 24 + 12 n bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kFormImageFileSize = 1024;

// The image name kept with the forms (always ended within its size).
extern char formImageFile[kFormImageFileSize];

// The file's bytes for formImageFile and formSetList.
std::vector<uint8_t> encodeFormsFile();
// Appends the file's sets (and their forms) after those of formSetList and
// overwrites formImageFile (ended at its last byte). Every count is bounded
// by the bytes left: a set or form cut short ends the read, a point count
// beyond 4,096 keeps the first 4,096 points and lengths and skips the rest,
// a negative count reads none. Gives the number of sets appended; nothing
// at all for fewer than the image name's bytes.
int decodeFormsFile(const uint8_t* data, size_t size);
// The same through a file: false when it cannot be created or opened.
bool writeFormsFile(const char* path);
bool readFormsFile(const char* path);
