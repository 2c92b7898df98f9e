// The form records: generators with their exact points, corner cutting, the
// edits and their refusals, the cached walk of the lists, the picking of the
// closest point, clearing under the editor's pointers and the profile
// curves.
#include "procgen/forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct FormRecords : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        releaseFormSets();
        currentForm = previousForm = nullptr;
        currentFormSetIndex = 0;
        formView = {0.0f, 0.0f, 1.0f};
    }
    static std::unique_ptr<Form> form(const std::vector<Vector2>& points, int tag = 0)
    {
        auto f = std::make_unique<Form>();
        Form_construct(f.get());
        for (const Vector2& p : points) f->points[f->pointCount++] = p;
        f->tag = tag;
        return f;
    }
    static void expectPoints(const Form* f, const std::vector<Vector2>& want, float tol = 1e-6f)
    {
        ASSERT_EQ(f->pointCount, int(want.size()));
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_NEAR(f->points[i].x, want[i].x, tol) << "point " << i;
            EXPECT_NEAR(f->points[i].y, want[i].y, tol) << "point " << i;
        }
    }
};

TEST_F(FormRecords, GeneratorsGiveTheirPoints)
{
    auto f = form({});
    ASSERT_EQ(makeTriangleForm(f.get(), 2.0f), 1);
    expectPoints(f.get(), {{0, -1}, {1, 0.7320508f}, {-1, 0.7320508f}});
    EXPECT_EQ(f->tag, 0);

    ASSERT_EQ(makeQuadForm(f.get(), 1.0f, 2.0f), 1);
    expectPoints(f.get(), {{-1, -2}, {1, -2}, {1, 2}, {-1, 2}});

    ASSERT_EQ(makeCircleForm(f.get(), 2.0f, 4), 1);
    expectPoints(f.get(), {{2, 0}, {0, 2}, {-2, 0}, {0, -2}}, 1e-6f);

    // Two turns in four points, distances r (i + 1) / n.
    ASSERT_EQ(makeSpiralForm(f.get(), 4, 2, 4.0f), 1);
    expectPoints(f.get(), {{1, 0}, {-2, 0}, {3, 0}, {-4, 0}}, 1e-5f);
    EXPECT_EQ(f->tag, 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(f->pointLengths[i], 1.0f);

    ASSERT_EQ(makeCircleForm(f.get(), 1.0f, 0), 1);
    EXPECT_EQ(f->pointCount, 0);
    ASSERT_EQ(makeSpiralForm(f.get(), -3, 1, 1.0f), 1);
    EXPECT_EQ(f->pointCount, 0);
}

TEST_F(FormRecords, RefusedCountsAndSizesLeaveTheFormUnchanged)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    auto f = form({{1, 2}, {3, 4}, {5, 6}});
    f->pointLengths[0] = 7.0f;
    EXPECT_EQ(makeCircleForm(f.get(), 1.0f, kFormMaxPoints + 1), -1);
    EXPECT_EQ(makeSpiralForm(f.get(), 1000000, 1, 1.0f), -1);
    EXPECT_EQ(makeCircleForm(f.get(), nan, 8), -1);
    EXPECT_EQ(makeSpiralForm(f.get(), 8, 1, inf), -1);
    EXPECT_EQ(makeQuadForm(f.get(), inf, 1), -1);
    EXPECT_EQ(makeTriangleForm(f.get(), nan), -1);
    EXPECT_EQ(rotateForm(f.get(), nan), -1);
    EXPECT_EQ(scaleForm(f.get(), 1, inf), -1);
    expectPoints(f.get(), {{1, 2}, {3, 4}, {5, 6}});
    EXPECT_EQ(f->pointLengths[0], 7.0f);
    EXPECT_EQ(makeCircleForm(f.get(), 1.0f, kFormMaxPoints), 1);
    EXPECT_EQ(f->pointCount, kFormMaxPoints);

    EXPECT_EQ(setFormPointCount(kFormMaxPoints + 1), -1);
    EXPECT_EQ(setFormRadius(nan), -1);
    EXPECT_EQ(setFormTurns(inf), -1);
    EXPECT_EQ(setFormPointCount(12), 1);
    EXPECT_EQ(setFormRadius(2.5f), 1);
    EXPECT_EQ(setFormTurns(3.0f), 1);
    EXPECT_EQ(formSettings.pointCount, 12);
    EXPECT_EQ(formSettings.radius, 2.5f);
    EXPECT_EQ(formSettings.turns, 3);
}

TEST_F(FormRecords, CornerCutting)
{
    auto square = form({{0, 0}, {3, 0}, {3, 3}, {0, 3}});
    auto out = form({});
    ASSERT_EQ(subdivideForm(out.get(), square.get()), 1);
    expectPoints(out.get(), {{1, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {0, 1}}, 1e-6f);
    EXPECT_EQ(out->tag, 0);

    auto open = form({{0, 0}, {3, 6}}, 1);
    ASSERT_EQ(subdivideForm(open.get(), open.get()), 1);  // in place
    expectPoints(open.get(), {{1, 2}, {2, 4}}, 1e-6f);
    EXPECT_EQ(open->tag, 1);

    // 2,048 closed points double to exactly 4,096; one more is refused.
    auto big = form({});
    ASSERT_EQ(makeCircleForm(big.get(), 1.0f, 2048), 1);
    EXPECT_EQ(subdivideForm(out.get(), big.get()), 1);
    EXPECT_EQ(out->pointCount, 4096);
    ASSERT_EQ(makeCircleForm(big.get(), 1.0f, 2049), 1);
    EXPECT_EQ(subdivideForm(out.get(), big.get()), -1);
    EXPECT_EQ(out->pointCount, 4096);
    big->tag = 1;  // open: 2 x 2,048 edges fit
    EXPECT_EQ(subdivideForm(out.get(), big.get()), 1);
    EXPECT_EQ(out->pointCount, 4096);
}

TEST_F(FormRecords, Edits)
{
    auto f = form({{1, 0}, {0, 2}, {-3, 0}});
    f->pointLengths[1] = 5.0f;
    ASSERT_EQ(rotateForm(f.get(), 90.0f), 1);  // (x, y) -> (y, -x)
    expectPoints(f.get(), {{0, -1}, {2, 0}, {0, 3}}, 1e-6f);
    ASSERT_EQ(scaleForm(f.get(), 2.0f, -1.0f), 1);
    expectPoints(f.get(), {{0, 1}, {4, 0}, {0, -3}}, 1e-6f);
    EXPECT_EQ(f->pointLengths[1], 5.0f);  // rotation and scaling keep the lengths
    ASSERT_EQ(invertForm(f.get()), 1);
    expectPoints(f.get(), {{0, -3}, {4, 0}, {0, 1}}, 1e-6f);
    EXPECT_EQ(f->pointLengths[1], 1.0f);

    struct Case {
        std::vector<Vector2> points;
        int index;
        int result;
        std::vector<Vector2> after;
    };
    const Case cases[] = {
        {{{1, 1}, {2, 2}, {3, 3}}, 1, 1, {{1, 1}, {3, 3}}},
        {{{1, 1}, {2, 2}, {3, 3}}, 2, 1, {{1, 1}, {2, 2}}},
        {{{1, 1}, {2, 2}}, -1, -1, {{1, 1}, {2, 2}}},
        {{{1, 1}, {2, 2}}, 2, -1, {{1, 1}, {2, 2}}},
        {{{1, 1}}, 0, -1, {{1, 1}}},
    };
    for (const Case& c : cases) {
        auto g = form(c.points);
        EXPECT_EQ(deleteFormPoint(g.get(), c.index), c.result);
        expectPoints(g.get(), c.after);
    }
}

TEST_F(FormRecords, CachedWalkCachesTheIndexItReached)
{
    FormSet* set = appendFormSet();
    EXPECT_EQ(getFormAt(set, 0), nullptr);
    EXPECT_EQ(set->cachedIndex, -1);
    EXPECT_EQ(getFormAt(set, 5), nullptr);
    EXPECT_EQ(set->cachedIndex, -1);

    Form* forms[3];
    for (Form*& f : forms) f = appendNewForm(set);
    EXPECT_EQ(set->count, 3);
    EXPECT_EQ(getFormAt(set, 10), forms[2]);
    EXPECT_EQ(set->cachedIndex, 2);
    // Walking back from the last form by one step: form 1, not form 0.
    EXPECT_EQ(getFormAt(set, 1), forms[1]);
    EXPECT_EQ(getFormAt(set, -4), forms[0]);
    EXPECT_EQ(set->cachedIndex, 0);
    const int order[] = {2, 0, 1, 1, 2, 0};
    for (int i : order) EXPECT_EQ(getFormAt(set, i), forms[i]);
    appendNewForm(set);
    EXPECT_EQ(set->cachedIndex, -1);
    EXPECT_EQ(getFormAt(set, 3), set->last);

    FormSet* second = appendFormSet();
    EXPECT_EQ(getFormSetAt(7), second);
    EXPECT_EQ(getFormSetAt(0), set);
    EXPECT_EQ(formSetList.count, 2);
}

TEST_F(FormRecords, CopiesTakeTheWholeBlock)
{
    auto f = form({{1, 2}, {3, 4}}, 1);
    f->points[100] = {9, 9};  // beyond the count, copied too
    f->offset = {5, 6};
    f->value = 2.5f;
    f->pointLengths[1] = 3.0f;
    FormSet* set = appendFormSet();
    Form* c = appendFormCopy(set, f.get());
    EXPECT_EQ(c->pointCount, 2);
    EXPECT_EQ(c->tag, 1);
    EXPECT_EQ(c->offset.x, 5.0f);
    EXPECT_EQ(c->value, 2.5f);
    EXPECT_EQ(c->pointLengths[1], 3.0f);
    EXPECT_EQ(c->points[100].x, 9.0f);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->previous, nullptr);

    auto g = form({}, 0);
    g->offset = {7, 7};
    ASSERT_EQ(copyFormPoints(g.get(), f.get()), 1);
    expectPoints(g.get(), {{1, 2}, {3, 4}});
    EXPECT_EQ(g->tag, 0);
    EXPECT_EQ(g->offset.x, 7.0f);
    EXPECT_EQ(g->pointLengths[1], 1.0f);
}

TEST_F(FormRecords, ClosestPointTiesAndTheFormArgument)
{
    FormSet* s0 = appendFormSet();
    FormSet* s1 = appendFormSet();
    auto a = form({{5, 5}, {1, 0}, {-1, 0}});  // (1, 0) and (-1, 0) tie at the origin
    Form* fa = appendFormCopy(s0, a.get());
    auto b = form({{0, 1}, {0, 0.5f}});
    b->offset = {0, -0.5f};  // (0, 0.5) + offset lies on the cursor
    Form* fb = appendFormCopy(s1, b.get());
    auto c = form({{0, -1}});  // ties with set 0's points, met later
    Form* fc = appendFormCopy(s1, c.get());
    (void)fc;

    EXPECT_EQ(findClosestFormPointAt(nullptr, {0, 0}), 1);
    EXPECT_EQ(currentForm, fb);
    EXPECT_EQ(currentFormSetIndex, 1);
    EXPECT_EQ(pickedFormPoint.y, 0.5f);  // stored, without the offset

    // Only form a: the first of its two equally near points.
    EXPECT_EQ(findClosestFormPointAt(fa, {0, 0}), 1);
    EXPECT_EQ(currentForm, fa);
    EXPECT_EQ(currentFormSetIndex, 0);
    EXPECT_EQ(pickedFormPoint.x, 1.0f);

    // Ties across forms and sets: the earlier set wins.
    fb->pointCount = 0;
    EXPECT_EQ(findClosestFormPointAt(nullptr, {0, 0}), 1);
    EXPECT_EQ(currentForm, fa);

    // The view: the cursor is ((u + d) zoom - d).
    formView = {1.0f, 2.0f, 2.0f};
    EXPECT_EQ(findClosestFormPointAt(nullptr, {2.0f, 1.5f}), 0);  // cursor (5, 5)
    EXPECT_FLOAT_EQ(formCursor.x, 5.0f);
    EXPECT_FLOAT_EQ(formCursor.y, 5.0f);
    Vector2 back = formViewPosition(formCursor);
    EXPECT_FLOAT_EQ(back.x, 2.0f);
    EXPECT_FLOAT_EQ(back.y, 1.5f);

    // Nothing within sqrt(100,000): -1 and the picked state unchanged.
    formView = {0.0f, 0.0f, 1.0f};
    EXPECT_EQ(findClosestFormPointAt(nullptr, {1000, 0}), -1);
    EXPECT_EQ(currentForm, fa);
    EXPECT_EQ(pickedFormPoint.x, 5.0f);
    EXPECT_EQ(findClosestFormPointAt(nullptr, {std::nanf(""), 0}), -1);
}

TEST_F(FormRecords, ClearingASetForgetsTheEditorsFormsInIt)
{
    FormSet* s0 = appendFormSet();
    FormSet* s1 = appendFormSet();
    auto a = form({{0, 0}, {1, 0}, {1, 1}});
    Form* keep = appendFormCopy(s0, a.get());
    appendFormCopy(s1, a.get());
    Form* in1 = appendFormCopy(s1, a.get());
    currentForm = in1;
    previousForm = keep;
    clearFormSet(s1);
    EXPECT_EQ(currentForm, nullptr);
    EXPECT_EQ(previousForm, keep);
    EXPECT_EQ(s1->count, 0);
    EXPECT_EQ(s1->first, nullptr);
    EXPECT_EQ(getFormAt(s1, 0), nullptr);
    // What a script does next: pick again, edit the current form. Under
    // ASan a dangling pointer here would be a use after free.
    EXPECT_EQ(findClosestFormPointAt(nullptr, {1, 1}), 2);
    EXPECT_EQ(currentForm, keep);
    EXPECT_EQ(rotateForm(currentForm, 90.0f), 1);

    previousForm = keep;
    clearAllFormSets();
    EXPECT_EQ(currentForm, nullptr);
    EXPECT_EQ(previousForm, nullptr);
    EXPECT_EQ(formSetList.count, 2);  // the sets stay, empty
    EXPECT_EQ(getFormSetAt(0)->count, 0);
}

TEST_F(FormRecords, ProfileCurves)
{
    EXPECT_EQ(revolutionScaleCurve(0.5f), 1.0f);  // zeroed tables
    EXPECT_EQ(revolutionHeightCurve(0.5f), 0.0f);
    for (int i = 0; i < kFormProfileSamples; i++) {
        formProfileTables[0][i] = float(i);
        formProfileTables[1][i] = float(2 * i);
    }
    struct Case {
        float t, height;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {10.5f / 63.0f, 21.0f},   // between samples 10 and 11
        {1.0f, 126.0f},           // s = 63: the last sample
        {63.5f / 63.0f, 126.0f},  // between the last sample and the missing one
        {-1.0f / 63.0f, 126.0f},  // s = -1 wraps to 63
        {65.0f / 63.0f, 2.0f},    // s = 65 wraps to 1
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(revolutionHeightCurve(c.t), c.height, 1e-3f) << "t " << c.t;
        EXPECT_NEAR(revolutionScaleCurve(c.t), c.height / 2.0f + 1.0f, 1e-3f) << "t " << c.t;
    }
    // A t whose s is exactly 64 reads the last sample for the missing one
    // after the table.
    float t64 = 64.0f / 63.0f;
    for (int step = 0; step < 8 && t64 * 63.0f != 64.0f; step++)
        t64 = std::nextafter(t64, t64 * 63.0f < 64.0f ? 2.0f : 0.0f);
    ASSERT_EQ(t64 * 63.0f, 64.0f);
    EXPECT_EQ(revolutionHeightCurve(t64), 126.0f);
    EXPECT_EQ(revolutionScaleCurve(t64), 64.0f);
    EXPECT_TRUE(std::isfinite(revolutionScaleCurve(1e30f)));
    EXPECT_EQ(revolutionHeightCurve(std::nanf("")), 0.0f);
    clearAllFormSets();
    EXPECT_EQ(revolutionHeightCurve(0.5f), 0.0f);
}

}  // namespace
