// The fixture of the generation-command tests: the harness's clean main
// scene before and after each test, and boxes appended to either table.
#pragma once

#include <gtest/gtest.h>

#include "tests/procgen/duzazedov_harness.h"

namespace duzazedov_harness {

class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override { resetScene(); }
    MeshObject* addBox(const char* name, float size, Vector3 at = {0, 0, 0}, bool added = false)
    {
        return appendBox(scene, name, size, at, added);
    }
    SceneContext* scene = nullptr;
};

}  // namespace duzazedov_harness
