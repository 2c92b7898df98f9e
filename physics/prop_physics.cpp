// Shape, mass, inertia, motion reset and matrices of rigid bodies.
#include "physics/prop_physics.h"

#include <cmath>

#include "base/matrix4.h"

namespace {

// Leaves mass, sizes and inertia alone, so a change of kind shows in the inertia only once
// computePropInertia runs again.
void setShape(PropBody* body, int16_t kind)
{
    body->shapeKind = kind;
    mat4Identity(&body->shapeMatrix);
}

// Starting from the identity clears the off-diagonal elements and leaves element 15 at 1.
void setDiagonal(Matrix4* m, float xx, float yy, float zz)
{
    mat4Identity(m);
    m->m[0] = xx;
    m->m[5] = yy;
    m->m[10] = zz;
}

// The solid box of full sizes w, h, d.
void boxInertia(PropBody* body, float w, float h, float d)
{
    const float m = body->mass;
    // Each axis takes the two sizes across it: mass 12 and sizes 2, 4, 6 give 52, 40 and 20.
    setDiagonal(&body->inertia, m * (h * h + d * d) / 12.0f, m * (w * w + d * d) / 12.0f, m * (w * w + h * h) / 12.0f);
}

void boxTreeInertia(PropBody* body)
{
    const BoxTreeNode* root = body->boxTree;
    if (!root) {
        boxInertia(body, 0.0f, 0.0f, 0.0f);
        return;
    }
    // Only the root's extents count, doubled because boxInertia takes full sizes; child nodes have
    // no effect.
    boxInertia(body, 2.0f * root->halfExtent[0], 2.0f * root->halfExtent[1], 2.0f * root->halfExtent[2]);
}

void sphereInertia(PropBody* body)
{
    // Two fifths of m r squared, the same about every axis: mass 5 and radius 2 give 8.
    const float i = 2.0f * body->mass * body->radius * body->radius / 5.0f;
    setDiagonal(&body->inertia, i, i, i);
}

}  // namespace

void setPropShapeSphere(PropBody* body)
{
    setShape(body, kShapeSphere);
    body->faceTestFlag = 0;
    body->mesh = nullptr;
}

void setPropShapeTree(PropBody* body)
{
    setShape(body, kShapeBoxTree);
    body->faceTestFlag = 0;
    body->mesh = nullptr;
}

void setPropShapeMesh(PropBody* body)
{
    setShape(body, kShapeMesh);
    body->faceTestFlag = 0;
    // With the flag cleared a mesh takes its inertia from the box tree; a caller wanting the
    // sphere form must set it after this call.
    body->sphereInertiaFlag = 0;
}

void setPropShapeMeshFlagged(PropBody* body)
{
    setShape(body, kShapeMesh);
    body->faceTestFlag = 1;
    body->sphereInertiaFlag = 0;
}

bool setPropRadius(PropBody* body, float r)
{
    // Zero passes here, unlike in setPropMass, since nothing divides by the radius at this point.
    if (!std::isfinite(r) || r < 0.0f) return false;
    body->radius = r;
    return true;
}

bool setPropMass(PropBody* body, float m)
{
    // The finite test also turns away NaN.
    if (!std::isfinite(m) || !(m > 0.0f)) return false;
    body->mass = m;
    body->inverseMass = 1.0f / m;
    return true;
}

void setPropRestitution(PropBody* body, float r) { body->restitution = r; }

// Works from the mass and sizes held at the time of the call; the setters don't call it, so run it
// after they change.
void computePropInertia(PropBody* body)
{
    switch (body->shapeKind) {
    case kShapeBox:
        boxInertia(body, 2.0f * body->boxHalfExtents.x, 2.0f * body->boxHalfExtents.y, 2.0f * body->boxHalfExtents.z);
        break;
    case kShapeBoxTree:
    case kShapeMultiPart: boxTreeInertia(body); break;
    case kShapeSphere: sphereInertia(body); break;
    case kShapeCylinder: {
        const float m = body->mass, r = body->radius, l = body->cylinderLength;
        // Equals m (3 r r + l l) / 12: mass 12, radius 1 and length 3 give 12 across and 6 along
        // z.
        const float across = m * (l * l / 3.0f + r * r) / 4.0f;
        setDiagonal(&body->inertia, across, across, m * r * r / 2.0f);
        break;
    }
    case kShapeMesh:
        if (body->sphereInertiaFlag) {
            sphereInertia(body);
        } else {
            boxTreeInertia(body);
        }
        break;
    default: break;  // no shape: the inertia stays as it is
    }
    // Reciprocals of the diagonal suffice as the inverse because setDiagonal leaves no
    // off-diagonal terms. This runs for the default case too, from the inertia already there.
    setDiagonal(&body->inverseInertia, 1.0f / body->inertia.m[0], 1.0f / body->inertia.m[5],
                1.0f / body->inertia.m[10]);
}

void resetPropMotion(PropBody* body)
{
    body->angularVelocity = body->force = body->velocity = body->torque = body->spinAxis = {0.0f, 0.0f, 0.0f};
    body->scriptForceSet = 0;
    // Matching both copies to the present orientation leaves no turn between them; position and
    // orientation themselves stay.
    body->lastOrientation = body->orientation;
    body->savedOrientation = body->orientation;
}

Matrix4 buildPropRotationMatrix(const PropBody* body)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulQuaternion(&m, &body->orientation);
    return m;
}

Matrix4 buildPropMatrix(const PropBody* body)
{
    Matrix4 m = buildPropRotationMatrix(body);
    mat4AddTranslation(&m, body->position.x, body->position.y, body->position.z);
    return m;
}

// Both matrices are stored copies, so they go stale when position or orientation changes until
// this runs again.
void updatePropMatrices(PropBody* body)
{
    body->propWorldMatrix = buildPropMatrix(body);
    body->propRotationMatrix = buildPropRotationMatrix(body);
}
