// The MeshObject destructor: it destroys the embedded body and nothing else.
#include "mesh/mesh_object.h"

#include <gtest/gtest.h>

#include <vector>

// The collision code's frees, recorded here instead.
struct BoxTreeNode {
  int id;
};
struct IntBuffer {
  int count;
  int* buffer;
};

namespace {
std::vector<BoxTreeNode*> freedTrees;
std::vector<IntBuffer*> freedBuffers;
}  // namespace

void freeBoxTree(void*, BoxTreeNode* node) {
  freedTrees.push_back(node);
  delete node;
}

void freeIntBuffer(IntBuffer* pair) {
  freedBuffers.push_back(pair);
  pair->count = 0;
  delete[] pair->buffer;
  pair->buffer = nullptr;
}

namespace {

class MeshObjectDestruct : public testing::Test {
 protected:
  void SetUp() override {
    freedTrees.clear();
    freedBuffers.clear();
  }
};

TEST_F(MeshObjectDestruct, FreesTheBodysTreeBufferAndGrid) {
  MeshObject object{};
  BoxTreeNode* tree = new BoxTreeNode{1};
  IntBuffer contacts{3, new int[3]};
  object.prop.boxTree = tree;
  object.prop.contactBuffer = &contacts;
  object.prop.sphereGrid = new PropSphereGrid{};
  MeshObject_destruct(&object);
  EXPECT_EQ(freedTrees, std::vector<BoxTreeNode*>{tree});
  EXPECT_EQ(freedBuffers, std::vector<IntBuffer*>{&contacts});
  EXPECT_EQ(contacts.count, 0);
  EXPECT_EQ(object.prop.boxTree, nullptr);
  EXPECT_EQ(object.prop.contactBuffer, nullptr);
  EXPECT_EQ(object.prop.sphereGrid, nullptr);
  MeshObject_destruct(&object);  // again: nothing left to free
  EXPECT_EQ(freedTrees.size(), 1u);
  EXPECT_EQ(freedBuffers.size(), 1u);
}

TEST_F(MeshObjectDestruct, AnEmptyBodyFreesNothing) {
  MeshObject object{};
  MeshObject_destruct(&object);
  EXPECT_TRUE(freedTrees.empty());
  EXPECT_TRUE(freedBuffers.empty());
}

TEST_F(MeshObjectDestruct, OnlyThePresentPartsAreFreed) {
  PropBody body{};
  body.sphereGrid = new PropSphereGrid{};
  body.sphereGrid->nx = 4;
  PropBody_destroy(&body);
  EXPECT_EQ(body.sphereGrid, nullptr);
  EXPECT_TRUE(freedTrees.empty());
  EXPECT_TRUE(freedBuffers.empty());
}

}  // namespace
