// The object work state, its wait and the memory package.
#include "scene/scene_work_state.h"

#include <cstdint>
#include <thread>

#include "platform/platform.h"
#include "scene/scene_context.h"

MemoryPackage memoryPackage = {nullptr, 0, 0};

// The marks are read and cleared eight at a time through the atomic builtins
// on their storage: a mark is one lock-free byte with a byte's layout, and the
// word type may alias it.
static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free);
typedef uint64_t __attribute__((may_alias)) VisitMarkWord;

namespace {

// The first mark at or after `n` that starts an 8-byte word (at most `count`).
int firstWordAlignedMark(const std::atomic<uint8_t>* marks, int n, int count)
{
    while (n < count && reinterpret_cast<uintptr_t>(marks + n) % sizeof(VisitMarkWord) != 0) n++;
    return n;
}

}  // namespace

bool anyVisitMarkSet(const std::atomic<uint8_t>* marks, int count)
{
    if (!marks || count <= 0) return false;
    const int head = firstWordAlignedMark(marks, 0, count);
    for (int n = 0; n < head; n++)
        if (marks[n].load(std::memory_order_acquire) != 0) return true;
    int n = head;
    // Four words a step, one test for the four.
    for (; n + 32 <= count; n += 32) {
        const VisitMarkWord* word = reinterpret_cast<const VisitMarkWord*>(marks + n);
        const uint64_t any = __atomic_load_n(word, __ATOMIC_ACQUIRE) | __atomic_load_n(word + 1, __ATOMIC_ACQUIRE) |
                             __atomic_load_n(word + 2, __ATOMIC_ACQUIRE) | __atomic_load_n(word + 3, __ATOMIC_ACQUIRE);
        if (any != 0) return true;
    }
    for (; n + 8 <= count; n += 8)
        if (__atomic_load_n(reinterpret_cast<const VisitMarkWord*>(marks + n), __ATOMIC_ACQUIRE) != 0) return true;
    for (; n < count; n++)
        if (marks[n].load(std::memory_order_acquire) != 0) return true;
    return false;
}

void clearVisitMarks(std::atomic<uint8_t>* marks, int count)
{
    if (!marks || count <= 0) return;
    const int head = firstWordAlignedMark(marks, 0, count);
    int n = 0;
    for (; n < head; n++)
        if (marks[n].load(std::memory_order_relaxed) != 0) marks[n].store(0, std::memory_order_release);
    // Four words a step: most are 0, and a step with a set mark clears its words one by one.
    for (; n + 32 <= count; n += 32) {
        VisitMarkWord* word = reinterpret_cast<VisitMarkWord*>(marks + n);
        const uint64_t any = __atomic_load_n(word, __ATOMIC_RELAXED) | __atomic_load_n(word + 1, __ATOMIC_RELAXED) |
                             __atomic_load_n(word + 2, __ATOMIC_RELAXED) | __atomic_load_n(word + 3, __ATOMIC_RELAXED);
        if (any == 0) continue;
        for (int w = 0; w < 4; w++)
            if (__atomic_load_n(word + w, __ATOMIC_RELAXED) != 0) __atomic_store_n(word + w, 0, __ATOMIC_RELEASE);
    }
    for (; n + 8 <= count; n += 8) {
        VisitMarkWord* word = reinterpret_cast<VisitMarkWord*>(marks + n);
        if (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) __atomic_store_n(word, 0, __ATOMIC_RELEASE);
    }
    for (; n < count; n++)
        if (marks[n].load(std::memory_order_relaxed) != 0) marks[n].store(0, std::memory_order_release);
}

void resetSceneWorkState(SceneContext* scene)
{
    if (!scene) return;
    clearVisitMarks(scene->visitMarks, kSceneVisitMarks);
    scene->workCounter.store(0, std::memory_order_release);
    scene->threadCount.store(platformProcessorCount() + 1, std::memory_order_release);
}

void waitAndResetSceneWorkState(SceneContext* scene)
{
    if (!scene) return;
    while (anyVisitMarkSet(scene->visitMarks, kSceneVisitMarks)) std::this_thread::yield();
    resetSceneWorkState(scene);
}

void storeVisitMark(std::atomic<uint8_t>* marks, int count, int n, bool busy)
{
    if (!marks || n < 0 || n >= count) return;
    // The mark's word, when it lies whole within the table (else the scans
    // read the mark as a byte).
    const int inWord = int(reinterpret_cast<uintptr_t>(marks + n) % sizeof(VisitMarkWord));
    const int first = n - inWord;
    if (first < 0 || first + int(sizeof(VisitMarkWord)) > count) {
        marks[n].store(busy ? 1 : 0, std::memory_order_release);
        return;
    }
    // The mark's byte within its word, whatever the byte order.
    VisitMarkWord* word = reinterpret_cast<VisitMarkWord*>(marks + first);
    uint64_t mask = 0;
    uint64_t one = 0;
    reinterpret_cast<uint8_t*>(&mask)[n - first] = 0xFF;
    reinterpret_cast<uint8_t*>(&one)[n - first] = 1;
    if (!busy) {
        __atomic_fetch_and(word, ~mask, __ATOMIC_RELEASE);
        return;
    }
    uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | one, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    }
}

void setSceneVisitMark(SceneContext* scene, int n, bool busy)
{
    if (!scene) return;
    storeVisitMark(scene->visitMarks, kSceneVisitMarks, n, busy);
}

void setMemoryPackage(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 0) {
        memoryPackage = {nullptr, 0, 0};
        return;
    }
    memoryPackage = {bytes, size, 0};
}
