// Shape, mass and inertia of rigid bodies against the solid-body formulas and
// ODE's mass functions, and the body matrices.
#include "physics/prop_physics.h"

#include <gtest/gtest.h>
#include <ode/mass.h>

#include <cmath>
#include <limits>

#include "base/matrix4.h"
#include "mesh/box_tree.h"

namespace {

// Pairs the construct and destroy functions, so that a body is also torn down when an ASSERT
// leaves the test early.
struct Body {
    PropBody body;
    Body() { PropBody_construct(&body); }
    ~Body() { PropBody_destroy(&body); }
};

// The diagonal of the upper 3x3 sits at 0, 5 and 10 and is compared with rounding allowed, since
// inverses such as 1/52 are inexact. The remaining cells must be exact: 1 in the corner and 0
// elsewhere.
void expectDiagonal(const Matrix4& m, float xx, float yy, float zz)
{
    EXPECT_FLOAT_EQ(m[0], xx);
    EXPECT_FLOAT_EQ(m[5], yy);
    EXPECT_FLOAT_EQ(m[10], zz);
    EXPECT_EQ(m[15], 1.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}) EXPECT_EQ(m[i], 0.0f) << i;
}

TEST(PropInertia, MatchesTheFormulasAndOde)
{
    struct Case {
        const char* name;
        int16_t kind;
        float mass, radius, length;
        Vector3 half;
        float xx, yy, zz;
    };
    // Sphere: 2/5 * 5 * 2^2 = 8. Box, from half extents: 12/3 * (2^2 + 3^2) = 52, 4 * (1 + 9) =
    // 40, 4 * (1 + 4) = 20. Cylinder about z: 4 * 1^2 / 2 = 2 along the axis and 4 * (3 * 1^2 +
    // 3^2) / 12 = 4 across it.
    const Case cases[] = {
        {"sphere", kShapeSphere, 5.0f, 2.0f, 0.0f, {}, 8.0f, 8.0f, 8.0f},
        {"box", kShapeBox, 12.0f, 0.0f, 0.0f, {1, 2, 3}, 52.0f, 40.0f, 20.0f},
        {"cylinder", kShapeCylinder, 4.0f, 1.0f, 3.0f, {}, 4.0f, 4.0f, 2.0f},
    };
    for (const Case& c : cases) {
        Body b;
        b.body.shapeKind = c.kind;
        ASSERT_TRUE(setPropMass(&b.body, c.mass));
        b.body.radius = c.radius;
        b.body.cylinderLength = c.length;
        b.body.boxHalfExtents = c.half;
        // Reads the kind, mass and dimensions set above, so it comes after them. It fills both the
        // inertia and its inverse.
        computePropInertia(&b.body);
        SCOPED_TRACE(c.name);
        expectDiagonal(b.body.inertia, c.xx, c.yy, c.zz);
        expectDiagonal(b.body.inverseInertia, 1.0f / c.xx, 1.0f / c.yy, 1.0f / c.zz);

        dMass ode;
        if (c.kind == kShapeSphere) dMassSetSphereTotal(&ode, c.mass, c.radius);
        // ODE takes full side lengths, hence the doubled half extents. The 3 in the cylinder call
        // selects z as its long axis.
        if (c.kind == kShapeBox) dMassSetBoxTotal(&ode, c.mass, 2 * c.half.x, 2 * c.half.y, 2 * c.half.z);
        if (c.kind == kShapeCylinder) dMassSetCylinderTotal(&ode, c.mass, 3, c.radius, c.length);
        // ODE stores its 3x3 matrix in rows of four, so its diagonal has the same indices 0, 5 and
        // 10.
        EXPECT_NEAR(b.body.inertia[0], ode.I[0], 1e-4);
        EXPECT_NEAR(b.body.inertia[5], ode.I[5], 1e-4);
        EXPECT_NEAR(b.body.inertia[10], ode.I[10], 1e-4);
    }
}

TEST(PropInertia, TreeAndMeshBodiesUseTheRootBox)
{
    for (int16_t kind : {kShapeBoxTree, kShapeMultiPart, kShapeMesh}) {
        Body b;
        b.body.shapeKind = kind;
        setPropMass(&b.body, 3.0f);
        b.body.boxTree = new BoxTreeNode{};
        // Half extents of 1 and mass 3 give 3/3 * (1 + 1) = 2 on each axis.
        for (int k = 0; k < 3; k++) b.body.boxTree->halfExtent[k] = 1.0f;
        computePropInertia(&b.body);
        expectDiagonal(b.body.inertia, 2.0f, 2.0f, 2.0f);
    }
    Body sphere;  // a mesh body flagged as a sphere
    sphere.body.shapeKind = kShapeMesh;
    // The flag makes a mesh body use the sphere formula with its radius: 2/5 * 5 * 2^2 = 8. No box
    // tree is set here.
    sphere.body.sphereInertiaFlag = 1;
    sphere.body.radius = 2.0f;
    setPropMass(&sphere.body, 5.0f);
    computePropInertia(&sphere.body);
    expectDiagonal(sphere.body.inertia, 8.0f, 8.0f, 8.0f);
}

TEST(PropInertia, NoShapeKeepsItsInertia)
{
    // No shape kind is chosen, so the identity inertia from construction must remain, whatever the
    // mass.
    Body b;
    setPropMass(&b.body, 7.0f);
    computePropInertia(&b.body);
    expectDiagonal(b.body.inertia, 1.0f, 1.0f, 1.0f);
    expectDiagonal(b.body.inverseInertia, 1.0f, 1.0f, 1.0f);
}

TEST(PropMass, StoresTheInverseAndRefusesBadMasses)
{
    Body b;
    ASSERT_TRUE(setPropMass(&b.body, 4.0f));
    EXPECT_EQ(b.body.mass, 4.0f);
    EXPECT_EQ(b.body.inverseMass, 0.25f);
    // NaN compares false with everything, so a plain test for mass <= 0 would let it through. An
    // infinite mass would give an inverse of 0. After each refusal the old pair 4 and 0.25 must
    // still stand together.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        EXPECT_FALSE(setPropMass(&b.body, bad));
        EXPECT_EQ(b.body.mass, 4.0f);
        EXPECT_EQ(b.body.inverseMass, 0.25f);
    }
    EXPECT_FALSE(setPropRadius(&b.body, std::nanf("")));
    EXPECT_TRUE(setPropRadius(&b.body, 1.5f));
    EXPECT_EQ(b.body.radius, 1.5f);
}

TEST(PropShape, SettersSetKindAndFlags)
{
    MeshObject* copy = reinterpret_cast<MeshObject*>(0x10);  // only compared, never read
    Body b;
    // Stale values are planted first, so that the checks below see the setter's resets and not the
    // constructor's defaults.
    b.body.shapeMatrix[3] = 9.0f;
    b.body.mesh = copy;
    b.body.sphereInertiaFlag = 1;
    setPropShapeMeshFlagged(&b.body);
    EXPECT_EQ(b.body.shapeKind, kShapeMesh);
    EXPECT_EQ(b.body.faceTestFlag, 1);
    EXPECT_EQ(b.body.sphereInertiaFlag, 0);
    EXPECT_EQ(b.body.shapeMatrix[3], 0.0f);
    EXPECT_EQ(b.body.mesh, copy);  // the mesh shapes keep their copy
    setPropShapeSphere(&b.body);
    EXPECT_EQ(b.body.shapeKind, kShapeSphere);
    EXPECT_EQ(b.body.faceTestFlag, 0);
    // Dropping the mesh must only clear the pointer, since address 0x10 holds no object to read or
    // free.
    EXPECT_EQ(b.body.mesh, nullptr);
    setPropShapeTree(&b.body);
    EXPECT_EQ(b.body.shapeKind, kShapeBoxTree);
    setPropShapeMesh(&b.body);
    EXPECT_EQ(b.body.shapeKind, kShapeMesh);
    // This is what separates it from the flagged setter, which leaves 1 here for the same kind.
    EXPECT_EQ(b.body.faceTestFlag, 0);
}

TEST(PropMatrices, TranslationAndRotation)
{
    Body b;
    b.body.position = {1.0f, 2.0f, 3.0f};
    Matrix4 m = buildPropMatrix(&b.body);
    for (int i = 0; i < 16; i++) {
        // Translation sits at 12 to 14, and the multiples of 5 are the diagonal. The rest is zero
        // because the orientation is still the identity.
        const float expected = i == 12 ? 1.0f : i == 13 ? 2.0f : i == 14 ? 3.0f : (i % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(m[i], expected) << i;
    }
    Matrix4 r = buildPropRotationMatrix(&b.body);
    for (int i = 0; i < 16; i++) EXPECT_EQ(r[i], i % 5 == 0 ? 1.0f : 0.0f) << i;

    // A quarter turn about y: the rotation of the orientation, then the position.
    const float h = std::sqrt(0.5f);
    // The scalar part comes first: the cosine and sine of half of 90 degrees are both sqrt(0.5),
    // the sine standing in the y place.
    b.body.orientation = {h, 0.0f, h, 0.0f};
    updatePropMatrices(&b.body);
    Matrix4 expected;
    mat4Identity(&expected);
    mat4MulQuaternion(&expected, &b.body.orientation);
    // Stops at 12, where the two matrices start to differ: only the world matrix carries the
    // position.
    for (int i = 0; i < 12; i++) {
        EXPECT_FLOAT_EQ(b.body.propRotationMatrix[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(b.body.propWorldMatrix[i], expected[i]) << i;
    }
    EXPECT_EQ(b.body.propWorldMatrix[13], 2.0f);
    EXPECT_EQ(b.body.propRotationMatrix[13], 0.0f);
}

TEST(PropMotion, ResetClearsTheMotionAndCopiesTheOrientation)
{
    Body b;
    b.body.velocity = b.body.angularVelocity = b.body.force = b.body.torque = b.body.spinAxis = {1, 2, 3};
    // Differs from the identity, so the two copies checked at the end cannot pass on default
    // values.
    b.body.orientation = {0.0f, 1.0f, 0.0f, 0.0f};
    resetPropMotion(&b.body);
    for (const Vector3* v :
         {&b.body.velocity, &b.body.angularVelocity, &b.body.force, &b.body.torque, &b.body.spinAxis}) {
        EXPECT_EQ(v->x, 0.0f);
        EXPECT_EQ(v->z, 0.0f);
    }
    EXPECT_EQ(b.body.lastOrientation.x, 1.0f);
    EXPECT_EQ(b.body.savedOrientation.x, 1.0f);
}

}  // namespace
