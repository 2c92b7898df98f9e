// The overlap of scaled triangle boxes: the grid that pairs many boxes at
// once must mark exactly the boxes the pairwise test marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "mesh/triangle_tests.h"

namespace {

TriangleBox box(float x0, float x1, float y0, float y1, float z0, float z1)
{
    TriangleBox b;
    b.axis[0] = {x0, x1};
    b.axis[1] = {y0, y1};
    b.axis[2] = {z0, z1};
    b.valid = true;
    return b;
}

void markPairwise(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b, std::vector<uint8_t>& ta,
                  std::vector<uint8_t>& tb)
{
    ta.assign(a.size(), 0);
    tb.assign(b.size(), 0);
    for (std::size_t i = 0; i < a.size(); i++)
        for (std::size_t j = 0; j < b.size(); j++)
            if (triangleBoxesOverlap(a[i], b[j])) ta[i] = tb[j] = 1;
}

// The searches through a grid made once mark what the pairwise test marks:
// markBoxesMeetingAnyIndexed through b's grid (and through a grid made for
// a set of another size, which it does not use), markOverlappingBoxesInCover
// through the grid of a cover of a: a's boxes widened by uneven amounts,
// some made infinite (those are not placed, so their boxes of a take the
// pairwise path); a reversed box of a may have an ordinary cover, and still
// takes the pairwise path; a missing box of a may have a valid cover in the
// cells, and still meets nothing. Then the same with a's boxes that are not
// ordinary made missing, the searches through the cover told so.
void expectIndexedMarks(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b, float widen,
                        bool ordinaryA = false)
{
    std::vector<uint8_t> wantA, wantB;
    markPairwise(a, b, wantA, wantB);
    TriangleBoxCells cellsOfB;
    indexTriangleBoxes(b, cellsOfB);
    std::vector<uint8_t> anyA{7};
    markBoxesMeetingAnyIndexed(a, b, cellsOfB, anyA);
    EXPECT_EQ(anyA, wantA);
    std::vector<TriangleBox> cover = a;
    for (std::size_t i = 0; i < cover.size(); i++) {
        for (TriangleBox::Interval& x : cover[i].axis) {
            x.lo -= widen * float(i % 3);
            x.hi += widen * float(i % 5);
        }
        if (i % 11 == 3) cover[i].axis[1].hi = INFINITY;
        if (!a[i].valid && i % 2 == 0) cover[i].valid = true;  // placed, yet its box of a meets nothing
    }
    TriangleBoxCells cellsOfCover;
    indexTriangleBoxes(cover, cellsOfCover);
    std::vector<uint8_t> gotA{7}, gotB{7};
    markOverlappingBoxesInCover(a, cellsOfCover, b, gotA, gotB, nullptr, ordinaryA);
    EXPECT_EQ(gotA, wantA);
    EXPECT_EQ(gotB, wantB);
    // Boxes of b searched in groups of consecutive boxes: pairs, fives, one
    // group of all (its bound over many cells), groups broken by boxes in
    // none, a group number met again after another, and a table of the
    // wrong size (not read).
    const auto groupsOf = [&](auto group) {
        std::vector<int32_t> groups(b.size());
        for (std::size_t j = 0; j < b.size(); j++) groups[j] = group(static_cast<int32_t>(j));
        return groups;
    };
    const std::vector<int32_t> groupings[] = {
        groupsOf([](int32_t j) { return j / 2; }),
        groupsOf([](int32_t j) { return j / 5; }),
        groupsOf([](int32_t) { return 0; }),
        groupsOf([](int32_t j) { return j % 4 == 3 ? -1 : j / 4; }),
        groupsOf([](int32_t j) { return (j / 3) % 2; }),
        std::vector<int32_t>(b.size() + 1, 0),
    };
    for (const std::vector<int32_t>& groups : groupings) {
        SCOPED_TRACE(groups.size() > 1 ? groups[1] : -2);
        std::vector<uint8_t> groupedA{7}, groupedB{7};
        markOverlappingBoxesInCover(a, cellsOfCover, b, groupedA, groupedB, &groups, ordinaryA);
        EXPECT_EQ(groupedA, wantA);
        EXPECT_EQ(groupedB, wantB);
    }
    if (a.size() != b.size()) {
        std::vector<uint8_t> otherA{7};
        markBoxesMeetingAnyIndexed(a, b, cellsOfCover, otherA);
        EXPECT_EQ(otherA, wantA);
    }
    // Grids that set aside the boxes meeting no point of a bound: the marks
    // are the same whatever the bound, for boxes inside it and outside it.
    const TriangleBox bounds[] = {
        box(-100, 100, -100, 100, -100, 100),  // every box meets it
        box(2, 6, 1, 8, -1, 9),                // about half of them
        box(3, 3, 4, 4, 5, 5),                 // a point
        box(50, 60, 50, 60, 50, 60),           // none
        box(4, 2, 0, 1, 0, 1),                 // reversed: nothing set aside
        box(0, NAN, 0, 1, 0, 1),               // not finite: nothing set aside
    };
    for (const TriangleBox& bound : bounds) {
        SCOPED_TRACE(bound.axis[0].lo);
        TriangleBoxCells nearB;
        indexTriangleBoxesNear(b, bound, nearB);
        std::vector<uint8_t> nearA{7};
        markBoxesMeetingAnyIndexed(a, b, nearB, nearA);
        EXPECT_EQ(nearA, wantA);
        TriangleBoxCells nearCover;
        indexTriangleBoxesNear(cover, bound, nearCover);
        std::vector<uint8_t> coverA{7}, coverB{7};
        markOverlappingBoxesInCover(a, nearCover, b, coverA, coverB, nullptr, ordinaryA);
        EXPECT_EQ(coverA, wantA);
        EXPECT_EQ(coverB, wantB);
        for (const std::vector<int32_t>& groups : groupings) {
            std::vector<uint8_t> groupedA{7}, groupedB{7};
            markOverlappingBoxesInCover(a, nearCover, b, groupedA, groupedB, &groups, ordinaryA);
            EXPECT_EQ(groupedA, wantA);
            EXPECT_EQ(groupedB, wantB);
        }
    }
    if (ordinaryA) return;
    constexpr float kMax = std::numeric_limits<float>::max();
    std::vector<TriangleBox> ordinary = a;
    for (TriangleBox& x : ordinary)
        for (const TriangleBox::Interval& i : x.axis)
            if (!(i.lo >= -kMax && i.lo <= i.hi && i.hi <= kMax)) x.valid = false;
    SCOPED_TRACE("every valid box of a ordinary");
    expectIndexedMarks(ordinary, b, widen, true);
}

TEST(TriangleBoxes, TouchingBoxesOverlapAndSeparatedOnesDoNot)
{
    struct Case {
        TriangleBox a, b;
        bool overlap;
    } cases[] = {
        {box(0, 1, 0, 1, 0, 1), box(1, 2, 0, 1, 0, 1), true},         // touching in x
        {box(0, 1, 0, 1, 0, 1), box(1.001f, 2, 0, 1, 0, 1), false},   // apart in x
        {box(0, 1, 0, 1, 0, 1), box(0.5f, 0.6f, 2, 3, 0, 1), false},  // apart in y only
        {box(0, 1, 0, 1, 0, 1), box(-1, 2, -1, 2, -1, 2), true},      // inside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(triangleBoxesOverlap(c.a, c.b), c.overlap);
        EXPECT_EQ(triangleBoxesOverlap(c.b, c.a), c.overlap);
    }
    TriangleBox missing = box(0, 1, 0, 1, 0, 1);
    missing.valid = false;
    EXPECT_FALSE(triangleBoxesOverlap(missing, box(0, 1, 0, 1, 0, 1)));
}

// The boxes from corner positions named by the faces' vertex numbers are
// the boxes of those faces, clamped start values (+-10,000) and scaling
// included; a number outside the positions gives a box not valid, zeroed,
// and the boxes are appended after those already there. The widened boxes
// are those boxes widened by their rounding margin on every axis, and the
// widening tells whether every valid box had finite bounds in order.
TEST(TriangleBoxes, TheBoxesOfCornersAreTheBoxesOfTheirFaces)
{
    struct Case {
        Vector3 p[3];
        float k;
        bool ordinary;
    } cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2.0f, true},
        {{{-3.5f, 2, 7}, {1, -4, 0.25f}, {0.5f, 9, -2}}, 2.0f, true},
        {{{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, {0.4f, 0.2f, 0.3f}}, 1.0f, true},
        {{{20000, 0, 0}, {30000, 1, 0}, {25000, 0, 1}}, 2.0f, true},  // beyond the start values
        {{{-20000, -5, 0}, {-30000, 1, 0}, {-25000, 0, 1}}, 3.0f, true},
        {{{NAN, 0, 0}, {1, NAN, 0}, {0, 1, 2}}, 2.0f, true},      // a coordinate not a number is passed over
        {{{INFINITY, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2.0f, false},  // an infinite end
        {{{0, 0, 0}, {1, 0, 0}, {0, -INFINITY, 0}}, 1.0f, false},
        {{{3e38f, 0, 0}, {-3e38f, 1, 0}, {0, 0, 1}}, 2.0f, false},  // scaled beyond the floats
    };
    // Equal, or both not a number.
    const auto same = [](float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    for (const Case& c : cases) {
        // The corners at 1, 3 and 4 of five positions; faces naming them in
        // two orders, then faces with a number outside.
        std::vector<Vector3> corners(5, Vector3{7, 7, 7});
        corners[1] = c.p[0];
        corners[3] = c.p[1];
        corners[4] = c.p[2];
        const int32_t numbers[][3] = {{1, 3, 4},  {4, 1, 3},          {1, 3, 5},
                                      {-1, 3, 4}, {1, 2147483647, 4}, {-2147483647 - 1, 3, 4}};
        const std::size_t faceCount = std::size(numbers);
        std::vector<MeshFace> faces(faceCount);
        for (std::size_t i = 0; i < faceCount; i++)
            for (int k = 0; k < 3; k++) faces[i].v[k] = numbers[i][k];
        MeshVertex v[3]{};
        MeshFace f{};
        for (int i = 0; i < 3; i++) {
            v[i].world = c.p[i];
            f.vp[i] = &v[i];
        }
        TriangleBox fromFace;
        ASSERT_TRUE(triangleBox(&f, c.k, &fromFace));
        std::vector<TriangleBox> boxes(1, box(0, 1, 0, 1, 0, 1));
        appendTriangleBoxesOfCorners(faces, corners, c.k, boxes);
        ASSERT_EQ(boxes.size(), faceCount + 1);
        EXPECT_TRUE(boxes[0].valid);
        EXPECT_EQ(boxes[0].axis[2].hi, 1.0f);
        for (std::size_t i = 0; i < faceCount; i++) {
            const TriangleBox& b = boxes[i + 1];
            const bool inside = i < 2;
            EXPECT_EQ(b.valid, inside) << i;
            for (int axis = 0; axis < 3; axis++) {
                EXPECT_TRUE(same(b.axis[axis].lo, inside ? fromFace.axis[axis].lo : 0.0f)) << i << " " << axis;
                EXPECT_TRUE(same(b.axis[axis].hi, inside ? fromFace.axis[axis].hi : 0.0f)) << i << " " << axis;
            }
        }
        std::vector<TriangleBox> plain(1, box(0, 1, 0, 1, 0, 1)), widened(2, box(2, 3, 2, 3, 2, 3));
        EXPECT_EQ(appendWidenedTriangleBoxesOfCorners(faces, corners, c.k, plain, widened), c.ordinary);
        ASSERT_EQ(plain.size(), faceCount + 1);
        ASSERT_EQ(widened.size(), faceCount + 2);
        EXPECT_EQ(widened[1].axis[0].hi, 3.0f);
        for (std::size_t i = 0; i < faceCount; i++) {
            const TriangleBox &b = plain[i + 1], &w = widened[i + 2];
            EXPECT_EQ(b.valid, boxes[i + 1].valid) << i;
            EXPECT_EQ(w.valid, b.valid) << i;
            for (int axis = 0; axis < 3; axis++) {
                const TriangleBox::Interval x = boxes[i + 1].axis[axis];
                EXPECT_TRUE(same(b.axis[axis].lo, x.lo) && same(b.axis[axis].hi, x.hi)) << i << " " << axis;
                const float m = b.valid ? 1e-5f * (std::fabs(x.lo) + std::fabs(x.hi)) + 1e-30f : 0.0f;
                EXPECT_TRUE(same(w.axis[axis].lo, x.lo - m)) << i << " " << axis;
                EXPECT_TRUE(same(w.axis[axis].hi, x.hi + m)) << i << " " << axis;
            }
        }
    }
}

// Random boxes on a coarse grid (many ties and touching ends), with boxes
// whose bounds are not numbers, are reversed, are infinite, or are missing.
TEST(TriangleBoxes, TheGridMarksWhatThePairwiseTestMarks)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grid(0, 40), len(0, 6), odd(0, 29);
    auto randomBox = [&]() {
        float lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            lo[k] = 0.25f * float(grid(rng));
            hi[k] = lo[k] + 0.25f * float(len(rng));
        }
        TriangleBox b = box(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
        switch (odd(rng)) {
        case 0: b.axis[0].lo = NAN; break;
        case 1: b.axis[1].hi = NAN; break;
        case 2:
            std::swap(b.axis[0].lo, b.axis[0].hi);
            b.axis[0].lo += 1.0f;
            break;  // reversed
        case 3: b.axis[0].hi = INFINITY; break;
        case 4: b.axis[2].lo = -INFINITY; break;
        case 5: b.valid = false; break;
        default: break;
        }
        return b;
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        std::vector<TriangleBox> a(size_t(5 + 13 * round)), b(size_t(3 + 11 * round));
        for (TriangleBox& x : a) x = randomBox();
        for (TriangleBox& x : b) x = randomBox();
        std::vector<uint8_t> wantA, wantB, gotA, gotB;
        markPairwise(a, b, wantA, wantB);
        markOverlappingBoxes(a, b, gotA, gotB);
        EXPECT_EQ(gotA, wantA);
        EXPECT_EQ(gotB, wantB);
        std::vector<uint8_t> anyA{7};
        markBoxesMeetingAny(a, b, anyA);
        EXPECT_EQ(anyA, wantA);
        expectIndexedMarks(a, b, 0.25f);
        expectIndexedMarks(b, a, 0.125f);
    }
    // Many small boxes with a few wide ones on each side (boxes over many
    // cells of the grid take the pairwise path).
    std::uniform_real_distribution<float> where(-5.0f, 5.0f), size(0.0f, 0.2f);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<TriangleBox> a(1500), b(1200);
        for (std::vector<TriangleBox>* side : {&a, &b})
            for (size_t n = 0; n < side->size(); n++) {
                float lo[3], hi[3];
                const float scale = n % 97 == 0 ? 30.0f : 1.0f;
                for (int k = 0; k < 3; k++) {
                    lo[k] = where(rng) * (round == 2 && k == 2 ? 0.0f : 1.0f);  // a flat set in the last round
                    hi[k] = lo[k] + size(rng) * scale;
                }
                (*side)[n] = box(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
            }
        std::vector<uint8_t> wantA, wantB, gotA, gotB;
        markPairwise(a, b, wantA, wantB);
        markOverlappingBoxes(a, b, gotA, gotB);
        EXPECT_EQ(gotA, wantA);
        EXPECT_EQ(gotB, wantB);
        std::vector<uint8_t> anyA{7};
        markBoxesMeetingAny(a, b, anyA);
        EXPECT_EQ(anyA, wantA);
        expectIndexedMarks(a, b, 0.05f);
        expectIndexedMarks(b, a, 0.0f);
        EXPECT_GT(std::count(gotA.begin(), gotA.end(), 1), 0);
        EXPECT_LT(std::count(gotA.begin(), gotA.end(), 1), static_cast<long>(a.size()));
    }
    std::vector<uint8_t> ta{1}, tb{1};
    markOverlappingBoxes({}, {}, ta, tb);
    EXPECT_TRUE(ta.empty());
    EXPECT_TRUE(tb.empty());
    std::vector<uint8_t> none{1};
    markBoxesMeetingAny({}, {}, none);
    EXPECT_TRUE(none.empty());
    expectIndexedMarks({}, {}, 0.0f);
    expectIndexedMarks({box(0, 1, 0, 1, 0, 1)}, {}, 0.5f);
    expectIndexedMarks({}, {box(0, 1, 0, 1, 0, 1)}, 0.5f);
}

}  // namespace
