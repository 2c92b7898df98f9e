// The box and sphere pair tests against three independent collision
// libraries (FCL, ODE and Bullet) on seeded random pairs: wherever a
// reference reports a penetration beyond 1e-4, test mode answers 1. The
// reverse (touching here, apart there) is allowed only where the kept
// approximations say so: box pairs separated along an edge-edge axis only,
// spheres beside a box's edge or corner outside the seven directions. The
// box-tree box pair, which crosses surfaces exactly, is held to both
// directions up to the same 1e-4.
#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "base/quaternion.h"
#include "mesh/box_tree.h"
#include "physics/pair_tests.h"
#include "physics/prop_collision.h"
#include "physics_fixtures.h"

namespace {

using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;

constexpr double kDepth = 1e-4;
constexpr int kPairs = 3000;

// A placed shape: rotation rows (the images of the local axes, as the
// bodies' row-vector matrices hold them), centre, and box half extents or a
// sphere radius.
struct Shape {
    double rows[3][3];
    double centre[3];
    double half[3];
    double radius;
    bool sphere;
};

Shape randomShape(std::mt19937& random, bool sphere)
{
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<double> size(0.2, 1.5), where(-1.6, 1.6);
    Quaternion q = {normal(random), normal(random), normal(random), normal(random)};
    quatNormalize(&q);
    Matrix4 m;
    quatToMatrix(&q, &m);
    Shape s{};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 3; i++) s.rows[k][i] = m.m[4 * k + i];
    for (double& c : s.centre) c = where(random);
    for (double& h : s.half) h = size(random);
    s.radius = size(random);
    s.sphere = sphere;
    return s;
}

// The references' penetration depths (0 when apart).
double fclDepth(const Shape& a, const Shape& b)
{
    auto geometry = [](const Shape& s) -> std::shared_ptr<fcl::CollisionGeometryd> {
        if (s.sphere) return std::make_shared<fcl::Sphered>(s.radius);
        return std::make_shared<fcl::Boxd>(2 * s.half[0], 2 * s.half[1], 2 * s.half[2]);
    };
    auto transform = [](const Shape& s) {
        fcl::Transform3d t = fcl::Transform3d::Identity();
        fcl::Matrix3d r;
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) r(i, k) = s.rows[k][i];
        t.linear() = r;
        t.translation() = fcl::Vector3d(s.centre[0], s.centre[1], s.centre[2]);
        return t;
    };
    fcl::CollisionObjectd oa(geometry(a), transform(a)), ob(geometry(b), transform(b));
    fcl::CollisionRequestd request(1, true);
    fcl::CollisionResultd result;
    fcl::collide(&oa, &ob, request, result);
    if (!result.isCollision()) return 0.0;
    return result.getContact(0).penetration_depth;
}

struct Ode {
    Ode() { dInitODE2(0); }
    ~Ode() { dCloseODE(); }
};

double odeDepth(const Shape& a, const Shape& b)
{
    auto make = [](const Shape& s) {
        dGeomID g = s.sphere ? dCreateSphere(nullptr, s.radius)
                             : dCreateBox(nullptr, 2 * s.half[0], 2 * s.half[1], 2 * s.half[2]);
        dMatrix3 r;
        for (int i = 0; i < 3; i++) {
            for (int k = 0; k < 3; k++) r[4 * i + k] = s.rows[k][i];
            r[4 * i + 3] = 0;
        }
        dGeomSetRotation(g, r);
        dGeomSetPosition(g, s.centre[0], s.centre[1], s.centre[2]);
        return g;
    };
    dGeomID ga = make(a), gb = make(b);
    dContactGeom contacts[8];
    const int n = dCollide(ga, gb, 8, contacts, sizeof(dContactGeom));
    double depth = 0;
    for (int i = 0; i < n; i++) depth = std::fmax(depth, contacts[i].depth);
    dGeomDestroy(ga);
    dGeomDestroy(gb);
    return depth;
}

struct Bullet {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};

    double depth(const Shape& a, const Shape& b)
    {
        auto shape = [](const Shape& s) -> std::unique_ptr<btConvexShape> {
            std::unique_ptr<btConvexShape> c;
            if (s.sphere) {
                c = std::make_unique<btSphereShape>(btScalar(s.radius));
            } else {
                c = std::make_unique<btBoxShape>(
                    btVector3(btScalar(s.half[0]), btScalar(s.half[1]), btScalar(s.half[2])));
                c->setMargin(0);  // the exact box, no rounded margin
            }
            return c;
        };
        auto place = [](btCollisionObject& o, const Shape& s) {
            btMatrix3x3 r;
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 3; k++) r[i][k] = btScalar(s.rows[k][i]);
            o.setWorldTransform(
                btTransform(r, btVector3(btScalar(s.centre[0]), btScalar(s.centre[1]), btScalar(s.centre[2]))));
        };
        std::unique_ptr<btConvexShape> sa = shape(a), sb = shape(b);
        btCollisionObject oa, ob;
        oa.setCollisionShape(sa.get());
        ob.setCollisionShape(sb.get());
        place(oa, a);
        place(ob, b);
        struct Deepest : btCollisionWorld::ContactResultCallback {
            double depth = 0;
            btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                                     const btCollisionObjectWrapper*, int, int) override
            {
                depth = std::fmax(depth, -double(cp.getDistance()));
                return 0;
            }
        } deepest;
        world.contactPairTest(&oa, &ob, deepest);
        return deepest.depth;
    }
};

// The environment side: bodies of the shapes, placed by the step's matrices.
void placeBody(PropBody* body, const Shape& s)
{
    body->position = {float(s.centre[0]), float(s.centre[1]), float(s.centre[2])};
    mat4Identity(&body->stepWorldMatrix);
    mat4Identity(&body->stepRotationMatrix);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 3; i++) {
            body->stepWorldMatrix.m[4 * k + i] = float(s.rows[k][i]);
            body->stepRotationMatrix.m[4 * k + i] = float(s.rows[k][i]);
        }
    }
    body->stepWorldMatrix.m[12] = body->position.x;
    body->stepWorldMatrix.m[13] = body->position.y;
    body->stepWorldMatrix.m[14] = body->position.z;
}

PropBody* addBody(EnvPhysic* env, Bodies& bodies, const Shape& s, int16_t kind)
{
    PropBody* b = bodies.add(kind);
    placeBody(b, s);
    if (s.sphere) {
        b->radius = float(s.radius);
    } else {
        b->boxAxes[0] = {1, 0, 0};
        b->boxAxes[1] = {0, 1, 0};
        b->boxAxes[2] = {0, 0, 1};
        b->boxHalfExtents = {float(s.half[0]), float(s.half[1]), float(s.half[2])};
        b->radius = float(std::sqrt(s.half[0] * s.half[0] + s.half[1] * s.half[1] + s.half[2] * s.half[2]) * 1.0001);
        if (kind == kShapeBoxTree) {
            b->boxTree = physicstest::boxNode(2, {0, 0, 0}, b->boxHalfExtents);
        }
    }
    env->bodies[env->bodyCount] = b;
    b->bodyIndex = env->bodyCount++;
    return b;
}

// Whether every corner of box `inner` lies inside box `outer`.
bool holds(const Shape& outer, const Shape& inner)
{
    for (int c = 0; c < 8; c++) {
        double p[3];
        for (int i = 0; i < 3; i++) {
            p[i] = inner.centre[i];
            for (int k = 0; k < 3; k++) p[i] += ((c >> k) & 1 ? 1 : -1) * inner.half[k] * inner.rows[k][i];
        }
        for (int k = 0; k < 3; k++) {
            double along = 0;
            for (int i = 0; i < 3; i++) along += (p[i] - outer.centre[i]) * outer.rows[k][i];
            if (std::fabs(along) > outer.half[k]) return false;
        }
    }
    return true;
}

// Whether one of the nine edge-cross axes separates the boxes: the only
// separation the face-axis test does not see.
bool apartAlongAnEdgeAxis(const Shape& a, const Shape& b)
{
    double t[3];
    for (int i = 0; i < 3; i++) t[i] = b.centre[i] - a.centre[i];
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    for (int p = 0; p < 3; p++) {
        for (int q = 0; q < 3; q++) {
            const double* u = a.rows[p];
            const double* v = b.rows[q];
            const double l[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            if (dot(l, l) < 1e-12) continue;
            double reach = 0;
            for (int k = 0; k < 3; k++)
                reach += a.half[k] * std::fabs(dot(a.rows[k], l)) + b.half[k] * std::fabs(dot(b.rows[k], l));
            if (std::fabs(dot(t, l)) > reach) return true;
        }
    }
    return false;
}

// Whether the sphere's centre lies beside an edge or a corner of the box
// (outside its extent along two or three axes), where the seven directions
// cannot reject it.
bool besideAnEdgeOrCorner(const Shape& box, const Shape& sphere)
{
    int outside = 0;
    for (int k = 0; k < 3; k++) {
        double along = 0;
        for (int i = 0; i < 3; i++) along += (sphere.centre[i] - box.centre[i]) * box.rows[k][i];
        if (std::fabs(along) > box.half[k]) outside++;
    }
    return outside >= 2;
}

enum class Kind { BoxBox, SphereBox, BoxNodeSphere, BoxTrees };

struct Tally {
    int pairs = 0, penetrating = 0, missed = 0, approximated = 0, unexplained = 0;
};

Tally run(Kind kind, uint32_t seed)
{
    Ode ode;
    Bullet bullet;
    std::mt19937 random(seed);
    Tally tally;
    EnvPtr env = makeEnv();
    Bodies bodies;
    for (int i = 0; i < kPairs; i++) {
        const bool sphereB = kind == Kind::SphereBox || kind == Kind::BoxNodeSphere;
        const Shape a = randomShape(random, false), b = randomShape(random, sphereB);
        if (kind == Kind::BoxTrees && (holds(a, b) || holds(b, a))) continue;
        env->bodyCount = 0;
        const int16_t boxKind = kind == Kind::BoxTrees || kind == Kind::BoxNodeSphere ? kShapeBoxTree : kShapeBox;
        PropBody* pa = addBody(env.get(), bodies, a, boxKind);
        addBody(env.get(), bodies, b, sphereB ? kShapeSphere : boxKind);
        int32_t ours = 0;
        switch (kind) {
        case Kind::BoxBox: ours = collideBoxBox(env.get(), 0, 1, 0, 0); break;
        case Kind::SphereBox: ours = collideSphereBox(env.get(), 1, 0, 0, 0); break;
        case Kind::BoxNodeSphere: ours = collideBoxNodeSphere(env.get(), 0, 1, pa->boxTree, 0, 0); break;
        case Kind::BoxTrees: ours = collideBoxTrees(env.get(), 0, 1, pa->boxTree, env->bodies[1]->boxTree, 0, 0); break;
        }
        EXPECT_EQ(env->contactLists[0].count, 0);  // test mode never appends
        const double depths[3] = {fclDepth(a, b), odeDepth(a, b), bullet.depth(a, b)};
        const double deepest = std::fmax(depths[0], std::fmax(depths[1], depths[2]));
        tally.pairs++;
        if (deepest > kDepth) {
            tally.penetrating++;
            if (ours != 1) {
                tally.missed++;
                ADD_FAILURE() << "pair " << i << ": FCL " << depths[0] << ", ODE " << depths[1] << ", Bullet "
                              << depths[2] << " but the test answers " << ours;
            }
        } else if (ours == 1 && fclDepth(a, b) == 0.0) {
            // Touching here, apart for FCL: the approximation rows, unless
            // the boxes grown by the tolerance still stay apart.
            tally.approximated++;
            Shape ga = a, gb = b;
            for (int k = 0; k < 3; k++) ga.half[k] += kDepth, gb.half[k] += kDepth;
            gb.radius += kDepth;
            const bool grazing = fclDepth(ga, gb) > 0.0;  // within the tolerance of touching
            bool explained = grazing;
            if (kind == Kind::BoxBox) explained = explained || apartAlongAnEdgeAxis(a, b);
            if (kind == Kind::SphereBox || kind == Kind::BoxNodeSphere)
                explained = explained || besideAnEdgeOrCorner(a, b);
            if (!explained) {
                tally.unexplained++;
                ADD_FAILURE() << "pair " << i << " touches here, apart for every reference, outside the approximations";
            }
        }
    }
    return tally;
}

void report(const char* what, const Tally& t)
{
    std::printf("%s: %d pairs, %d penetrating, %d missed, %d touching here only (approximation)\n", what, t.pairs,
                t.penetrating, t.missed, t.approximated);
}

// One row a pair test; the box-tree boxes cross surfaces exactly, so they
// have no approximation row at all.
TEST(PairReference, EachTestAnswersOneWhereverAReferencePenetrates)
{
    struct Row {
        const char* what;
        Kind kind;
        uint32_t seed;
        bool exact;
    };
    const Row rows[] = {{"box-box", Kind::BoxBox, 771, false},
                        {"sphere-box", Kind::SphereBox, 772, false},
                        {"box-node sphere", Kind::BoxNodeSphere, 773, false},
                        {"box trees", Kind::BoxTrees, 774, true}};
    for (const Row& row : rows) {
        const Tally t = run(row.kind, row.seed);
        report(row.what, t);
        EXPECT_GT(t.penetrating, kPairs / 10) << row.what;  // the seeds give both outcomes
        EXPECT_EQ(t.missed, 0) << row.what;
        EXPECT_EQ(t.unexplained, 0) << row.what;
        if (row.exact) {
            EXPECT_EQ(t.approximated, 0) << row.what;
        }
    }
}

void expectApartForEveryReference(const Shape& a, const Shape& b)
{
    Ode ode;
    Bullet bullet;
    EXPECT_EQ(fclDepth(a, b), 0.0);
    EXPECT_EQ(odeDepth(a, b), 0.0);
    EXPECT_EQ(bullet.depth(a, b), 0.0);
}

// The kept face-axis-only separation: two unit cubes apart along the cross
// product of an edge of each touch in test mode, while every reference sees
// them 0.05 apart; contact mode finds no crossing and appends nothing.
TEST(PairReference, BoxesApartAlongAnEdgeEdgeAxisOnlyTouchInTestMode)
{
    const double s = std::sqrt(0.5);
    Shape a{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {1, 1, 1}, 0, false};
    // Turned 45 degrees about x, then 45 about z; rows are the turned axes.
    Shape b{
        {{s, s, 0}, {-0.5, 0.5, s}, {0.5, -0.5, s}}, {-2.035355339059327, 2.0353553390593273, 0}, {1, 1, 1}, 0, false};
    expectApartForEveryReference(a, b);
    EnvPtr env = makeEnv();
    Bodies bodies;
    addBody(env.get(), bodies, a, kShapeBox);
    addBody(env.get(), bodies, b, kShapeBox);
    EXPECT_EQ(collideBoxBox(env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(collideBoxBox(env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(env->contactLists[0].count, 0);
}

// The kept seven directions of a box-tree node against a sphere: (1, 1, -1)
// is not among them, so a sphere 0.02 beyond the node's (+, +, -) corner
// touches in test mode while every reference sees it apart; contact mode
// meets no face and no segment. (A box body's bounding sphere would reject
// this one first.)
TEST(PairReference, ASphereBesideAnUncoveredCornerTouchesInTestModeOnly)
{
    Shape box{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, {1, 1, 1}, 0, false};
    Shape ball{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1.3, 1.3, -1.3}, {0, 0, 0}, 0.5, true};
    expectApartForEveryReference(box, ball);
    EnvPtr env = makeEnv();
    Bodies bodies;
    BoxTreeNode* node = addBody(env.get(), bodies, box, kShapeBoxTree)->boxTree;
    PropBody* sphere = addBody(env.get(), bodies, ball, kShapeSphere);
    EXPECT_EQ(collideBoxNodeSphere(env.get(), 0, 1, node, 0, 0), 1);
    EXPECT_EQ(collideBoxNodeSphere(env.get(), 0, 1, node, 1, 0), 0);
    EXPECT_EQ(env->contactLists[0].count, 0);
    // The covered corner (+, +, +) at the same gap is rejected.
    sphere->position.z = 1.3f;
    EXPECT_EQ(collideBoxNodeSphere(env.get(), 0, 1, node, 0, 0), 0);
}

}  // namespace
