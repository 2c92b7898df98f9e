// The edit-point list and its transform steps.
#include "procgen/edit_points.h"

#include "base/math3d.h"
#include "base/matrix4.h"
#include "platform/key_input.h"

// Keeps the process-wide list of editable points and moves, turns or scales the selected ones.
// Points are heap nodes owned by their list: appendEditPoint creates them and clearEditPoints
// frees them. Access by index goes through editPointAt, whose cached position shortens the walk
// when indexes rise. transformEditPoints applies one step to the selection in editPoints and
// shares applyAbout with transformEditPoint.
EditPointList editPoints = {nullptr, nullptr, 0, -1, nullptr};
int32_t pointEditMode = 0;

namespace {

// p := c + (p - c) x m with row vectors.
void applyAbout(EditPoint* p, const float c[3], const float m[16])
{
    // All three differences are taken before any coordinate is written, because each result needs
    // the old x, y and z.
    const float dx = p->x - c[0], dy = p->y - c[1], dz = p->z - c[2];
    p->x = c[0] + dx * m[0] + dy * m[4] + dz * m[8] + m[12];
    p->y = c[1] + dx * m[1] + dy * m[5] + dz * m[9] + m[13];
    p->z = c[2] + dx * m[2] + dy * m[6] + dz * m[10] + m[14];
}

}  // namespace

EditPoint* appendEditPoint(EditPointList* list, float x, float y, float z)
{
    EditPoint* p = new EditPoint{x, y, z, 0, nullptr, list->last};
    if (list->last) list->last->next = p;
    else list->first = p;
    list->last = p;
    list->count++;
    // Dropping the cache makes the next lookup walk from the first point again.
    list->cursorIndex = -1;
    list->cursor = nullptr;
    return p;
}

EditPoint* editPointAt(EditPointList* list, int32_t n)
{
    if (n < 0 || n >= list->count) return nullptr;
    int32_t i = 0;
    EditPoint* p = list->first;
    // The walk only goes forward, so the cache helps when it lies at or before n. With 5 cached,
    // asking for 7 takes two steps, while asking for 3 starts over at the first point.
    if (list->cursorIndex >= 0 && list->cursor && list->cursorIndex <= n) {
        i = list->cursorIndex;
        p = list->cursor;
    }
    while (p && i < n) {
        p = p->next;
        ++i;
    }
    if (p) {
        list->cursorIndex = n;
        list->cursor = p;
    }
    return p;
}

int32_t editPointSelected(EditPointList* list, int32_t n)
{
    const EditPoint* p = editPointAt(list, n);
    return p ? p->selected : 0;
}

void setEditPointSelected(EditPointList* list, int32_t n, int32_t selected)
{
    if (EditPoint* p = editPointAt(list, n)) p->selected = selected;
}

void clearEditPoints(EditPointList* list)
{
    EditPoint* p = list->first;
    while (p) {
        EditPoint* next = p->next;
        delete p;
        p = next;
    }
    *list = {nullptr, nullptr, 0, -1, nullptr};
}

void transformEditPoint(EditPointList* list, int32_t n, const float c[3], const float m[16])
{
    if (EditPoint* p = editPointAt(list, n)) applyAbout(p, c, m);
}

void transformEditPoints(int32_t type)
{
    constexpr float kPi = 3.14159265f;
    const bool space = KeyTable[32] != 0;
    const float step = space ? 0.5f : 0.05f;
    const float angle = (space ? 10.0f : 1.0f) * kPi / 180.0f;
    EditPointList* list = &editPoints;
    if (list->count > 0 && type >= 0 && type <= 17) {
        float c[3] = {0.0f, 0.0f, 0.0f};
        for (const EditPoint* p = list->first; p; p = p->next) {
            c[0] += p->x;
            c[1] += p->y;
            c[2] += p->z;
        }
        // The count test above keeps this division from dividing by zero.
        for (float& v : c) v /= static_cast<float>(list->count);
        Matrix4 m;
        mat4Identity(&m);
        if (type >= 6 && type <= 11) {
            // Even types turn by the positive angle, odd ones by the negative. Type 9 gives axis
            // (9 - 6) / 2 = 1, so it turns by -1 degree about y.
            const float a = (type % 2 == 0) ? angle : -angle;
            const int axis = (type - 6) / 2;
            mat4MulEulers(&m, axis == 0 ? a : 0.0f, axis == 1 ? a : 0.0f, axis == 2 ? a : 0.0f);
        } else if (type >= 12) {
            // A step up followed by a step down does not restore the size exactly: 1.05 x 0.95 =
            // 0.9975.
            const float s = (type % 2 == 0) ? 1.05f : 0.95f;
            const int axis = (type - 12) / 2;
            mat4MulScale(&m, axis == 0 ? s : 1.0f, axis == 1 ? s : 1.0f, axis == 2 ? s : 1.0f);
        }
        for (EditPoint* p = list->first; p; p = p->next) {
            if (!p->selected) continue;
            if (type <= 5) {
                const float d = (type % 2 == 0) ? -step : step;
                if (type / 2 == 0) p->x += d;
                else if (type / 2 == 1) p->y += d;
                else p->z += d;
            } else {
                applyAbout(p, c, m.m);
            }
        }
    }
    confirmPress = 0;
}
