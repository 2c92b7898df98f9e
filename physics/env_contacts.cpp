// Contact lists.
#include "physics/env_contacts.h"

void initEnvContactList(EnvContactList* list) {
  *list = EnvContactList{nullptr, nullptr, nullptr, 0, -1, nullptr};
}

void clearEnvContactList(EnvContactList* list) {
  for (EnvContact* c = list->first; c;) {
    EnvContact* next = c->next;
    delete c;
    c = next;
  }
  initEnvContactList(list);
}

EnvContact* appendEnvContact(EnvContactList* list) {
  list->cursorIndex = -1;
  EnvContact* node = new EnvContact{};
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

EnvContact* getEnvContactAt(EnvContactList* list, int32_t n) {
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

void reorientContactsFrom(EnvContactList* list, int32_t countBefore, int32_t other) {
  if (list->count <= countBefore) return;
  EnvContact* c = countBefore <= 0 ? list->first : getEnvContactAt(list, countBefore);
  for (; c; c = c->next) {
    c->normal = {-c->normal.x, -c->normal.y, -c->normal.z};
    c->other = other;
  }
}
