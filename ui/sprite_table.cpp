// The sprite table and its look-up by name.
#include "ui/sprite_table.h"

#include <cstring>

// Keeps named texture rectangles in one process-wide array, found by index or by name. Appending
// moves no record, so an index stays good until resetSpriteTable, which only sets the count to 0
// and leaves the old records to be overwritten.
SpriteTable spriteTable;

int32_t spriteKey(const char* name)
{
    uint32_t key = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        // After a zero byte the name is read no further: "AB" gives 0x41420000.
        const uint8_t byte = ended ? 0 : uint8_t(name[i]);
        if (byte == 0) ended = true;
        key = (key << 8) | byte;
    }
    return int32_t(key);
}

int32_t appendSprite(const char* name, int32_t texture, float u1, float v1, float u2, float v2)
{
    if (spriteTable.count < 0 || spriteTable.count >= kSpriteTableSize) return -1;
    SpriteRecord& r = spriteTable.records[spriteTable.count];
    std::memset(r.name, 0, sizeof r.name);
    // The last byte stays 0 from the memset, so a cut name is still terminated.
    if (name) std::strncpy(r.name, name, sizeof r.name - 1);
    r.key = spriteKey(r.name);
    r.texture = texture;
    r.u1 = u1;
    r.v1 = v1;
    r.u2 = u2;
    r.v2 = v2;
    return spriteTable.count++;
}

void resetSpriteTable() { spriteTable.count = 0; }

int32_t findSpriteByName(const char* name)
{
    if (!name) return -1;
    const int32_t key = spriteKey(name);
    const int n = spriteTable.count < kSpriteTableSize ? spriteTable.count : kSpriteTableSize;
    for (int i = 0; i < n; ++i) {
        const SpriteRecord& r = spriteTable.records[i];
        // A name longer than 63 characters matches nothing, as stored names are cut.
        if (r.key == key && std::strcmp(r.name, name) == 0) return i;
    }
    return -1;
}

const SpriteRecord* spriteAt(int32_t id)
{
    if (id < 0 || id >= spriteTable.count || id >= kSpriteTableSize) return nullptr;
    return &spriteTable.records[id];
}
