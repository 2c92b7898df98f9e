// The MeshObject destructor: it destroys the embedded body and nothing else.
#include "mesh/mesh_object.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

BoxTreeNode* newNode(unsigned char kind) {
  BoxTreeNode* node = new BoxTreeNode{};
  node->kind = kind;
  return node;
}

}  // namespace

namespace {

TEST(MeshObjectDestruct, FreesTheBodysTreeBufferAndGrid) {
  MeshObject object{};
  // A split node with two leaves and a chain below one of them: the leak
  // check of the sanitizer build sees any node left behind.
  BoxTreeNode* tree = newNode(1);
  tree->children[1] = newNode(2);
  tree->children[2] = newNode(4);
  tree->children[2]->children[1] = newNode(2);
  IntBuffer contacts{3, static_cast<int32_t*>(malloc(3 * sizeof(int32_t)))};
  object.prop.boxTree = tree;
  object.prop.contactBuffer = &contacts;
  object.prop.sphereGrid = new PropSphereGrid{};
  MeshObject_destruct(&object);
  EXPECT_EQ(contacts.count, 0);
  EXPECT_EQ(contacts.buffer, nullptr);
  EXPECT_EQ(object.prop.boxTree, nullptr);
  EXPECT_EQ(object.prop.contactBuffer, nullptr);
  EXPECT_EQ(object.prop.sphereGrid, nullptr);
  MeshObject_destruct(&object);  // again: nothing left to free, no double free
}

TEST(MeshObjectDestruct, AnEmptyBodyFreesNothing) {
  MeshObject object{};
  MeshObject_destruct(&object);
  EXPECT_EQ(object.prop.boxTree, nullptr);
  EXPECT_EQ(object.prop.contactBuffer, nullptr);
  EXPECT_EQ(object.prop.sphereGrid, nullptr);
}

TEST(MeshObjectDestruct, OnlyThePresentPartsAreFreed) {
  PropBody body{};
  body.sphereGrid = new PropSphereGrid{};
  body.sphereGrid->nx = 4;
  PropBody_destroy(&body);
  EXPECT_EQ(body.sphereGrid, nullptr);
  EXPECT_EQ(body.boxTree, nullptr);
  EXPECT_EQ(body.contactBuffer, nullptr);
}

}  // namespace
