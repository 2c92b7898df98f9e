// The sprite table: named rectangles of textures (pictures of an atlas) that
// a script registers once and then draws by name or by number. Process-wide,
// 1,024 records filled from index 0 up.
#pragma once

#include <cstdint>

constexpr int kSpriteTableSize = 1024;
constexpr int kSpriteNameSize = 64;  // names are at most 63 characters

struct SpriteRecord {
    float u1, v1, u2, v2;        // (u1, v1) at a drawn sprite's top-left corner, (u2, v2) at its bottom-right
    int32_t texture;             // texture number as the quad natives take it (SECONDARYn, -666 ...)
    char name[kSpriteNameSize];  // zero-filled after the name
    int32_t key;                 // the name's first four bytes, big-endian: compared before the names
};

struct SpriteTable {
    SpriteRecord records[kSpriteTableSize];
    int32_t count;
};
extern SpriteTable spriteTable;

// The first four bytes of the name packed big-endian (byte 0 in the top
// byte); bytes past the name's end count as 0.
int32_t spriteKey(const char* name);
// Appends a record with the name cut at 63 characters; the new index, or -1
// when the table is full.
int32_t appendSprite(const char* name, int32_t texture, float u1, float v1, float u2, float v2);
// The table empty again.
void resetSpriteTable();
// The first record, in index order, whose key and whole name equal the name;
// -1 when none.
int32_t findSpriteByName(const char* name);
// Record id, or null for an id outside 0 .. count - 1.
const SpriteRecord* spriteAt(int32_t id);
