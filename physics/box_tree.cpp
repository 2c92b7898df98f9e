// Releasing box trees and count-and-buffer pairs.
#include "physics/box_tree.h"

#include <cstdlib>

// Releases each subtree before the node that holds it; both functions ignore a null argument and
// clear the pointers they free.
void freeBoxTree(void* context, BoxTreeNode* node) {
  if (!node) return;
  for (BoxTreeNode*& child : node->children) {
    if (child) freeBoxTree(context, child);
    child = nullptr;
  }
  delete node;
}

void freeIntBuffer(IntBuffer* pair) {
  if (!pair) return;
  pair->count = 0;
  free(pair->buffer);
  pair->buffer = nullptr;
}
