// Contact lists.
#include "physics/env_contacts.h"

#include <new>

namespace {

constexpr int32_t kBlockNodes = 256;
constexpr int32_t kBlocks = kEnvContactListCapacity / kBlockNodes;
static_assert(kBlocks * kBlockNodes == kEnvContactListCapacity);

}  // namespace

// Node n of the list is node n % kBlockNodes of block n / kBlockNodes: a
// list only grows by appends and empties whole, so its count is the number
// of pool nodes in use.
struct EnvContactPool {
    EnvContact* blocks[kBlocks];
    int32_t blockCount;
};

void initEnvContactList(EnvContactList* list)
{
    *list = EnvContactList{nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr};
}

void clearEnvContactList(EnvContactList* list)
{
    if (EnvContactPool* pool = list->pool) {
        for (int32_t i = 0; i < pool->blockCount; i++) delete[] pool->blocks[i];
        delete pool;
    }
    initEnvContactList(list);
}

EnvContact* appendEnvContact(EnvContactList* list)
{
    if (list->count < 0 || list->count >= kEnvContactListCapacity) return nullptr;
    if (!list->pool) {
        list->pool = new (std::nothrow) EnvContactPool{};
        if (!list->pool) return nullptr;
    }
    EnvContactPool* pool = list->pool;
    const int32_t block = list->count / kBlockNodes;
    if (block >= pool->blockCount) {
        EnvContact* nodes = new (std::nothrow) EnvContact[kBlockNodes];
        if (!nodes) return nullptr;
        pool->blocks[pool->blockCount++] = nodes;
    }
    list->cursorIndex = -1;
    EnvContact* node = &pool->blocks[block][list->count % kBlockNodes];
    *node = EnvContact{};
    if (!list->first) {
        list->first = list->last = node;
    } else {
        list->last->next = node;
        node->previous = list->last;
        list->last = node;
    }
    list->count++;
    return node;
}

EnvContact* getEnvContactAt(EnvContactList* list, int32_t n)
{
    if (!list->first) {
        list->cursorIndex = -1;
        list->cursor = nullptr;
        list->cachedNode = nullptr;
        return nullptr;
    }
    // The index cached is the one of the node reached: asking past the end
    // lands on the last node, and caching n there would send the next walk
    // from the cache to the wrong node.
    EnvContact* node;
    int32_t at;
    if (list->cursorIndex < 0 || !list->cachedNode) {
        node = list->first;
        at = 0;
    } else {
        node = list->cachedNode;
        at = list->cursorIndex;
    }
    while (at > n && node->previous) {
        node = node->previous;
        at--;
    }
    while (at < n && node->next) {
        node = node->next;
        at++;
    }
    list->cachedNode = node;
    list->cursorIndex = at;
    list->cursor = node;
    return node;
}

void reorientContactsFrom(EnvContactList* list, int32_t countBefore, int32_t other)
{
    if (list->count <= countBefore) return;
    EnvContact* c = countBefore <= 0 ? list->first : getEnvContactAt(list, countBefore);
    for (; c; c = c->next) {
        c->normal = {-c->normal.x, -c->normal.y, -c->normal.z};
        c->other = other;
    }
}
