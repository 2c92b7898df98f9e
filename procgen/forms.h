// Editable 2D forms: outlines and polylines that scripts build, edit,
// combine and turn into meshes. Forms live in a two-level list (the
// process-wide FormSetList of FormSets, each a list of Forms) with a cached
// indexed walk; this file holds the records, the list access, the shape
// generators, the point edits, the picking of the closest point, the point
// marker of the form editor, the profile curves of the revolution upload and
// the boolean operations (union, difference and concatenation) by a 2D BSP
// of edges. Everything is process-wide and unguarded: the script thread
// alone uses it.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct RenderDevice;

constexpr int kFormMaxPoints = 4096;     // points of one form
constexpr int kFormTablePoints = 10000;  // points of each boolean point table
constexpr int kFormProfileSamples = 64;  // samples of each profile table

// One outline (tag 0: the last point joins the first) or polyline (tag 1).
// A copy of a form copies the fields from points to pointLengths as one
// block (also the slots beyond pointCount), never the links.
struct Form {
    Vector2 points[kFormMaxPoints];      // form coordinates
    int32_t pointCount;                  // 0 to 4,096
    int32_t tag;                         // 0 closed, 1 open
    Vector2 offset;                      // added to every point by picking, drawing and the booleans
    float value;                         // 0 when created; stored in the forms file only
    float pointLengths[kFormMaxPoints];  // one weight per point, 1.0 by default
    Form* next;
    Form* previous;
};

// The doubly linked list with a cached cursor that the form sets, the set
// list and the boolean segment lists share. Every insertion sets
// cachedIndex to -1.
template <typename T>
struct FormChain {
    T* first;
    T* last;
    T* cursor;  // where a full iteration is
    int32_t count;
    int32_t cachedIndex;  // -1: no cached position
    T* cachedElement;
};

struct FormSet : FormChain<Form> {
    FormSet* next;
    FormSet* previous;
};

struct FormSetList : FormChain<FormSet> {};

// View offset and zoom of the form editor.
struct FormView {
    float dx, dy, zoom;
};

// What the generators receive from the scripts: point count, radius and
// turns.
struct FormSettings {
    int32_t pointCount;
    float radius;
    int32_t turns;
};

// Form editor state.
extern FormSetList formSetList;
extern Form* currentForm;            // what point edits, rotation, scaling, inversion, copy and subdivision act on
extern Form* previousForm;           // current before the last selection; second operand of the booleans
extern int32_t currentFormSetIndex;  // set of the last picked point
extern Vector2 pickedFormPoint;      // the last picked point, without offset
extern Vector2 formCursor;           // cursor in form coordinates
extern FormView formView;            // (0, 0, 1)
extern FormSettings formSettings;    // 32 points, radius 1, 1 turn
extern float formProfileTables[2][kFormProfileSamples];  // scale and height curve samples, zeroed
// The form origin of the static set-up: one point, (0, 0).
extern Vector2 formOrigin;
void initFormOrigin();

// The setters of the form settings. A point count above 4,096 and a
// non-finite radius or turn count (or turns beyond +-1,000,000) change
// nothing and give -1; otherwise 1.
int setFormPointCount(int n);
int setFormRadius(float r);
int setFormTurns(float k);

// List access. The walk starts at the cached element (or the first) and
// steps towards index, stopping at either end; the element reached and its
// own index become the cache. Null (cache -1) for an empty list.
Form* getFormAt(FormSet* set, int index);
FormSet* getFormSetAt(int index);
// A new form holding a copy of form's fields (points to point lengths),
// linked at the end of set.
Form* appendFormCopy(FormSet* set, const Form* form);
// A new empty form (no points, tag 0, value 0, offset (0, 0), lengths 1.0)
// linked at the end of set.
Form* appendNewForm(FormSet* set);
// A new empty set linked at the end of formSetList.
FormSet* appendFormSet();
// Deletes every form of the set and empties it. currentForm and
// previousForm become null when they were forms of the set.
void clearFormSet(FormSet* set);
// Clears every set of formSetList (the sets stay, empty) and zeroes the
// profile tables.
void clearAllFormSets();
// Deletes every set and form and empties formSetList (the process's exit,
// and tests).
void releaseFormSets();
int formPointCount(const Form* form);
float* formPointLengths(Form* form);
// Discards a form value: its point count becomes 0.
void clearForm(Form* form);
// Sets every field of a form (links included) to that of a new empty form.
void Form_construct(Form* form);

// Generators. Each fills form and gives 1, or -1 with the form unchanged for
// a count above 4,096 or a non-finite size; a count of 0 or less gives a form
// without points. Lengths of the points become 1.0.
int makeCircleForm(Form* form, float radius, int n);             // tag 0, counter-clockwise from (r, 0)
int makeQuadForm(Form* form, float a, float b);                  // tag 0, (-a,-b) (a,-b) (a,b) (-a,b)
int makeTriangleForm(Form* form, float side);                    // tag 0, equilateral, apex (0, -s/2)
int makeSpiralForm(Form* form, int n, int turns, float radius);  // tag 1
// Copies source's points and count; the tag and offset stay. 1, or -1 for a
// null argument.
int copyFormPoints(Form* form, const Form* source);
// Corner cutting: every edge (the closing one for a closed source) gives the
// points at 1/3 and 2/3; the result takes the source's tag. result may be
// source. -1 with result unchanged when the result would exceed 4,096 points.
int subdivideForm(Form* result, const Form* source);

// Edits; all keep the offset. Non-finite arguments change nothing (-1).
int rotateForm(Form* form, float degrees);  // (x cos a + y sin a, y cos a - x sin a)
int scaleForm(Form* form, float sx, float sy);
int invertForm(Form* form);  // reverses the points; lengths 1.0
// Removes point i when the form has at least 2 points and i is one of them:
// 1; otherwise nothing and -1.
int deleteFormPoint(Form* form, int index);

// Picking. u is the unprojected mouse point: formCursor becomes
// ((u + d) zoom - d) with formView's offset d; the closest point (offset
// added) of every form of every set in order, or of only when it is not
// null, nearer than sqrt(100,000) becomes the picked point (the first of
// equally near ones): pickedFormPoint, currentForm, currentFormSetIndex.
// Gives its index, or -1 with the picked state unchanged.
int findClosestFormPointAt(Form* only, Vector2 u);
// The same with u the device's unprojection of the mouse position on a
// width x height screen.
int findClosestFormPoint(Form* only, RenderDevice* device, int width, int height);
// Where a form-coordinate point shows in the view: the inverse of the
// cursor mapping, ((p + d) / zoom - d); p itself for a zoom of 0.
Vector2 formViewPosition(Vector2 p);
// Selects the white texture (1023) on stage 0 and adds the four edges of the
// square of corners (x -/+ 0.1, y -/+ 0.1) at depth z to the 3D line batch:
// bottom left to right, right upwards, top right to left, left downwards.
void drawFormPointMarker(RenderDevice* device, float x, float y, float z, float r, float g, float b);

// Profile curves of the revolution upload at path position t: the tables
// sampled at t x 63, wrapped into 0 to 64, linearly between samples (the
// last sample stands for the one after it). Scale: v + 1; height: v.
float revolutionScaleCurve(float t);
float revolutionHeightCurve(float t);

// Booleans. Every result goes to formResult (tag 0, offset (0, 0), lengths
// 1.0).
extern Form formResult;
extern int32_t formMergeMode;  // 1 union, 0 difference
// formResult := first's points then second's, as stored (offsets ignored),
// cleaned. -1 with formResult unchanged when the sum exceeds 4,096; else 1.
int addForms(const Form* first, const Form* second);
// formResult := the union (formMergeMode 1) or first minus second (0) of
// two closed counter-clockwise outlines, offsets applied: the one loop that
// passes through the first kept edge (a hole or a second island is left
// out). Each form's edges are clipped by the other's tree: a segment on a
// split line goes back, one that touches it with one end lies on the side
// of its other end. Points of the two passes closer than toleranceSmall
// become one. An empty first form gives an empty result; an empty second form,
// and a result that cannot be chained into one loop (or would exceed a
// point table), give first's outline, cleaned. 1, or 0 for that fallback.
int combineForms(const Form* first, const Form* second);
// Removes repeated points and middle points of straight runs (and turning
// back) of a closed outline, with toleranceLarge; stops at one point.
void cleanFormOutline(Form* form);

// The 2D BSP of a form's edges, exposed for the tests.
struct FormTreeNode {
    unsigned char kind;  // 1 split, 2 inside leaf, 3 outside leaf
    float a, b, c;       // split line a x + b y + c = 0, (a, b) unit; front where > 0
    FormTreeNode* front;
    FormTreeNode* back;
};
constexpr unsigned char kFormTreeSplit = 1;
constexpr unsigned char kFormTreeInside = 2;
constexpr unsigned char kFormTreeOutside = 3;
// The tree of form's edges (offset added); null for a form without points.
FormTreeNode* buildFormTree(const Form* form);
void freeFormTree(FormTreeNode* node);
// The leaf kind a point falls in (a point on a split line goes back).
unsigned char formTreeClassify(const FormTreeNode* node, Vector2 p);
