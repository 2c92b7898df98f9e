// The form editor natives: the 2D forms scripts build, select, edit with
// the mouse, combine, save and draw, and the prisms and sweeps extruded from
// them into the main scene's world objects. The forms, their lists and the
// geometry live in procgen/forms.h; this file holds the editor around them
// (the settings, the drawing switches, the mouse step) and the checks of
// every FormSet, form and point number a script passes: a lookup past the
// end of a list stays on its last member, a point number outside the form's
// 4,096 slots does nothing (0, or 0.0 for the float readers).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/contour_triangulator.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/texture_mapping.h"
#include "mesh/vertex_normals.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "platform/key_input.h"
#include "procgen/forms.h"
#include "procgen/forms_file.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

using objectnatives::readVector;
using objectnatives::writeVector;

// Turns script calls into edits of 2D point outlines, lines on the screen and extruded meshes. A
// native reads its arguments from the cells p[0], p[1] and so on, runs ed() so the start values
// exist, then acts on a form found by number or on the shared pair currentForm and previousForm.
// Generators and combiners build a result aside and append a copy of it in a new FormSet.
// Interactive drawing runs from formStartEdit through repeated formShaperEdit calls to a closing
// click or one of the end natives. The upload natives count their geometry first, fill a
// MeshBuilder and hand it to emitToWorld, which adds the mesh to mainScene.
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
constexpr int kWhiteTexture = 1023;

// The editor's own state; the view is procgen's formView, the selection its
// currentForm, previousForm and currentFormSetIndex.
struct FormEditor {
    // Set by the first ed() call and not cleared again, so formsReset has to restore its values by
    // itself.
    bool started = false;
    // 1 from formStartEdit until the form is ended or closed; while it is set, a click in
    // formShaperEdit adds a point instead of starting a drag.
    uint8_t drawingForm = 0;
    // 0 when idle, 1 from the click that picks a form until the button is up again.
    int32_t dragState = 0;
    // Result of the last pick made by formShaperEdit; markerOf paints this point of the current
    // form red and formGetVertex returns it.
    int32_t closestPointIndex = 0;
    // Point whose length the up and down keys change, -1 for none; it is used only while
    // editNormals is on.
    int32_t shaperPointIndex = -1;
    // Nonzero switches formShaperEdit from drawing and dragging to editing pointLengths.
    int32_t editNormals = 0;
    // Handed to the circle and spiral generators, and misc to the spiral alone.
    int32_t def = 16;
    int32_t misc = 4;
    // A float for the generators, though scripts set it and read it back as an int.
    float rayon = 4.0f;
    int32_t drawPoints = 1, drawNormals = 1, drawCrosses = 1;
};
// Natives reach this through ed(); the generator lambdas and the drawing helpers read it directly,
// which works because their callers have already run ed().
FormEditor editor;

// The start values, the first time any form native runs.
FormEditor& ed()
{
    // Sets values that belong to the forms module too, so a native that skipped ed() could run
    // with a view that has no zoom set here. Merge mode 1 is the one formsMerge uses.
    if (!editor.started) {
        editor.started = true;
        formView = {0.0f, 0.0f, 12.0f};
        currentFormSetIndex = -1;
        formMergeMode = 1;
    }
    return editor;
}

// Tests against the slots a form has, not its pointCount, so a script may fill slot 10 of a form
// with 3 points and raise the count afterwards.
bool isPoint(int n) { return n >= 0 && n < kFormMaxPoints; }

// Form cf of FormSet clf (both staying on the last member past the end);
// null without sets or forms.
Form* formAt(int clf, int cf) { return getFormAt(getFormSetAt(clf), cf); }

// Forms are flat, hence z is 0. The number is not checked here: callers pass it through isPoint or
// a clamped count first.
Vector3 pointOf(const Form* f, int n) { return {f->points[n].x, f->points[n].y, 0.0f}; }

// The screen the mouse is measured on: the engine's, else the device's.
void pickScreen(int* w, int* h)
{
    *w = screenSize.width > 0 ? screenSize.width : renderDevice.deviceWidth;
    *h = screenSize.height > 0 ? screenSize.height : renderDevice.deviceHeight;
    // Before a screen or device size is known both sources can be 0; 1 keeps a zero or negative
    // size out of the unprojection.
    if (*w <= 0) *w = 1;
    if (*h <= 0) *h = 1;
}

// The editor's view: the identity translated by (dx, dy, zoom).
void setEditorView()
{
    // Translation sits in elements 12 to 14, the same layout drawOneForm uses for a form's offset.
    Matrix4 view;
    mat4Identity(&view);
    view[12] = formView.dx;
    view[13] = formView.dy;
    view[14] = formView.zoom;
    setViewMatrix(nativesDevice(), &view);
}

// The point under the mouse in form coordinates, with the editor's view.
Vector2 pickedUnderMouse()
{
    // The view goes to the device first, because the unprojection works from the matrices the
    // device holds at that moment.
    setEditorView();
    int w, h;
    pickScreen(&w, &h);
    Vector3 u = {0.0f, 0.0f, 0.0f};
    unprojectScreenPoint(nativesDevice(), &u, float(mouseX), float(mouseY), w, h);
    // The view puts the eye at (-dx, -dy, -zoom). The unprojected point's distance from the eye is
    // stretched by zoom and the eye's position added back, which carries it onto the plane z = 0
    // of the forms. With the start view (0, 0, 12), u = (0.25, 0.5) gives (3, 6).
    return {(u.x + formView.dx) * formView.zoom - formView.dx, (u.y + formView.dy) * formView.zoom - formView.dy};
}

// The closest point of only (every form when null) under the mouse.
int pickClosest(Form* only)
{
    // Sets the view as pickedUnderMouse does, so picking and drawing agree. formShaperEdit uses
    // formCursor and pickedFormPoint straight after this call.
    setEditorView();
    int w, h;
    pickScreen(&w, &h);
    return findClosestFormPoint(only, nativesDevice(), w, h);
}

// Covers all the slots, not just the points in use, so a point added later starts with length 1 as
// well.
void lengthsToOne(Form* f)
{
    for (int i = 0; i < kFormMaxPoints; i++) f->pointLengths[i] = 1.0f;
}

// A generated or combined form goes, as a copy, into a FormSet of its own.
void appendInNewSet(const Form* f) { appendFormCopy(appendFormSet(), f); }

// A heap scratch form (a Form is about 48 KB).
struct ScratchForm {
    // Owned by this struct and deleted at the end of the scope, which is why results are appended
    // as copies and the scratch pointer itself is not put in a list.
    Form* f = new Form;
    ScratchForm() { Form_construct(f); }
    ~ScratchForm() { delete f; }
};

// ---- selection and lists ----

int32_t formNewForms(ScriptVariable*)
{
    // The count before appending is the zero-based number of the new set: with 3 sets present the
    // call returns 3.
    ed();
    const int n = formSetList.count;
    appendFormSet();
    return n;
}

// Returns the new form's number within its set, or -1 when there are no sets. A set number past
// the end adds the form to the last set.
int32_t formNewFormFromIndex(ScriptVariable* p)
{
    ed();
    FormSet* set = getFormSetAt(p[0].intValue);
    if (!set) return -1;
    const int n = set->count;
    appendNewForm(set);
    return n;
}

// The comma runs ed() for its start values and then yields the count; the other one-line getters
// use the same form.
int32_t formGetNBForms(ScriptVariable*) { return ed(), formSetList.count; }

int32_t formGetFormNumber(ScriptVariable* p)
{
    ed();
    FormSet* set = getFormSetAt(p[0].intValue);
    return set ? set->count : 0;
}

// The old selection moves to previousForm, so selecting two forms in turn prepares the pair that
// combining and sweeping need. Selecting the same form twice leaves both pointers equal, which
// twoForms refuses. Without sets the selection stays as it was; a set without forms makes
// currentForm null.
int32_t formSelect(ScriptVariable* p)
{
    ed();
    if (formSetList.count == 0) return 0;
    previousForm = currentForm;
    currentForm = formAt(p[0].intValue, p[1].intValue);
    return 0;
}

int32_t formDelete(ScriptVariable* p)
{
    ed();
    // Unlinking a set shifts the numbers of those after it, so the cached number and element are
    // dropped before anything else.
    formSetList.cachedIndex = -1;
    formSetList.cachedElement = nullptr;
    if (formSetList.count == 0) return 0;
    const int n = p[0].intValue;
    FormSet* set = formSetList.first;
    // Walks the list by hand because getFormSetAt would stop on the last set for a number past the
    // end, and a delete would then remove a set the script did not name. Here such a number ends
    // on null and nothing is deleted.
    for (int i = 0; i < n && set; i++) set = set->next;
    if (!set) return 0;
    // A neighbour takes over the link, or the list's first or last pointer does when the set stood
    // at that end; a set that was alone leaves both null.
    if (set->previous) set->previous->next = set->next;
    else formSetList.first = set->next;
    if (set->next) set->next->previous = set->previous;
    else formSetList.last = set->previous;
    if (formSetList.cursor == set) formSetList.cursor = nullptr;
    clearFormSet(set);  // the selection does not outlive its forms
    delete set;
    formSetList.count--;
    // Once the last set is gone, the list header returns to its empty state, with no cached
    // element and a cached number of -1.
    if (formSetList.count <= 0) formSetList = {{nullptr, nullptr, nullptr, 0, -1, nullptr}};
    return 0;
}

int32_t formsReset(ScriptVariable*)
{
    // Returns the editor to its start values and drops the forms and profile tables. The three
    // drawing switches are left as the script set them.
    FormEditor& e = ed();
    releaseFormSets();
    std::memset(formProfileTables, 0, sizeof(formProfileTables));
    e.rayon = 4.0f;
    e.def = 16;
    e.misc = 4;
    formView = {0.0f, 0.0f, 12.0f};
    e.dragState = e.closestPointIndex = e.editNormals = 0;
    // The sets were released above, so neither selection pointer may go on naming one of their
    // forms.
    currentForm = nullptr;
    previousForm = nullptr;
    e.shaperPointIndex = -1;
    currentFormSetIndex = -1;
    return 0;
}

// ---- points by index ----

int32_t formGetPointFromIndex(ScriptVariable* p)
{
    // Writes the point into the vector that starts at cell 3, with z as 0. When the form or the
    // number is refused the script's vector is left untouched.
    ed();
    Form* f = formAt(p[0].intValue, p[1].intValue);
    if (!f || !isPoint(p[2].intValue)) return 0;
    writeVector(p, 3, pointOf(f, p[2].intValue));
    return 0;
}

int32_t formSetPointFromIndex(ScriptVariable* p)
{
    ed();
    Form* f = formAt(p[0].intValue, p[1].intValue);
    Vector3 v;
    // Checks come before the write, so a refused form, number or vector changes nothing. Only x
    // and y are kept, since a form has no depth.
    if (!f || !isPoint(p[2].intValue) || !readVector(p, 3, &v)) return 0;
    f->points[p[2].intValue] = {v.x, v.y};
    return 0;
}

int32_t formDelPointFromIndex(ScriptVariable* p)
{
    ed();
    Form* f = formAt(p[0].intValue, p[1].intValue);
    if (f) deleteFormPoint(f, p[2].intValue);
    return 0;
}

int32_t formSetNumberOfPointsFromIndex(ScriptVariable* p)
{
    ed();
    Form* f = formAt(p[0].intValue, p[1].intValue);
    // Accepts 0 to kFormMaxPoints and answers -1 otherwise. Raising the count does not initialise
    // anything: the points that come into use have whatever their slots held, so a script sets
    // them itself.
    const int nb = p[2].intValue;
    if (!f || nb < 0 || nb > kFormMaxPoints) return -1;
    f->pointCount = nb;
    return 0;
}

int32_t formSetTagFormFromIndex(ScriptVariable* p)
{
    ed();
    Form* f = formAt(p[0].intValue, p[1].intValue);
    // Tag 0 is a closed outline whose last point joins the first, and tag 1 an open one.
    if (f) f->tag = p[2].intValue;
    return 0;
}

// ---- the current and the previous form ----

int32_t formSelectedNB(ScriptVariable*) { return ed(), currentForm ? currentForm->pointCount : 0; }
int32_t formOldNB(ScriptVariable*) { return ed(), previousForm ? previousForm->pointCount : 0; }

// Shared by the current and the previous form: the number is in cell 0 and the vector starts at
// cell 1. A null form or a number out of range leaves the vector as it was.
int32_t getPointOf(const Form* f, ScriptVariable* p)
{
    if (f && isPoint(p[0].intValue)) writeVector(p, 1, pointOf(f, p[0].intValue));
    return 0;
}
int32_t formSelectedGetPoint(ScriptVariable* p) { return ed(), getPointOf(currentForm, p); }
int32_t formOldGetPoint(ScriptVariable* p) { return ed(), getPointOf(previousForm, p); }

// Answers 0.0 for a null form or a number out of range, which a script cannot tell from a stored
// length of 0.
float lengthOf(const Form* f, int n) { return f && isPoint(n) ? f->pointLengths[n] : 0.0f; }
float formSelectedGetLen(ScriptVariable* p) { return ed(), lengthOf(currentForm, p[0].intValue); }
float formOldGetLen(ScriptVariable* p) { return ed(), lengthOf(previousForm, p[0].intValue); }

// Writes a slot without touching pointCount, so a point past the count stays unseen until the
// count is raised.
int32_t formSelectedSetPoint(ScriptVariable* p)
{
    ed();
    if (currentForm && isPoint(p[0].intValue)) currentForm->points[p[0].intValue] = {p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t formSelectedSetLen(ScriptVariable* p)
{
    ed();
    if (currentForm && isPoint(p[0].intValue)) currentForm->pointLengths[p[0].intValue] = p[1].floatValue;
    return 0;
}

// Adds to the stored coordinates, so repeated calls accumulate, whereas formSelectedSetPoint
// replaces them.
int32_t formTranslateVertex(ScriptVariable* p)
{
    ed();
    if (currentForm && isPoint(p[0].intValue)) {
        currentForm->points[p[0].intValue].x += p[1].floatValue;
        currentForm->points[p[0].intValue].y += p[2].floatValue;
    }
    return 0;
}

int32_t formsEditAdd(ScriptVariable* p)
{
    ed();
    Form* f = currentForm;
    // The slot at pointCount is written and then counted: at 4,095 points the last slot is filled,
    // and the next call is refused. The length in that slot is not set here.
    if (!f || f->pointCount < 0 || f->pointCount >= kFormMaxPoints) return 0;
    f->points[f->pointCount++] = {p[0].floatValue, p[1].floatValue};
    return 0;
}

int32_t formGetCoo(ScriptVariable* p)
{
    ed();
    // This is the form's offset, the shift made by dragging; the stored points do not include it.
    if (currentForm) writeVector(p, 0, {currentForm->offset.x, currentForm->offset.y, 0.0f});
    return 0;
}

int32_t formRotate(ScriptVariable* p)
{
    ed();
    if (currentForm) rotateForm(currentForm, p[0].floatValue);
    return 0;
}

int32_t formScale(ScriptVariable* p)
{
    ed();
    if (currentForm) scaleForm(currentForm, p[0].floatValue, p[1].floatValue);
    return 0;
}

int32_t formInvert(ScriptVariable*)
{
    ed();
    if (currentForm) invertForm(currentForm);
    return 0;
}

int32_t formTag(ScriptVariable*)
{
    ed();
    if (currentForm) currentForm->tag = (~currentForm->tag) & 1;
    // Flips the lowest bit and discards the others, so the result is 0 or 1 whatever was stored: 0
    // becomes 1, 1 becomes 0 and 2 becomes 1.
    return 0;
}

int32_t formClear(ScriptVariable*)
{
    ed();
    if (currentForm) {
        // Only the count is emptied; old coordinates and lengths stay in their slots. The tag and
        // offset go back to what formStartEdit gives a new form.
        currentForm->pointCount = 0;
        currentForm->tag = 1;
        currentForm->offset = {0.0f, 0.0f};
    }
    return 0;
}

// ---- picking ----

int32_t formGetCloser(ScriptVariable*)
{
    ed();
    // With nothing selected the pointer is null, and the search then covers every form.
    return pickClosest(currentForm);
}

// Returns the index the last formShaperEdit pick stored and makes no pick of its own;
// formGetCloser is the one that searches.
int32_t formGetVertex(ScriptVariable*) { return ed().closestPointIndex; }

int32_t formGetPointed(ScriptVariable* p)
{
    ed();
    const Vector2 u = pickedUnderMouse();
    writeVector(p, 0, {u.x, u.y, 0.0f});
    return 0;
}

// -1 at the start and again after formsReset.
int32_t formSelectedNum(ScriptVariable*) { return ed(), currentFormSetIndex; }

// ---- interactive drawing and editing ----

int32_t formStartEdit(ScriptVariable*)
{
    // The new form gets a set of its own and becomes current, while the form selected before it
    // becomes previousForm, so the two can be combined as soon as the drawing ends.
    FormEditor& e = ed();
    previousForm = currentForm;
    Form* f = appendNewForm(appendFormSet());
    f->pointCount = 0;
    f->tag = 1;
    f->offset = {0.0f, 0.0f};
    currentForm = f;
    e.drawingForm = 1;
    return 0;
}

// Common end of a drawing: tag 1 leaves the outline open, 0 closes it. Lengths are reset here
// because added points carry none of their own. Outside a drawing the call changes nothing, so a
// finished form keeps its edited lengths.
int endEdit(int tag)
{
    FormEditor& e = ed();
    if (!e.drawingForm) return 0;
    if (currentForm) {
        currentForm->tag = tag;
        lengthsToOne(currentForm);
    }
    e.drawingForm = 0;
    return 0;
}
int32_t formEndEdit(ScriptVariable*) { return endEdit(1); }
int32_t formEndEditClose(ScriptVariable*) { return endEdit(0); }

// One step of mouse and key handling, meant to be called repeatedly while editing. With
// editNormals on it picks a point and changes its length; otherwise a click adds a point to the
// form being drawn, or picks a form that then follows the mouse while the button is held.
int32_t formShaperEdit(ScriptVariable*)
{
    FormEditor& e = ed();
    if (e.editNormals) {
        int index = e.shaperPointIndex;
        if (mouseButtons[0]) {
            index = e.shaperPointIndex = e.closestPointIndex = pickClosest(currentForm);
            // The click is consumed, so holding the button does not pick again on the next call.
            mouseButtons[0] = 0;
        }
        if (index >= 0 && isPoint(index) && currentForm) {
            // A reference into the form, so both key branches change the stored length. Clearing
            // the key makes one press one step of 0.1, and the limits keep the length from 0 to 5:
            // 4.95 goes up to 5, not 5.05.
            float& v = currentForm->pointLengths[index];
            if (KeyTable[kKeyUp] == 1) {
                KeyTable[kKeyUp] = 0;
                v = std::fmin(v + 0.1f, 5.0f);
            }
            if (KeyTable[kKeyDown] == 1) {
                KeyTable[kKeyDown] = 0;
                v = std::fmax(v - 0.1f, 0.0f);
            }
        }
        return 0;
    }
    // Leaving the length mode forgets its point, so the keys do nothing on return until a new one
    // is clicked.
    e.shaperPointIndex = -1;
    if (mouseButtons[0]) {
        if (e.dragState == 0) {
            if (e.drawingForm && currentForm) {
                // A click near the first point closes a form of 3 or more
                // points; any other click adds a point.
                if (currentScene) currentScene->cameraEye = {-formView.dx, -formView.dy, -formView.zoom};
                const Vector2 at = pickedUnderMouse();
                Form* f = currentForm;
                // Grows with the zoom distance so that the closing area looks about the same size
                // on screen: at zoom 12 it is 0.12 form units to each side of the first point.
                const float tolerance = formView.zoom * 0.01f;
                // With 3 points placed, a fourth click on the first one closes the triangle and
                // adds no point. With fewer points the same click is added like any other.
                if (f->pointCount > 2 && std::fabs(f->points[0].x - at.x) < tolerance &&
                    std::fabs(f->points[0].y - at.y) < tolerance) {
                    e.drawingForm = 0;
                    f->tag = 0;
                    lengthsToOne(f);
                } else {
                    // A view without a projection picks nowhere: no point is added.
                    if (std::isfinite(at.x) && std::isfinite(at.y) && f->pointCount >= 0 &&
                        f->pointCount < kFormMaxPoints)
                        f->points[f->pointCount++] = at;
                    // Consumed so that a held button adds one point, not one for each call.
                    mouseButtons[0] = 0;
                }
            } else if (!e.drawingForm) {
                // The old selection is kept as previousForm before the search over all forms, so
                // clicking two forms in turn also prepares a pair for combining.
                previousForm = currentForm;
                e.closestPointIndex = pickClosest(nullptr);
                e.dragState = 1;
            }
        }
        // Dragging: the form follows the mouse, its picked point under it.
        if (mouseButtons[0] && e.dragState == 1 && !e.drawingForm) {
            // Picks again within the current form only, which refreshes the cursor and keeps the
            // drag from jumping to another form it passes over.
            e.closestPointIndex = pickClosest(currentForm);
            // The offset is what brings the picked point under the cursor: cursor (5, 3) and point
            // (1, 1) give (4, 2). The points themselves do not change.
            if (currentForm) currentForm->offset = {formCursor.x - pickedFormPoint.x, formCursor.y - pickedFormPoint.y};
            return 0;
        }
    }
    // Reached when no drag step returned above, as when the button is up; this ends the drag.
    if (e.dragState == 1) e.dragState = 0;
    return 0;
}

int32_t formToggleEditNormals(ScriptVariable* p)
{
    ed().editNormals = p[0].intValue;
    return 0;
}

// ---- generators ----

int32_t generated(int (*make)(Form*))
{
    // Must run before make, since the lambdas read the editor's settings directly. They capture
    // nothing, which is what lets them convert to this plain function pointer. Only a result of 1
    // is stored; anything else leaves the lists alone.
    ed();
    ScratchForm s;
    if (make(s.f) == 1) appendInNewSet(s.f);
    return 0;
}

int32_t formCreateCircle(ScriptVariable*)
{
    return generated([](Form* f) { return makeCircleForm(f, editor.rayon, editor.def); });
}
int32_t formCreateQuad(ScriptVariable*)
{
    // The one size is used for both extents.
    return generated([](Form* f) { return makeQuadForm(f, editor.rayon, editor.rayon); });
}
int32_t formCreateTri(ScriptVariable*)
{
    return generated([](Form* f) { return makeTriangleForm(f, editor.rayon); });
}
int32_t formCreateSpiral(ScriptVariable*)
{
    return generated([](Form* f) { return makeSpiralForm(f, editor.def, editor.misc, editor.rayon); });
}

int32_t formCreateCopy(ScriptVariable*)
{
    ed();
    if (!currentForm) return 0;
    ScratchForm s;
    copyFormPoints(s.f, currentForm);
    // Edited lengths are not carried into the copy; each starts at 1.
    lengthsToOne(s.f);
    appendInNewSet(s.f);
    return 0;
}

int32_t formSubdivise(ScriptVariable*)
{
    ed();
    if (!currentForm) return 0;
    ScratchForm s;
    // Works from currentForm into the scratch form. On success its lengths, offset and value are
    // set to start values before it is copied into the lists.
    if (subdivideForm(s.f, currentForm) == 1) {
        lengthsToOne(s.f);
        s.f->offset = {0.0f, 0.0f};
        s.f->value = 0.0f;
        appendInNewSet(s.f);
    }
    return 0;
}

// ---- combining ----

bool twoForms() { return currentForm && previousForm && currentForm != previousForm; }

int32_t formsAdd(ScriptVariable*)
{
    ed();
    // addForms leaves its outcome in the shared formResult, so it is copied into a set at once,
    // before another combination can replace it.
    if (twoForms() && addForms(currentForm, previousForm) == 1) appendInNewSet(&formResult);
    return 0;
}

int32_t combine(int mode)
{
    ed();
    // combineForms takes no mode argument, so the global has to be set before the call. It is
    // stored even when there is no usable pair.
    formMergeMode = mode;
    if (!twoForms()) return 0;
    combineForms(currentForm, previousForm);
    appendInNewSet(&formResult);
    return 0;
}
int32_t formsMerge(ScriptVariable*) { return combine(1); }
int32_t formsSubtract(ScriptVariable*) { return combine(0); }

// ---- view and settings ----

int32_t formsSetView(ScriptVariable* p)
{
    ed();
    formView = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t formsGetDEF(ScriptVariable*) { return ed().def; }
// The assignment binds tighter than the comma: the value is stored and the native returns 0. The
// other one-line setters work the same way.
int32_t formsSetDEF(ScriptVariable* p) { return ed().def = p[0].intValue, 0; }
int32_t formsGetMISC(ScriptVariable*) { return ed().misc; }
int32_t formsSetMISC(ScriptVariable* p) { return ed().misc = p[0].intValue, 0; }
// The cast drops any fraction on the way to the script.
int32_t formsGetRAYON(ScriptVariable*) { return int32_t(ed().rayon); }
int32_t formsSetRAYON(ScriptVariable* p) { return ed().rayon = float(p[0].intValue), 0; }
int32_t formsDrawPoints(ScriptVariable* p) { return ed().drawPoints = p[0].intValue, 0; }
int32_t formsDrawNormals(ScriptVariable* p) { return ed().drawNormals = p[0].intValue, 0; }
int32_t formsDrawCrosses(ScriptVariable* p) { return ed().drawCrosses = p[0].intValue, 0; }

int32_t setFormImageFile(ScriptVariable* p)
{
    ed();
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    // A name longer than the buffer is cut to fit and still ends in a zero.
    std::snprintf(formImageFile, sizeof formImageFile, "%s", text.c_str());
    return 0;
}

int32_t getFormImageFile(ScriptVariable* p)
{
    ed();
    // Forces an end within the buffer before it is read as text, whatever filled it.
    formImageFile[kFormImageFileSize - 1] = '\0';
    nativeWriteCellText(nativeRunningFunction(), &p[0], formImageFile);
    return 0;
}

// ---- the forms file ----

std::string formsFilePath()
{
    // The 16 extra bytes hold the 10 characters of "/forms.dat" and the closing zero.
    char path[kEnginePathSize + 16];
    std::snprintf(path, sizeof path, "%s/forms.dat", packageFolder[0] ? packageFolder : ".");
    return path;
}

int32_t formsBackup(ScriptVariable*)
{
    ed();
    writeFormsFile(formsFilePath().c_str());
    return 0;
}

int32_t formsRestore(ScriptVariable*)
{
    ed();
    readFormsFile(formsFilePath().c_str());
    return 0;
}

// ---- drawing ----

// Culling on with clockwise front faces, the editor's view, an identity
// world, no depth test, the white texture.
void drawSetUp()
{
    RenderDevice* d = nativesDevice();
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setEditorView();
    Matrix4 world;
    mat4Identity(&world);
    setDeviceWorldMatrix(d, &world);
    // Without a depth test, what is drawn later covers what came before; drawOneForm relies on
    // this to put its coloured line over the black one.
    setRenderState(d, kDepthState, kDepthOff);
    setTextureStage0(d, kWhiteTexture);
}

void markerOf(const Form* f, int i)
{
    const FormEditor& e = editor;
    if (!e.drawPoints) return;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // Markers are black on other forms, blue on the current form and red on its last picked point.
    if (f == currentForm) {
        if (i == e.closestPointIndex) r = 1.0f;
        else b = 1.0f;
    }
    drawFormPointMarker(nativesDevice(), f->points[i].x, f->points[i].y, 0.0f, r, g, b);
}

void drawOneForm(const Form* f)
{
    RenderDevice* d = nativesDevice();
    const FormEditor& e = editor;
    Matrix4 world;
    mat4Identity(&world);
    // The offset goes into the world matrix, so points, normals and markers below are given in the
    // form's own coordinates.
    world[12] = f->offset.x;
    world[13] = f->offset.y;
    setDeviceWorldMatrix(d, &world);
    // Limited to the slots a form has, because the loop indexes the points directly.
    const int n = f->pointCount < 0 ? 0 : (f->pointCount > kFormMaxPoints ? kFormMaxPoints : f->pointCount);
    const bool open = f->tag == 1;
    // Four points give 3 segments when open and 4 when closed, the last joining point 3 to point
    // 0. An empty form gives -1 or 0 segments, so the remainder by n is not reached with n = 0.
    const int segments = open ? n - 1 : n;
    float cr = 0.0f, cg = 1.0f, cb = 1.0f;
    // The current form is white, the previous one magenta and the others cyan.
    if (f == currentForm) cr = cg = cb = 1.0f;
    else if (f == previousForm) cr = 1.0f, cg = 0.0f, cb = 1.0f;
    for (int i = 0; i < segments; i++) {
        const Vector3 a = pointOf(f, i), b = pointOf(f, (i + 1) % n);
        markerOf(f, i);
        // The segment turned a quarter: from (0, 0) to (2, 0) it is (0, -2), scaled to (0, -1).
        // Two equal points have no direction and keep a zero vector, so their normal has no
        // extent.
        Vector3 nrm = {b.y - a.y, a.x - b.x, 0.0f};
        const float len = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y);
        if (len > 0.0f) nrm = {nrm.x / len, nrm.y / len, 0.0f};
        if (f == currentForm && e.drawCrosses && formView.zoom != 0.0f) {
            // Thickens the current outline with black copies shifted four ways at two distances,
            // and the coloured line then goes on top. The shift is divided by the zoom, which is
            // why zoom 0 skips this block.
            for (float w : {0.02f, 0.01f}) {
                const float o = w / formView.zoom;
                const Vector3 off[4] = {{o, 0, 0}, {0, o, 0}, {-o, 0, 0}, {0, -o, 0}};
                for (const Vector3& v : off)
                    addLine3D(d, {a.x + v.x, a.y + v.y, 0.0f}, {b.x + v.x, b.y + v.y, 0.0f}, 0.0f, 0.0f, 0.0f);
            }
            addLine3D(d, a, b, 0.0f, 0.0f, 0.0f);
        }
        addLine3D(d, a, b, cr, cg, cb);
        if (e.drawNormals) {
            const Vector3 m = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, 0.0f};
            // The normal starts at the middle of the segment and is as long as the value stored
            // for its first point, so edits made in formShaperEdit show here.
            const float l = f->pointLengths[i];
            addLine3D(d, m, {m.x + l * nrm.x, m.y + l * nrm.y, 0.0f}, 0.0f, 0.5f, 0.0f);
        }
    }
    // The last point of an open form starts no segment, so the loop has not marked it.
    if (open && n > 0) markerOf(f, n - 1);
}

int32_t formDrawGrid(ScriptVariable*)
{
    ed();
    drawSetUp();
    // 65 lines each way, 1.5 apart: i = 0 lies at -48, 32 at 0 and 64 at 48.
    for (int i = 0; i <= 64; i++) {
        const float f = float(i - 32) * 1.5f;
        addLine3D(nativesDevice(), {f, -48.0f, 0.0f}, {f, 48.0f, 0.0f}, 0.2f, 0.2f, 0.2f);
        addLine3D(nativesDevice(), {-48.0f, f, 0.0f}, {48.0f, f, 0.0f}, 0.2f, 0.2f, 0.2f);
    }
    return 0;
}

int32_t formDraw(ScriptVariable* p)
{
    ed();
    drawSetUp();
    if (formSetList.count == 0) return 0;
    const Form* f = formAt(p[0].intValue, p[1].intValue);
    if (f) drawOneForm(f);
    return 0;
}

int32_t formsDraw(ScriptVariable* p)
{
    ed();
    drawSetUp();
    if (formSetList.count == 0) return 0;
    FormSet* set = getFormSetAt(p[0].intValue);
    // A null set ends the loop before it starts; the forms are drawn in list order, later ones on
    // top.
    for (Form* f = set ? set->first : nullptr; f; f = f->next) drawOneForm(f);
    return 0;
}

// ---- extrusion into the main scene's world objects ----

int clampedCount(const Form* f)
{
    return f->pointCount < 0 ? 0 : (f->pointCount > kFormMaxPoints ? kFormMaxPoints : f->pointCount);
}

// The builder's room: the geometry is counted before it is built.
bool fits(int64_t vertices, int64_t faces)
{
    // Sums are 64-bit so that many large forms cannot wrap round before the comparison. The
    // worldCount test reserves the slot emitToWorld writes, as that function makes no test of its
    // own.
    return vertices <= kMeshBuilderLargeVertices && faces <= kMeshBuilderLargeFaces && mainScene.worldCount >= 0 &&
           mainScene.worldCount < kSceneWorldObjects;
}

// A face of the vertices a, b and c, every other field 0.
void addFace(MeshBuilder* b, int a, int c1, int c2)
{
    // Appends with no room check; callers have passed fits() with an upper count before the
    // builder was made.
    MeshFace& f = b->faces[b->faceCount++];
    std::memset(&f, 0, sizeof f);
    f.v[0] = a;
    f.v[1] = c1;
    f.v[2] = c2;
}

// The builder's faces get the triangles of one triangulation, (t0, t2, t1)
// when flip, their vertices appended after the builder's.
void addTriangulation(MeshBuilder* b, const TriangulationOutput& out, bool flip)
{
    // Taken before appending, because the triangulation numbers its vertices from 0: with 8
    // vertices already in the builder, its vertex 2 becomes 10. Only positions are copied; other
    // fields are zero.
    const int base = b->vertexCount;
    for (const MeshVertex& v : out.vertices) {
        MeshVertex& w = b->vertices[b->vertexCount++];
        std::memset(&w, 0, sizeof w);
        w.pos = v.pos;
    }
    for (const EmittedFace& t : out.faces)
        addFace(b, base + t.v0, base + (flip ? t.v2 : t.v1), base + (flip ? t.v1 : t.v2));
}

// One contour of the given input vertex indices, triangulated.
void triangulateCap(const std::vector<MeshVertex>& input, const std::vector<int>& order, Vector3 normal,
                    TriangulationOutput* out)
{
    // The order list sets the direction of the contour, and its entries index the input array. The
    // contour list is local and is cleared once the output is filled.
    ContourList contours;
    ContourList_construct(&contours);
    Contour* c = contourListAppend(&contours);
    for (int i : order) intListAppend(&c->points, i);
    triangulatePolygon(input.data(), int(input.size()), &contours, normal, out, 0, 0, 0, 0);
    contourListClear(&contours);
}

MeshVertex vertexAt(float x, float y, float z)
{
    MeshVertex v;
    std::memset(&v, 0, sizeof v);
    v.pos = {x, y, z};
    return v;
}

// One cap of a form at height y, its indices up (top) or down (bottom).
void formCap(MeshBuilder* b, const Form* f, bool withOffset, float y, bool top)
{
    // A form's x and y become world x and z, and y carries the height. The bottom runs backwards
    // and has the opposite normal, so that it faces away from the top: four points go 0, 1, 2, 3
    // on top and 3, 2, 1, 0 below.
    const int n = clampedCount(f);
    const float ox = withOffset ? f->offset.x : 0.0f, oy = withOffset ? f->offset.y : 0.0f;
    std::vector<MeshVertex> input;
    std::vector<int> order;
    for (int i = 0; i < n; i++) input.push_back(vertexAt(f->points[i].x + ox, y, f->points[i].y + oy));
    for (int i = 0; i < n; i++) order.push_back(top ? i : n - 1 - i);
    TriangulationOutput out;
    triangulateCap(input, order, {0.0f, top ? 1.0f : -1.0f, 0.0f}, &out);
    addTriangulation(b, out, true);
}

void formWalls(MeshBuilder* b, const Form* f, bool withOffset)
{
    const int n = clampedCount(f);
    const float ox = withOffset ? f->offset.x : 0.0f, oy = withOffset ? f->offset.y : 0.0f;
    // The bottom ring takes the first n new vertices and the top ring the next n: with base 8 and
    // n = 4 these are 8 to 11 and 12 to 15. They are separate from the caps' vertices, so walls
    // and caps share none.
    const int base = b->vertexCount;
    for (int i = 0; i < n; i++) {
        b->vertices[base + i] = vertexAt(f->points[i].x + ox, -1.0f, f->points[i].y + oy);
        b->vertices[base + n + i] = vertexAt(f->points[i].x + ox, 1.0f, f->points[i].y + oy);
    }
    b->vertexCount += 2 * n;
    for (int i = 0; i < n; i++) {
        // The last point wraps to the first, so the walls go all the way round whatever the form's
        // tag says. Each side is two triangles.
        const int j = (i + 1) % n;
        const int faces[2][3] = {{base + i, base + n + j, base + j}, {base + i, base + n + i, base + n + j}};
        for (const auto& t : faces) addFace(b, t[0], t[1], t[2]);
    }
}

// What one form's prism may need at most: caps of n vertices and n - 2
// triangles each, walls of 2 n vertices and 2 n faces.
void prismNeeds(const Form* f, int64_t* vertices, int64_t* faces)
{
    // Adds to the totals, so several forms can be summed. A square needs 16 vertices and 2 * 2 + 8
    // = 12 faces; below 3 points a cap counts no triangles.
    const int64_t n = clampedCount(f);
    *vertices += 4 * n;
    *faces += 2 * (n > 2 ? n - 2 : 0) + 2 * n;
}

// The builder becomes a world object of the main scene; its index.
int emitToWorld(MeshBuilder* b)
{
    // The builder is destroyed on both outcomes, so a caller must not use or destroy it
    // afterwards. Without an object the result is -1 and the scene is unchanged.
    MeshObject* o = MeshBuilder_emit(b);
    MeshBuilder_destroy(b);
    if (!o) return -1;
    // The faces' vertex pointers are refreshed ahead of the normals, which are computed from the
    // faces.
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    for (int i = 0; i < o->faceCount; i++) {
        MeshFace& f = o->faces[i];
        f.tag = 0;
        f.texture = 0;
        f.texture2 = 0;
        f.ref = 0;
        f.group = 0;
    }
    mapperBound(o);
    // The faces end as one group, tag 1, as the bound mapping leaves a
    // mesh without groups.
    for (int i = 0; i < o->faceCount; i++) o->faces[i].tag = 1;
    o->position = {0.0f, 0.0f, 0.0f};
    o->rotation = {0.0f, 0.0f, 0.0f};
    o->options = 0;
    o->stateSwitch = 0;
    o->modified = 1;
    // The old count is both the slot and the returned number; the count goes up only after the
    // slot is filled.
    const int n = mainScene.worldCount;
    mainScene.worldObjects[n] = o;
    mainScene.worldCount = n + 1;
    return n;
}

int32_t formsUploadObjectExtrude(ScriptVariable*)
{
    ed();
    // Extrudes the selected form alone between heights -1 and 1. Its offset is left out, so the
    // mesh stands at the form's own coordinates, while formsUploadObjectExtrudeAll applies offsets
    // to keep the forms arranged as drawn.
    if (!currentForm) return -1;
    int64_t v = 0, f = 0;
    prismNeeds(currentForm, &v, &f);
    if (!fits(v, f)) return -1;
    MeshBuilder b;
    MeshBuilder_initLarge(&b);
    formCap(&b, currentForm, false, 1.0f, true);
    formCap(&b, currentForm, false, -1.0f, false);
    formWalls(&b, currentForm, false);
    return emitToWorld(&b);
}

int32_t formsUploadObjectExtrudeAll(ScriptVariable*)
{
    ed();
    if (formSetList.count == 0) return -1;
    // The needs of all forms are added up first, so either everything goes into one object or
    // nothing is built.
    int64_t v = 0, fc = 0;
    for (FormSet* s = formSetList.first; s; s = s->next)
        for (Form* f = s->first; f; f = f->next) prismNeeds(f, &v, &fc);
    if (!fits(v, fc)) return -1;
    MeshBuilder b;
    MeshBuilder_initLarge(&b);
    for (FormSet* s = formSetList.first; s; s = s->next)
        for (Form* f = s->first; f; f = f->next) {
            formCap(&b, f, true, -1.0f, false);
            formCap(&b, f, true, 1.0f, true);
            formWalls(&b, f, true);
        }
    // Forms without points produce no faces. The builder is destroyed here because emitToWorld,
    // which would do it, is not reached.
    if (b.faceCount == 0) {
        MeshBuilder_destroy(&b);
        return -1;
    }
    return emitToWorld(&b);
}

Vector3 normalised(Vector3 v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector comes back unchanged, which avoids a division by 0 where path points coincide.
    return l > 0.0f ? Vector3{v.x / l, v.y / l, v.z / l} : v;
}

int32_t formsUploadObjectRev(ScriptVariable*)
{
    ed();
    // The previous form is the path and the current one the outline swept along it, so the order
    // of selection matters: path first, then profile.
    const Form* path = previousForm;
    const Form* profile = currentForm;
    if (!path || !profile) return -1;
    const int m = clampedCount(path), n = clampedCount(profile);
    const bool open = path->tag != 0;
    const int64_t rings = open ? m - 1 : m;
    // An open path of 5 points with a profile of 4 needs 20 ring vertices and 8 for the caps, and
    // 32 wall faces plus 4 for the caps. A closed path of the same size has no caps and 40 wall
    // faces.
    const int64_t vertices = int64_t(m) * n + (open ? 2 * n : 0);
    const int64_t faces = 2 * int64_t(n) * (rings > 0 ? rings : 0) + (open ? 2 * (n > 2 ? n - 2 : 0) : 0);
    if (!fits(vertices, faces)) return -1;
    MeshBuilder b;
    MeshBuilder_initLarge(&b);
    // The path is laid flat, its y becoming world z; the height comes later from
    // revolutionHeightCurve.
    auto at = [&](int k) { return Vector3{path->points[k].x, 0.0f, path->points[k].y}; };
    auto sub = [](Vector3 a, Vector3 c) { return Vector3{a.x - c.x, a.y - c.y, a.z - c.z}; };
    for (int k = 0; k < m; k++) {
        Vector3 t;
        if (open) {
            // The ends of an open path have one neighbour, so they take the direction of their
            // only segment; inner points use both neighbours. The remainder keeps a path of one
            // point on index 0.
            if (k == 0) t = sub(at(1 % m), at(0));
            else if (k == m - 1) t = sub(at(m - 1), at(m - 2));
            else t = sub(at(k + 1), at(k - 1)), t = {t.x * 0.5f, t.y * 0.5f, t.z * 0.5f};
        } else {
            // Neighbours wrap round on a closed path: with m = 4, point 0 uses points 1 and 3.
            // Adding m keeps the index from going negative.
            t = sub(at((k + 1) % m), at((k - 1 + m) % m));
            t = {t.x * 0.5f, t.y * 0.5f, t.z * 0.5f};
        }
        // The path's direction turned a quarter in the horizontal plane: direction (1, 0, 0) gives
        // side (0, 0, 1). Normalising removes the effect of the spacing between points.
        const Vector3 side = normalised({-t.z, 0.0f, t.x});
        // Runs from 0 to just below 1, so 4 path points sample the height and scale curves at 0,
        // 0.25, 0.5 and 0.75.
        const float tk = float(k) / float(m);
        const Vector3 c = {path->points[k].x, revolutionHeightCurve(tk), path->points[k].y};
        // The length stored at the path point widens or narrows the profile there, on top of the
        // scale curve; a length of 0 shrinks that ring to a single point.
        const float s = revolutionScaleCurve(tk), w = path->pointLengths[k];
        for (int j = 0; j < n; j++) {
            // Profile x goes out along the side vector and profile y goes up. Vertex j of ring k
            // is stored at k * n + j, the layout the walls and caps index by.
            const float u = w * profile->points[j].x * s, v = w * profile->points[j].y * s;
            b.vertices[k * n + j] = vertexAt(c.x + side.x * u, c.y + v, c.z + side.z * u);
        }
    }
    // The vertices were stored by index, so the count is set by hand. It must be right before
    // addTriangulation, which appends after it.
    b.vertexCount = m * n;
    for (int k = 0; k < rings; k++) {
        // Wraps to ring 0 only for a closed path; an open one stops a ring earlier. The profile
        // itself is joined last to first in either case.
        const int k2 = (k + 1) % m;
        for (int j = 0; j < n; j++) {
            const int j2 = (j + 1) % n;
            const int tris[2][3] = {{k * n + j, k2 * n + j2, k * n + j2}, {k * n + j, k2 * n + j, k2 * n + j2}};
            for (const auto& t : tris) addFace(&b, t[0], t[1], t[2]);
        }
    }
    // A second path point is needed for the end directions, which read point m - 2. A closed path
    // joins its own start and has no ends to cover.
    if (open && m > 1 && n > 0) {
        std::vector<MeshVertex> input(b.vertices, b.vertices + b.vertexCount);
        std::vector<int> first, last;
        for (int j = 0; j < n; j++) first.push_back(j);
        // The end ring is listed backwards so the two caps run in opposite directions: with m = 5
        // and n = 4 the first is 0, 1, 2, 3 and the last 19, 18, 17, 16.
        for (int j = n - 1; j >= 0; j--) last.push_back((m - 1) * n + j);
        TriangulationOutput out;
        triangulateCap(input, first, normalised(sub(at(m - 1), at(0))), &out);
        triangulateCap(input, last, normalised(sub(at(m - 2), at(m - 1))), &out);
        addTriangulation(&b, out, false);
    }
    return emitToWorld(&b);
}

// A body reads its cells in the order of the signature's parameters, so the vector of
// formSetPointFromIndex, its fourth, starts at cell 3; changing a signature means changing the
// body too. Bodies returning an int go in the second slot and the two float readers in the third.
const NativeBody kFormBodies[] = {
    {"int formNewForms()", formNewForms, nullptr, nullptr},
    {"int formNewFormFromIndex(int clf)", formNewFormFromIndex, nullptr, nullptr},
    {"int formGetNBForms()", formGetNBForms, nullptr, nullptr},
    {"int formGetFormNumber(int nf,int cf)", formGetFormNumber, nullptr, nullptr},
    {"int formSelect(int nf,int cf)", formSelect, nullptr, nullptr},
    {"int formDelete(int n)", formDelete, nullptr, nullptr},
    {"int formsReset()", formsReset, nullptr, nullptr},
    {"int formGetPointFromIndex(int clf,int cf,int n,vector v)", formGetPointFromIndex, nullptr, nullptr},
    {"int formSetPointFromIndex(int clf,int cf,int n,vector v)", formSetPointFromIndex, nullptr, nullptr},
    {"int formDelPointFromIndex(int clf,int cf,int n)", formDelPointFromIndex, nullptr, nullptr},
    {"int formSetNumberOfPointsFromIndex(int clf,int cf,int nb)", formSetNumberOfPointsFromIndex, nullptr, nullptr},
    {"int formSetTagFormFromIndex(int clf,int cf,int tag)", formSetTagFormFromIndex, nullptr, nullptr},
    {"int formSelectedNB(int n,float x,float y)", formSelectedNB, nullptr, nullptr},
    {"int formOldNB(int n,float x,float y)", formOldNB, nullptr, nullptr},
    {"int formSelectedGetPoint(int n,vector v)", formSelectedGetPoint, nullptr, nullptr},
    {"int formOldGetPoint(int n,vector v)", formOldGetPoint, nullptr, nullptr},
    {"float formSelectedGetLen(int n)", nullptr, formSelectedGetLen, nullptr},
    {"float formOldGetLen(int n)", nullptr, formOldGetLen, nullptr},
    {"int formSelectedSetPoint(int n,float x,float y)", formSelectedSetPoint, nullptr, nullptr},
    {"int formSelectedSetLen(int n,float len)", formSelectedSetLen, nullptr, nullptr},
    {"int formTranslateVertex(int n,float x,float y)", formTranslateVertex, nullptr, nullptr},
    {"int formsEditAdd(float x,float y)", formsEditAdd, nullptr, nullptr},
    {"int formGetCoo(vector v)", formGetCoo, nullptr, nullptr},
    {"int formRotate(float ang)", formRotate, nullptr, nullptr},
    {"int formScale(float sx,float sy)", formScale, nullptr, nullptr},
    {"int formInvert()", formInvert, nullptr, nullptr},
    {"int formTag()", formTag, nullptr, nullptr},
    {"int formClear()", formClear, nullptr, nullptr},
    {"int formGetCloser()", formGetCloser, nullptr, nullptr},
    {"int formGetVertex()", formGetVertex, nullptr, nullptr},
    {"int formGetPointed(vector v)", formGetPointed, nullptr, nullptr},
    {"int formSelectedNum()", formSelectedNum, nullptr, nullptr},
    {"int formStartEdit()", formStartEdit, nullptr, nullptr},
    {"int formEndEdit()", formEndEdit, nullptr, nullptr},
    {"int formEndEditClose()", formEndEditClose, nullptr, nullptr},
    {"int formShaperEdit()", formShaperEdit, nullptr, nullptr},
    {"int formToggleEditNormals(int onoff)", formToggleEditNormals, nullptr, nullptr},
    {"int formCreateCircle()", formCreateCircle, nullptr, nullptr},
    {"int formCreateQuad()", formCreateQuad, nullptr, nullptr},
    {"int formCreateTri()", formCreateTri, nullptr, nullptr},
    {"int formCreateSpiral()", formCreateSpiral, nullptr, nullptr},
    {"int formCreateCopy()", formCreateCopy, nullptr, nullptr},
    {"int formSubdivise()", formSubdivise, nullptr, nullptr},
    {"int formsAdd()", formsAdd, nullptr, nullptr},
    {"int formsMerge()", formsMerge, nullptr, nullptr},
    {"int formsSubtract()", formsSubtract, nullptr, nullptr},
    {"int formsSetView(float dx,float dy,float zoom)", formsSetView, nullptr, nullptr},
    {"int formsGetDEF()", formsGetDEF, nullptr, nullptr},
    {"int formsSetDEF(int value)", formsSetDEF, nullptr, nullptr},
    {"int formsGetMISC()", formsGetMISC, nullptr, nullptr},
    {"int formsSetMISC(int value)", formsSetMISC, nullptr, nullptr},
    {"int formsGetRAYON()", formsGetRAYON, nullptr, nullptr},
    {"int formsSetRAYON(int value)", formsSetRAYON, nullptr, nullptr},
    {"int formsDrawPoints(int onoff)", formsDrawPoints, nullptr, nullptr},
    {"int formsDrawNormals(int onoff)", formsDrawNormals, nullptr, nullptr},
    {"int formsDrawCrosses(int onoff)", formsDrawCrosses, nullptr, nullptr},
    {"int setFormImageFile(char * filename)", setFormImageFile, nullptr, nullptr},
    {"int getFormImageFile(char * filename)", getFormImageFile, nullptr, nullptr},
    {"int formsBackup()", formsBackup, nullptr, nullptr},
    {"int formsRestore()", formsRestore, nullptr, nullptr},
    {"int formDrawGrid()", formDrawGrid, nullptr, nullptr},
    {"int formDraw(int n,int sub)", formDraw, nullptr, nullptr},
    {"int formsDraw(int n)", formsDraw, nullptr, nullptr},
    {"int formsUploadObjectExtrude()", formsUploadObjectExtrude, nullptr, nullptr},
    {"int formsUploadObjectExtrudeAll()", formsUploadObjectExtrudeAll, nullptr, nullptr},
    {"int formsUploadObjectRev()", formsUploadObjectRev, nullptr, nullptr},
};

}  // namespace

// Ties the table to the family through a count taken from the array itself, which follows when
// rows change.
const NativeFamily formNativeFamily = {"natives/forms.cpp", kFormBodies,
                                       (int)(sizeof(kFormBodies) / sizeof(kFormBodies[0]))};
