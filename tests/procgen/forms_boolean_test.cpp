// The form booleans: the exact outlines of overlapping squares, the inside,
// outside and disjoint cases, the tree's on-line rules, the weld of the two
// passes, concatenation and outline cleaning, and random outlines whose
// union and difference areas agree with shapely's
// (make_form_boolean_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "procgen/forms.h"

namespace {

std::unique_ptr<Form> form(const std::vector<Vector2>& points, Vector2 offset = {0, 0})
{
    auto f = std::make_unique<Form>();
    Form_construct(f.get());
    for (const Vector2& p : points) f->points[f->pointCount++] = p;
    f->offset = offset;
    return f;
}

std::vector<Vector2> resultPoints()
{
    return std::vector<Vector2>(formResult.points, formResult.points + formResult.pointCount);
}

void expectResult(const std::vector<Vector2>& want, float tol = 1e-5f)
{
    ASSERT_EQ(formResult.pointCount, int(want.size()));
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_NEAR(formResult.points[i].x, want[i].x, tol) << "point " << i;
        EXPECT_NEAR(formResult.points[i].y, want[i].y, tol) << "point " << i;
    }
    EXPECT_EQ(formResult.tag, 0);
    EXPECT_EQ(formResult.offset.x, 0.0f);
    EXPECT_EQ(formResult.offset.y, 0.0f);
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(formResult.pointLengths[i], 1.0f);
}

double area(const Form& f)
{
    double s = 0.0;
    for (int i = 0; i < f.pointCount; i++) {
        const Vector2& a = f.points[i];
        const Vector2& b = f.points[(i + 1) % f.pointCount];
        s += double(a.x) * b.y - double(b.x) * a.y;
    }
    return s / 2.0;
}

const std::vector<Vector2> kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

int run(int mode, const Form* a, const Form* b)
{
    formMergeMode = mode;
    return combineForms(a, b);
}

TEST(FormBoolean, OverlappingSquares)
{
    auto a = form(kSquare);
    auto b = form(kSquare, {1, 1});
    EXPECT_EQ(run(1, a.get(), b.get()), 1);
    expectResult({{-1, -1}, {1, -1}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}, {-1, 1}});
    EXPECT_EQ(run(0, a.get(), b.get()), 1);
    expectResult({{-1, -1}, {1, -1}, {1, 0}, {0, 0}, {0, 1}, {-1, 1}});
}

TEST(FormBoolean, InsideOutsideAndDisjoint)
{
    auto big = form(kSquare, {0.5f, 0.0f});
    auto small = form({{-0.25f, -0.25f}, {0.25f, -0.25f}, {0.25f, 0.25f}, {-0.25f, 0.25f}});
    auto far = form(kSquare, {5, 5});
    const std::vector<Vector2> bigOutline = {{-0.5f, -1}, {1.5f, -1}, {1.5f, 1}, {-0.5f, 1}};
    struct Case {
        const char* name;
        int mode;
        const Form* a;
        const Form* b;
        std::vector<Vector2> want;
    };
    const Case cases[] = {
        {"merge, second inside", 1, big.get(), small.get(), bigOutline},
        {"subtract, second inside: no hole", 0, big.get(), small.get(), bigOutline},
        {"merge, first inside", 1, small.get(), big.get(), bigOutline},
        {"subtract, first inside", 0, small.get(), big.get(), {}},
        {"merge, disjoint: the first only", 1, big.get(), far.get(), bigOutline},
        {"subtract, second outside", 0, big.get(), far.get(), bigOutline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.mode, c.a, c.b), 1);
        expectResult(c.want);
    }
}

TEST(FormBoolean, EmptyFormsAndTheFallback)
{
    auto a = form({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, {1, 0});  // (1, 0) is a middle point
    auto empty = form({});
    EXPECT_EQ(run(1, empty.get(), a.get()), 1);
    EXPECT_EQ(formResult.pointCount, 0);
    EXPECT_EQ(run(0, a.get(), empty.get()), 1);
    expectResult({{1, 0}, {3, 0}, {3, 2}, {1, 2}});

    // The union of two 4,000-point circles would have more than 4,096
    // points: the chaining stops and the result is the first form's
    // outline, cleaned.
    auto c1 = form({}, {10.0f, 0});
    auto c2 = form({}, {-10.0f, 0});
    ASSERT_EQ(makeCircleForm(c1.get(), 100.0f, 4000), 1);
    ASSERT_EQ(makeCircleForm(c2.get(), 100.0f, 4000), 1);
    EXPECT_EQ(run(1, c1.get(), c2.get()), 0);
    auto outline = form({});
    for (int i = 0; i < c1->pointCount; i++) outline->points[i] = {c1->points[i].x + 10.0f, c1->points[i].y};
    outline->pointCount = c1->pointCount;
    cleanFormOutline(outline.get());
    ASSERT_GT(outline->pointCount, 2);
    expectResult(std::vector<Vector2>(outline->points, outline->points + outline->pointCount), 0.0f);
}

TEST(FormBoolean, PointsOfTheTwoPassesCloseTogetherBecomeOne)
{
    // The second square's corner lies 1e-6 off the first square's edge: the
    // crossing points of the two passes differ by less than toleranceSmall
    // and the outline has no doubled corner.
    auto a = form(kSquare);
    auto b = form(kSquare, {1.0f, 1.000001f});
    EXPECT_EQ(run(1, a.get(), b.get()), 1);
    EXPECT_EQ(formResult.pointCount, 8);
    EXPECT_NEAR(area(formResult), 7.0, 1e-4);
}

TEST(FormBoolean, TreeRules)
{
    // The edge (0,0)-(2,0) splits first; its front is below (y < 0). The
    // third edge (2,0.005)-(4,0.005) lies within toleranceLarge of the line
    // and goes back, with its neighbours.
    auto f = form({{0, 0}, {2, 0}, {2, 0.005f}, {4, 0.005f}, {4, 2}, {0, 2}});
    FormTreeNode* tree = buildFormTree(f.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, kFormTreeSplit);
    EXPECT_FLOAT_EQ(tree->a, 0.0f);
    EXPECT_FLOAT_EQ(tree->b, -1.0f);
    EXPECT_EQ(tree->front->kind, kFormTreeOutside);  // nothing in front
    EXPECT_EQ(formTreeClassify(tree, {1, 1}), kFormTreeInside);
    EXPECT_EQ(formTreeClassify(tree, {1, -1}), kFormTreeOutside);
    EXPECT_EQ(formTreeClassify(tree, {1, 0}), kFormTreeInside);  // on a line: back
    EXPECT_EQ(formTreeClassify(tree, {5, 1}), kFormTreeOutside);
    freeFormTree(tree);
    EXPECT_EQ(buildFormTree(form({}).get()), nullptr);

    // A segment exactly on a splitting line goes back: the second square
    // shares the edge x = 1 with the first, and the union is the 4 x 2 box.
    auto a = form(kSquare);
    auto b = form(kSquare, {2, 0});
    EXPECT_EQ(run(1, a.get(), b.get()), 1);
    EXPECT_NEAR(area(formResult), 8.0, 1e-5);
    EXPECT_EQ(formResult.pointCount, 4);
}

TEST(FormBoolean, AddFormsAndCleaning)
{
    auto a = form({{0, 0}, {1, 0}}, {5, 5});
    auto b = form({{1, 1}, {0, 1}}, {7, 7});
    EXPECT_EQ(addForms(a.get(), b.get()), 1);
    expectResult({{0, 0}, {1, 0}, {1, 1}, {0, 1}});  // offsets ignored, order kept

    auto big = form({});
    ASSERT_EQ(makeCircleForm(big.get(), 1.0f, 3000), 1);
    auto big2 = form({});
    ASSERT_EQ(makeCircleForm(big2.get(), 1.0f, 1097), 1);
    EXPECT_EQ(addForms(big.get(), big2.get()), -1);
    expectResult({{0, 0}, {1, 0}, {1, 1}, {0, 1}});  // unchanged

    struct Case {
        const char* name;
        std::vector<Vector2> in, out;
    };
    const Case cases[] = {
        {"middle of three in line", {{0, 0}, {1, 0}, {2, 0}, {2, 2}}, {{0, 0}, {2, 0}, {2, 2}}},
        {"repeat of its successor", {{0, 0}, {2, 0}, {2, 0}, {2, 2}}, {{0, 0}, {2, 0}, {2, 2}}},
        {"turning back", {{0, 0}, {3, 0}, {2, 0}, {2, 2}, {0, 2}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        {"all in line: stops at one point", {{0, 0}, {1, 0}, {2, 0}}, {{2, 0}}},
        {"one point", {{3, 4}}, {{3, 4}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = form(c.in);
        cleanFormOutline(f.get());
        ASSERT_EQ(f->pointCount, int(c.out.size()));
        for (size_t i = 0; i < c.out.size(); i++) {
            EXPECT_EQ(f->points[i].x, c.out[i].x);
            EXPECT_EQ(f->points[i].y, c.out[i].y);
        }
    }
}

struct Fixture {
    bool unite;
    std::vector<Vector2> a, b;
    Vector2 offset;
    double area;
};

std::vector<Fixture> readFixtures()
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/form_booleans.txt");
    std::vector<Fixture> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string op;
        Fixture f;
        s >> op;
        f.unite = op == "union";
        for (std::vector<Vector2>* points : {&f.a, &f.b}) {
            int n = 0;
            s >> n;
            for (int i = 0; i < n; i++) {
                Vector2 p;
                s >> p.x >> p.y;
                points->push_back(p);
            }
        }
        s >> f.offset.x >> f.offset.y >> f.area;
        if (s) out.push_back(f);
    }
    return out;
}

TEST(FormBoolean, RandomOutlinesAgreeWithShapely)
{
    std::vector<Fixture> fixtures = readFixtures();
    ASSERT_EQ(fixtures.size(), 51u);
    for (size_t i = 0; i < fixtures.size(); i++) {
        const Fixture& f = fixtures[i];
        SCOPED_TRACE("fixture " + std::to_string(i + 1));
        auto a = form(f.a);
        auto b = form(f.b, f.offset);
        EXPECT_EQ(run(f.unite ? 1 : 0, a.get(), b.get()), 1);
        EXPECT_NEAR(area(formResult), f.area, 1e-4);
    }
}

TEST(FormBoolean, CircleSubtractedFromASquareCorner)
{
    // The same polygons as the fixtures' last line, the circle made by the
    // generator: 32 points of radius 0.8 around the corner (1, 1).
    std::vector<Fixture> fixtures = readFixtures();
    ASSERT_FALSE(fixtures.empty());
    auto square = form(kSquare);
    auto circle = form({}, {1, 1});
    ASSERT_EQ(makeCircleForm(circle.get(), 0.8f, 32), 1);
    EXPECT_EQ(run(0, square.get(), circle.get()), 1);
    EXPECT_NEAR(area(formResult), fixtures.back().area, 1e-3);
    // The outline leaves the square's corner out and keeps its other three.
    std::vector<Vector2> points = resultPoints();
    for (const Vector2& p : points) EXPECT_FALSE(p.x > 0.99f && p.y > 0.99f);
}

}  // namespace
