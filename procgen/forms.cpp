// The form records and lists, the generators, the edits, the picking, the
// point marker and the profile curves.
#include "procgen/forms.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/key_input.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"

// Stores 2D point outlines in a list of sets, generates and edits them, and finds the point
// nearest the cursor. Sets and forms share one chain type, walked by chainAt and extended by
// chainLink. The generators and subdivideForm compute into a temporary vector and hand it to
// storePoints, which alone checks the final size and writes the form. Picking walks the whole list
// and records its result in the process-wide editor state, which clearFormSet resets where it
// points at deleted forms. The profile curves read their own tables and do not touch the forms.
FormSetList formSetList = {{nullptr, nullptr, nullptr, 0, -1, nullptr}};
Form* currentForm = nullptr;
Form* previousForm = nullptr;
int32_t currentFormSetIndex = 0;
Vector2 pickedFormPoint = {0.0f, 0.0f};
Vector2 formCursor = {0.0f, 0.0f};
// With offset 0 and zoom 1 the view mapping changes nothing.
FormView formView = {0.0f, 0.0f, 1.0f};
FormSettings formSettings = {32, 1.0f, 1};
float formProfileTables[2][kFormProfileSamples] = {};
Vector2 formOrigin = {0.0f, 0.0f};

namespace {

constexpr int kWhiteTexture = 1023;
constexpr float kPickStart = 100000.0f;  // squared distance the pick starts from
constexpr float kMarkerHalf = 0.1f;

template <typename T>
T* chainAt(FormChain<T>* chain, int index)
{
    if (!chain->first) {
        chain->cachedIndex = -1;
        chain->cachedElement = nullptr;
        return nullptr;
    }
    T* e = chain->first;
    int at = 0;
    // The walk runs in both directions from the cached element. In a chain of 8, asking for 100
    // reaches and caches index 7, and asking for 6 next takes one step back.
    if (chain->cachedIndex >= 0 && chain->cachedElement) {
        e = chain->cachedElement;
        at = chain->cachedIndex;
    }
    while (at > index && e->previous) {  // stays at the first element
        e = e->previous;
        at--;
    }
    while (at < index && e->next) {  // stays at the last element
        e = e->next;
        at++;
    }
    // The index reached, not the requested one: after a request past an end
    // the cache must still name the element it holds, or the next walk from
    // it would count its steps from the wrong place.
    chain->cachedIndex = at;
    chain->cachedElement = e;
    return e;
}

template <typename T>
void chainLink(FormChain<T>* chain, T* e)
{
    // Both links are overwritten here, so callers may pass an element whose links are not yet set.
    e->next = nullptr;
    e->previous = chain->last;
    if (chain->last) chain->last->next = e;
    else chain->first = e;
    chain->last = e;
    chain->count++;
    chain->cachedIndex = -1;
    chain->cachedElement = nullptr;
}

void setLengthsOne(Form* form)
{
    // Covers only the points in use, so pointCount must be set before the call.
    for (int i = 0; i < form->pointCount; i++) form->pointLengths[i] = 1.0f;
}

bool finite(float v) { return std::isfinite(v); }

// Points of a form that fill it from a computed list (count checked).
int storePoints(Form* form, const std::vector<Vector2>& points, int tag)
{
    // The size is tested before the first write, so a refused list leaves the form as it was.
    if (points.size() > size_t(kFormMaxPoints)) return -1;
    std::copy(points.begin(), points.end(), form->points);
    form->pointCount = int32_t(points.size());
    form->tag = tag;
    setLengthsOne(form);
    return 1;
}

float profileCurve(const float* table, float t)
{
    if (!std::isfinite(t)) return 0.0f;
    // For t = 0.5, s is 31.5 and the result is the mean of samples 31 and 32. For t = -0.25, s is
    // -15.75, which wraps to 48.25: three quarters of sample 48 plus one quarter of sample 49.
    float s = t * 63.0f * 1.0f;
    // The same as adding or taking 64 until s lies in 0 to 64, without a
    // loop that a huge t would make long; an exact 64 stays 64.
    if (s > 64.0f) {
        s = std::fmod(s, 64.0f);
        if (s == 0.0f) s = 64.0f;
    } else if (s < 0.0f) {
        s = std::fmod(s, 64.0f);
        if (s < 0.0f) s += 64.0f;
    }
    int i = int(s);
    float w = s - float(i);
    // Past the last sample (s near or at 64) the last sample stands for
    // the missing one after it.
    int i0 = i < kFormProfileSamples ? i : kFormProfileSamples - 1;
    int i1 = i + 1 < kFormProfileSamples ? i + 1 : kFormProfileSamples - 1;
    if (i0 < 0) i0 = 0;
    if (i1 < 0) i1 = 0;
    return (1.0f - w) * table[i0] + w * table[i1];
}

}  // namespace

void initFormOrigin() { vec2Set(&formOrigin, 0.0f, 0.0f); }

int setFormPointCount(int n)
{
    if (n > kFormMaxPoints) return -1;  // 0 or less: the generators give no point
    formSettings.pointCount = n;
    return 1;
}

int setFormRadius(float r)
{
    if (!finite(r)) return -1;
    formSettings.radius = r;
    return 1;
}

int setFormTurns(float k)
{
    // The bound keeps the float within what int32_t can hold. The conversion drops the fraction,
    // so 2.9 becomes 2 turns and -0.5 becomes 0.
    if (!finite(k) || std::fabs(k) > 1000000.0f) return -1;
    formSettings.turns = int32_t(k);
    return 1;
}

Form* getFormAt(FormSet* set, int index) { return set ? chainAt<Form>(set, index) : nullptr; }

FormSet* getFormSetAt(int index) { return chainAt<FormSet>(&formSetList, index); }

void Form_construct(Form* form)
{
    std::memset(form->points, 0, sizeof(form->points));
    form->pointCount = 0;
    form->tag = 0;
    form->offset = {0.0f, 0.0f};
    form->value = 0.0f;
    // Sets all 4,096 weights, unlike setLengthsOne, so points added later also start at 1.0.
    for (float& l : form->pointLengths) l = 1.0f;
    form->next = nullptr;
    form->previous = nullptr;
}

Form* appendFormCopy(FormSet* set, const Form* form)
{
    if (!set || !form) return nullptr;
    // The new form starts uninitialized: the copies below fill every field but the links, and
    // chainLink sets those. A field added to Form must be copied here too.
    Form* f = new Form;
    // The fields from points to pointLengths, as one block.
    std::memcpy(f->points, form->points, sizeof(f->points));
    f->pointCount = form->pointCount;
    f->tag = form->tag;
    f->offset = form->offset;
    f->value = form->value;
    std::memcpy(f->pointLengths, form->pointLengths, sizeof(f->pointLengths));
    chainLink<Form>(set, f);
    return f;
}

Form* appendNewForm(FormSet* set)
{
    if (!set) return nullptr;
    Form* f = new Form;
    Form_construct(f);
    chainLink<Form>(set, f);
    return f;
}

FormSet* appendFormSet()
{
    FormSet* s = new FormSet{{nullptr, nullptr, nullptr, 0, -1, nullptr}, nullptr, nullptr};
    chainLink<FormSet>(&formSetList, s);
    return s;
}

void clearFormSet(FormSet* set)
{
    if (!set) return;
    for (Form* f = set->first; f;) {
        // Read before the delete, since f's links go with it.
        Form* next = f->next;
        // The editor's pointers must not outlive the forms they name.
        if (currentForm == f) currentForm = nullptr;
        if (previousForm == f) previousForm = nullptr;
        f->pointCount = 0;
        delete f;
        f = next;
    }
    // The set itself stays usable. Its cache must go too, or the next chainAt would start from a
    // deleted form.
    set->first = set->last = set->cursor = nullptr;
    set->count = 0;
    set->cachedIndex = -1;
    set->cachedElement = nullptr;
}

void clearAllFormSets()
{
    // The sets remain linked, so set indexes stay valid after this call.
    for (FormSet* s = formSetList.first; s; s = s->next) clearFormSet(s);
    std::memset(formProfileTables, 0, sizeof(formProfileTables));
}

void releaseFormSets()
{
    for (FormSet* s = formSetList.first; s;) {
        // Deletes the sets as well, so FormSet pointers held elsewhere become invalid. The profile
        // tables keep their values.
        FormSet* next = s->next;
        clearFormSet(s);
        delete s;
        s = next;
    }
    formSetList = {{nullptr, nullptr, nullptr, 0, -1, nullptr}};
}

int formPointCount(const Form* form) { return form ? form->pointCount : 0; }

float* formPointLengths(Form* form) { return form ? form->pointLengths : nullptr; }

void clearForm(Form* form)
{
    if (form) form->pointCount = 0;
}

int makeCircleForm(Form* form, float radius, int n)
{
    if (!form || n > kFormMaxPoints || !finite(radius)) return -1;
    std::vector<Vector2> p;
    for (int i = 0; i < n; i++) {
        // Dividing by n leaves out the full turn, which would repeat the first point. Radius 2
        // with n = 4 gives about (2, 0), (0, 2), (-2, 0) and (0, -2).
        float a = 2.0f * mathPi * float(i) / float(n);
        p.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return storePoints(form, p, 0);
}

int makeQuadForm(Form* form, float a, float b)
{
    if (!form || !finite(a) || !finite(b)) return -1;
    return storePoints(form, {{-a, -b}, {a, -b}, {a, b}, {-a, b}}, 0);
}

int makeTriangleForm(Form* form, float s)
{
    if (!form || !finite(s)) return -1;
    // The triangle's height less the s / 2 by which its apex lies below the origin. For s = 2 the
    // points are (0, -1), (1, 0.732) and (-1, 0.732), each side 2 long.
    float y = std::sqrt(3.0f) / 2.0f * s - s / 2.0f;
    return storePoints(form, {{0.0f, -s / 2.0f}, {s / 2.0f, y}, {-s / 2.0f, y}}, 0);
}

int makeSpiralForm(Form* form, int n, int turns, float radius)
{
    if (!form || n > kFormMaxPoints || !finite(radius)) return -1;
    std::vector<Vector2> p;
    for (int i = 0; i < n; i++) {
        float a = 2.0f * mathPi * float(turns) * float(i) / float(n);
        // The distance uses i + 1, so the first point is already off the centre and the last lies
        // at the full radius. With n = 4, one turn and radius 4, the points are about (1, 0), (0,
        // 2), (-3, 0) and (0, -4).
        float d = radius * float(i + 1) / float(n);
        p.push_back({d * std::cos(a), d * std::sin(a)});
    }
    return storePoints(form, p, 1);
}

int copyFormPoints(Form* form, const Form* source)
{
    if (!form || !source) return -1;
    // Copying a form onto itself skips memcpy, whose ranges must not overlap, but still resets the
    // lengths.
    if (form != source) std::memcpy(form->points, source->points, sizeof(form->points));
    form->pointCount = source->pointCount;
    setLengthsOne(form);
    return 1;
}

int subdivideForm(Form* result, const Form* source)
{
    if (!result || !source) return -1;
    int n = source->pointCount;
    // An open polyline has no closing edge. Since only points inside edges are produced, its two
    // end points are not kept.
    int edges = source->tag == 1 ? n - 1 : n;
    // An open source without points would otherwise count -1 edges. With 0 the loop never runs, so
    // the remainder by n below is not taken for n = 0.
    if (edges < 0) edges = 0;
    // Each edge yields two points, so a closed source may have at most 2,048 and an open one
    // 2,049.
    if (2 * edges > kFormMaxPoints) return -1;
    std::vector<Vector2> p;
    for (int i = 0; i < edges; i++) {
        const Vector2& a = source->points[i];
        const Vector2& b = source->points[(i + 1) % n];
        // The edge from (0, 0) to (3, 0) gives (1, 0) and (2, 0). The points collect in p first,
        // so result may be the same form as source.
        p.push_back({(2.0f * a.x + b.x) / 3.0f, (2.0f * a.y + b.y) / 3.0f});
        p.push_back({(a.x + 2.0f * b.x) / 3.0f, (a.y + 2.0f * b.y) / 3.0f});
    }
    return storePoints(result, p, source->tag);
}

int rotateForm(Form* form, float degrees)
{
    if (!form || !finite(degrees)) return -1;
    float a = degrees * 3.1415927f / 180.0f;
    float c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < form->pointCount; i++) {
        Vector2& p = form->points[i];
        // Both old coordinates are saved because each new one needs both. Positive degrees turn
        // clockwise with y upwards: (1, 0) at 90 degrees becomes (0, -1). The turn is about the
        // form's own (0, 0), without the offset.
        float x = p.x, y = p.y;
        p = {x * c + y * s, y * c - x * s};
    }
    return 1;
}

int scaleForm(Form* form, float sx, float sy)
{
    if (!form || !finite(sx) || !finite(sy)) return -1;
    for (int i = 0; i < form->pointCount; i++) {
        // Scaling is about the form's (0, 0). One negative factor mirrors the outline and reverses
        // its winding, which matters to combineForms, as it expects counter-clockwise outlines.
        form->points[i].x *= sx;
        form->points[i].y *= sy;
    }
    return 1;
}

int invertForm(Form* form)
{
    if (!form) return -1;
    // Reversing the order turns a counter-clockwise outline into a clockwise one; with an odd
    // count the middle point stays in place.
    for (int i = 0, j = form->pointCount - 1; i < j; i++, j--) std::swap(form->points[i], form->points[j]);
    setLengthsOne(form);
    return 1;
}

int deleteFormPoint(Form* form, int index)
{
    // At least one point always remains; clearForm is the way to empty a form.
    if (!form || form->pointCount < 2 || index < 0 || index >= form->pointCount) return -1;
    for (int i = index; i + 1 < form->pointCount; i++) form->points[i] = form->points[i + 1];
    form->pointCount--;
    return 1;
}

int findClosestFormPointAt(Form* only, Vector2 u)
{
    // With dx = 1 and zoom 2, u.x = 3 gives (3 + 1) x 2 - 1 = 7, which formViewPosition maps back
    // to 3. This is stored even when no point is found.
    formCursor = {(u.x + formView.dx) * formView.zoom - formView.dx, (u.y + formView.dy) * formView.zoom - formView.dy};
    float best = kPickStart;
    int result = -1;
    int setIndex = 0;
    for (FormSet* set = formSetList.first; set; set = set->next, setIndex++) {
        formSetList.cursor = set;
        for (Form* f = set->first; f; f = f->next) {
            set->cursor = f;
            // The walk still passes through every set when only is given, so that setIndex names
            // the set holding it. A form outside the list is never found.
            if (only && f != only) continue;
            for (int i = 0; i < f->pointCount; i++) {
                const Vector2& p = f->points[i];
                float dx = p.x + f->offset.x - formCursor.x, dy = p.y + f->offset.y - formCursor.y;
                float d = dx * dx + dy * dy;
                // Both sides are squared distances, so no root is needed. Each improvement
                // overwrites the picked state at once, and the last one written is the nearest.
                if (d < best) {  // strictly: the first of equally near points stays
                    best = d;
                    pickedFormPoint = p;
                    currentForm = f;
                    currentFormSetIndex = setIndex;
                    result = i;
                }
            }
        }
    }
    return result;
}

int findClosestFormPoint(Form* only, RenderDevice* device, int width, int height)
{
    Vector3 u = {0.0f, 0.0f, 0.0f};
    // Without a device the search runs from (0, 0). The depth of the unprojected point is dropped.
    if (device) unprojectScreenPoint(device, &u, float(mouseX), float(mouseY), width, height);
    return findClosestFormPointAt(only, {u.x, u.y});
}

Vector2 formViewPosition(Vector2 p)
{
    if (formView.zoom == 0.0f) return p;
    return {(p.x + formView.dx) / formView.zoom - formView.dx, (p.y + formView.dy) / formView.zoom - formView.dy};
}

void drawFormPointMarker(RenderDevice* device, float x, float y, float z, float r, float g, float b)
{
    if (!device) return;
    setTextureStage0(device, kWhiteTexture);
    // The position is used as given: neither formView nor a form's offset is applied here, so the
    // caller must pass the final one.
    const float l = x - kMarkerHalf, rt = x + kMarkerHalf, lo = y - kMarkerHalf, hi = y + kMarkerHalf;
    addLine3D(device, {l, lo, z}, {rt, lo, z}, r, g, b);
    addLine3D(device, {rt, lo, z}, {rt, hi, z}, r, g, b);
    addLine3D(device, {rt, hi, z}, {l, hi, z}, r, g, b);
    addLine3D(device, {l, hi, z}, {l, lo, z}, r, g, b);
}

// The added 1 makes a zeroed table neutral: the scale is 1, while the height curve below gives 0.
float revolutionScaleCurve(float t) { return profileCurve(formProfileTables[0], t) * 1.0f + 1.0f; }

float revolutionHeightCurve(float t) { return profileCurve(formProfileTables[1], t) * 1.0f; }
