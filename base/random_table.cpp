// The deterministic random table, the C runtime's generator and the fixed table.
#include "base/random_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kLcgMultiplier = 214013u;
constexpr uint32_t kLcgIncrement = 2531011u;

constexpr std::array<int32_t, kRandomTableSize> buildRandomTable()
{
    std::array<int32_t, kRandomTableSize> table{};
    uint32_t x = 1;
    for (int i = 0; i < kRandomTableSize; i++) {
        x = x * kLcgMultiplier + kLcgIncrement;
        table[static_cast<size_t>(i)] = static_cast<int32_t>((x >> 16) & 0x7FFF);
    }
    return table;
}

// Atomic so that the petals steps on the job pool and the script thread may
// draw at the same time; each draw still moves the one shared sequence.
std::atomic<uint32_t> crtState{1};

}  // namespace

constinit const std::array<int32_t, kRandomTableSize> randomTable = buildRandomTable();
int32_t randomIndex = 0;

int32_t nextTableRandom()
{
    const int32_t value = randomTable[static_cast<size_t>(randomIndex & 0xFFFF)];
    randomIndex = (randomIndex + 1) & 0xFFFF;
    return value;
}

void resetTableRandom() { randomIndex = 0; }

int32_t crtRand()
{
    uint32_t s = crtState.load(std::memory_order_relaxed), next;
    do {
        next = s * kLcgMultiplier + kLcgIncrement;
    } while (!crtState.compare_exchange_weak(s, next, std::memory_order_relaxed));
    return static_cast<int32_t>((next >> 16) & 0x7FFF);
}

void crtSrand(uint32_t seed) { crtState.store(seed, std::memory_order_relaxed); }

int32_t* fixedRandomTable = nullptr;
int32_t fixedRandomTableCount = 0;

bool fillFixedRandomTable()
{
    freeFixedRandomTable();
    auto* table = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kFixedRandomTableSize));
    if (!table) return false;
    std::memcpy(table, randomTable.data() + kFixedRandomTableOffset, sizeof(int32_t) * kFixedRandomTableSize);
    fixedRandomTable = table;
    fixedRandomTableCount = kFixedRandomTableSize;
    return true;
}

void freeFixedRandomTable()
{
    std::free(fixedRandomTable);
    fixedRandomTable = nullptr;
    fixedRandomTableCount = 0;
}

int32_t fixedRandomAt(int i)
{
    if (!fixedRandomTable || i < 0 || i >= fixedRandomTableCount) return 0;
    return fixedRandomTable[i];
}
