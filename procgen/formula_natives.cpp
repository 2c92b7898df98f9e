// The float natives shared by formula programs and scene scripts, the
// formula texture samplers and the inside tests against scene objects.
#include "procgen/formula_natives.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

// Evaluates small numeric functions over argument cells, samples images with wrapped coordinates,
// and tests whether a point lies inside scene meshes. The formula functions at the end are thin
// entries that unpack their cells and pass the harder work to the samplers and inside tests. An
// inside test goes from scene to object to mesh, then along each axis, where segmentFaceHit
// supplies the crossings. The images, the alpha target and the current scene are shared globals
// that the entries read at call time. World positions and normals must be up to date before
// testing, as the tests only read them.
FormulaImage formulaTextureImage = {nullptr, 0, 0};
FormulaImage formulaBumpImage = {nullptr, 0, 0};
// While this is null, formulaSetAlpha drops its value.
int32_t* formulaAlphaTarget = nullptr;

namespace {

// Half length of the test segment. It runs between these two coordinates on the tested axis, so
// faces beyond them are not seen.
constexpr double kSegmentReach = 1000000.0;
// Compared with edge length times distance from the edge when the normal has unit length: along an
// edge 2 units long, a hit up to 0.05 outside still counts. A hit near a shared edge can therefore
// count for both faces, and insideAlongAxis reduces such doubles.
constexpr double kEdgeTolerance = -0.1;

struct AxisHit {
    float coordinate;
    // Without flip, +1 where the face normal points towards the low end of the axis, which is an
    // entry for outward normals, and -1 otherwise.
    int sign;
};

double component(Vector3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The hits along one axis, sorted, with equal neighbours reduced so that +1
// and -1 alternate; then whether the point's coordinate lies strictly inside
// one of the pairs (0, 1), (2, 3), ...
bool insideAlongAxis(MeshObject* mesh, Vector3 p, int axis, bool flip, std::vector<AxisHit>& hits)
{
    hits.clear();
    for (int f = 0; f < mesh->faceCount; f++) {
        // Ends the face loop once the list is full; later faces are then not tested on this axis.
        if (int(hits.size()) >= kInsideTestMaxHits) break;
        AxisHit h;
        if (segmentFaceHit(mesh, f, axis, p, flip, &h.coordinate, &h.sign)) hits.push_back(h);
    }
    // Neighbours in this order are consecutive crossings along the axis. Hits at the same
    // coordinate keep their face order.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const AxisHit& a, const AxisHit& b) { return a.coordinate < b.coordinate; });
    size_t i = 0;
    while (i + 1 < hits.size()) {
        if (hits[i].sign == hits[i + 1].sign) {
            // Of two entries the earlier stays, of two exits the later, so nested shells merge
            // into their outer span. Entries at 1 and 2 with exits at 5 and 6 become the single
            // pair 1 and 6.
            hits.erase(hits.begin() + long(hits[i].sign < 0 ? i : i + 1));
            // Steps back so that the pair now meeting at the gap is compared too.
            if (i > 0) i--;
        } else {
            i++;
        }
    }
    const float c = float(component(p, axis));
    for (size_t k = 0; k + 1 < hits.size(); k += 2)
        if (hits[k].coordinate < c && c < hits[k + 1].coordinate) return true;
    return false;
}

SceneContext* scene() { return currentScene; }

Vector3 cellPoint(const ScriptVariable* p) { return Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue}; }

// A texture slot's pixels for the samplers; null when nt is no slot or the
// slot holds nothing.
const TextureSlot* usableSlot(int table, int nt)
{
    SceneContext* s = scene();
    if (!s) return nullptr;
    const TextureSlot* slot = textureSlotAt(sceneTextureTables(s), table, nt);
    if (!slot || !slot->inUse || !slot->pixels || slot->width <= 0 || slot->height <= 0) return nullptr;
    return slot;
}

// The channel is limited to the bytes a pixel of this table has: with one byte per pixel, every
// channel reads that byte.
int sampleSlot(int table, ScriptVariable* p, int channel)
{
    const TextureSlot* slot = usableSlot(table, p[0].intValue);
    if (!slot) return 0;
    const int stride = textureTableBytesPerPixel(table);
    return sampleImageBilinear(slot->pixels, slot->width, slot->height, stride, std::min(channel, stride - 1),
                               p[1].floatValue, p[2].floatValue);
}

// The volume sampler steps 4 bytes per pixel and is not told the table's stride, so colour slots
// must hold 4-byte pixels.
int sampleVolumeSlot(ScriptVariable* p, int channel)
{
    const TextureSlot* slot = usableSlot(kTextureTableColour, p[0].intValue);
    if (!slot) return 0;
    return sampleImageTrilinear(slot->pixels, slot->width, slot->height, channel, p[1].floatValue, p[2].floatValue,
                                p[3].floatValue);
}

int sampleFormulaImage(const FormulaImage& image, int stride, int channel, ScriptVariable* p)
{
    return sampleImageBilinear(image.pixels, image.width, image.height, stride, channel, p[0].floatValue,
                               p[1].floatValue);
}

// A float's truncation as a double, so that huge values keep their size.
double truncd(float f) { return std::trunc(double(f)); }

}  // namespace

// Keeps the fractional position and runs on evenly below zero: 1.25 gives 0.25 and -0.25 gives
// 0.75. Zero and negative whole numbers give 1, not 0, so callers that turn the result into an
// index must fold that end back.
float wrapUnit(float t)
{
    const float whole = std::trunc(t);
    return t > 0.0f ? t - whole : t + 1.0f - whole;
}

// Cuts the face's plane with a segment through p parallel to the axis, then checks the cut against
// the three edges. The outputs and the mesh's hit fields are written only on success, so after
// several calls the mesh keeps the last successful face, not the nearest.
bool segmentFaceHit(MeshObject* mesh, int face, int axis, Vector3 p, bool flip, float* coordinate, int* sign)
{
    if (!mesh || face < 0 || face >= mesh->faceCount || axis < 0 || axis > 2) return false;
    const MeshFace& f = mesh->faces[face];
    Vector3 v[3];
    for (int c = 0; c < 3; c++) {
        const int index = f.v[c];
        if (index < 0 || index >= mesh->vertexCount) return false;
        v[c] = mesh->vertices[index].world;
    }
    const Vector3 n = f.worldNormal;
    // Both ends start as p and differ only on the tested axis, so p's own coordinate there has no
    // effect on the hit.
    double a[3] = {p.x, p.y, p.z}, b[3] = {p.x, p.y, p.z};
    a[axis] = -kSegmentReach;
    b[axis] = kSegmentReach;
    const double nv[3] = {n.x, n.y, n.z};
    const double v0[3] = {v[0].x, v[0].y, v[0].z};
    double da = 0, db = 0;
    for (int k = 0; k < 3; k++) {
        da += (a[k] - v0[k]) * nv[k];
        db += (b[k] - v0[k]) * nv[k];
    }
    // Demands ends strictly on opposite sides. A parallel face or an end on the plane is no hit,
    // and da - db below cannot be zero.
    if (!((da > 0 && db < 0) || (da < 0 && db > 0))) return false;
    // The signed distances give the fraction along the segment: da = 3 and db = -1 give 0.75.
    const double t = da / (da - db);
    double hit[3];
    for (int k = 0; k < 3; k++) hit[k] = a[k] + (b[k] - a[k]) * t;
    // At each edge the cross product of the offset from its start and the edge itself must point
    // along the normal, within the tolerance. That holds for vertices running clockwise as seen
    // from the side the normal points to.
    for (int e = 0; e < 3; e++) {
        const Vector3 vi = v[e], vj = v[(e + 1) % 3];
        const double pv[3] = {hit[0] - vi.x, hit[1] - vi.y, hit[2] - vi.z};
        const double ed[3] = {double(vj.x) - vi.x, double(vj.y) - vi.y, double(vj.z) - vi.z};
        const double cx = pv[1] * ed[2] - pv[2] * ed[1];
        const double cy = pv[2] * ed[0] - pv[0] * ed[2];
        const double cz = pv[0] * ed[1] - pv[1] * ed[0];
        if (cx * nv[0] + cy * nv[1] + cz * nv[2] < kEdgeTolerance) return false;
    }
    int s = nv[axis] < 0 ? 1 : -1;
    if (flip) s = -s;
    *coordinate = float(hit[axis]);
    *sign = s;
    mesh->hitFace = face;
    mesh->hitPoint = Vector3{float(hit[0]), float(hit[1]), float(hit[2])};
    mesh->hitNormal = n;
    return true;
}

// One axis that encloses the point is enough; the others are tried only when it does not. The hit
// list is reused between axes.
bool isPointInsideMesh(MeshObject* mesh, float x, float y, float z, bool flip)
{
    if (!mesh || mesh->faceCount <= 0 || !mesh->faces || !mesh->vertices) return false;
    std::vector<AxisHit> hits;
    const Vector3 p{x, y, z};
    for (int axis = 0; axis < 3; axis++)
        if (insideAlongAxis(mesh, p, axis, flip, hits)) return true;
    return false;
}

// Run this after objects move and before the inside tests, which read world coordinates and do not
// recompute them.
void refreshSceneWorldVertices(SceneContext* s)
{
    if (!s) return;
    for (int n = 0; n < s->worldCount && n < kSceneWorldObjects; n++)
        if (MeshObject* o = s->worldObjects[n]) computeObjectWorldVertices(o);
    for (int n = 0; n < s->addedCount && n < kSceneAddedObjects; n++)
        if (MeshObject* o = s->addedObjects[n]) computeObjectWorldVertices(o);
}

// An index of -1 asks for any world object and stops at the first that contains the point. Objects
// of kind 0 are tested with the hit signs swapped, which suits normals that point inwards.
bool pointInsideWorldObject(SceneContext* s, Vector3 p, int n)
{
    if (!s) return false;
    if (n == -1) {
        for (int k = 0; k < s->worldCount && k < kSceneWorldObjects; k++)
            if (pointInsideWorldObject(s, p, k)) return true;
        return false;
    }
    MeshObject* o = sceneWorldObject(s, n);
    return o && isPointInsideMesh(o, p.x, p.y, p.z, o->kind == 0);
}

bool pointInsideAddedObject(SceneContext* s, Vector3 p, int n)
{
    if (!s) return false;
    if (n == -1) {
        for (int k = 0; k < s->addedCount && k < kSceneAddedObjects; k++)
            if (pointInsideAddedObject(s, p, k)) return true;
        return false;
    }
    MeshObject* o = sceneAddedObject(s, n);
    return o && isPointInsideMesh(o, p.x, p.y, p.z, false);
}

bool pointInsideSceneObjects(SceneContext* s, Vector3 p)
{
    // Every object is tested, as the scene's own routine does.
    bool inside = false;
    if (!s) return false;
    // The call stands left of || so that it runs even when inside is already true; each later mesh
    // then still gets its hit fields updated.
    for (int k = 0; k < s->worldCount && k < kSceneWorldObjects; k++)
        inside = pointInsideWorldObject(s, p, k) || inside;
    for (int k = 0; k < s->addedCount && k < kSceneAddedObjects; k++)
        inside = pointInsideAddedObject(s, p, k) || inside;
    return inside;
}

// Blends four neighbouring pixels of one channel, with coordinates repeating every 1. Width 4 and
// x = 1.125 give u = 0.5: column 0 blended halfway with column 1.
int sampleImageBilinear(const uint8_t* pixels, int width, int height, int stride, int channel, float x, float y)
{
    if (!pixels || width <= 0 || height <= 0 || stride <= 0 || channel < 0 || channel >= stride) return 0;
    const float u = float(width) * wrapUnit(x), v = float(height) * wrapUnit(y);
    // Infinite or NaN coordinates end here, as converting them to int below would be undefined.
    if (!std::isfinite(u) || !std::isfinite(v)) return 0;
    // The fmod folds the upper end back: wrapUnit(0) is 1, so u equals the width and must become
    // column 0.
    const int i = int(std::fmod(std::trunc(u), float(width))), j = int(std::fmod(std::trunc(v), float(height)));
    const int ci = std::clamp(i, 0, width - 1), cj = std::clamp(j, 0, height - 1);
    const float fu = u - std::trunc(u), fv = v - std::trunc(v);
    // Neighbours stop at the border instead of wrapping, so the last column and row blend with
    // themselves.
    const int ni = ci + 1 < width ? ci + 1 : ci, nj = cj + 1 < height ? cj + 1 : cj;
    auto c = [&](int col, int row) {
        return float(pixels[(size_t(row) * size_t(width) + size_t(col)) * size_t(stride) + size_t(channel)]);
    };
    // Each step drops its fraction, so the order of blending affects the result: 10 and 21 halfway
    // give 15, not 15.5, before the rows are blended.
    const float r0 = std::trunc((c(ni, cj) - c(ci, cj)) * fu + c(ci, cj));
    const float r1 = std::trunc((c(ni, nj) - c(ci, nj)) * fu + c(ci, nj));
    return int(std::trunc((r1 - r0) * fv + r0));
}

// Reads a cube stored as width square slices one below the other, blending the bilinear samples of
// two slices. In a 4 by 16 image, z = 0.375 gives w = 1.5, halfway between slices 1 and 2.
int sampleImageTrilinear(const uint8_t* pixels, int width, int height, int channel, float x, float y, float z)
{
    if (!pixels || width <= 0 || channel < 0 || channel > 3) return 0;
    // Any image that is not such a stack gives 255. The product is taken in 64 bits so that a
    // large width cannot overflow.
    if (int64_t(height) != int64_t(width) * width) return 255;
    const float w = float(width) * wrapUnit(z);
    if (!std::isfinite(w)) return 0;
    const int s = std::clamp(int(std::fmod(std::trunc(w), float(width))), 0, width - 1);
    // The last slice has no successor and blends with itself; z does not wrap here.
    const int s1 = s + 1 < width ? s + 1 : s;
    const float fw = w - std::trunc(w);
    const size_t slice = size_t(width) * size_t(width) * 4;
    const float b0 = float(sampleImageBilinear(pixels + slice * size_t(s), width, width, 4, channel, x, y));
    const float b1 = float(sampleImageBilinear(pixels + slice * size_t(s1), width, width, 4, channel, x, y));
    return int(std::trunc((b1 - b0) * fw + b0));
}

float formulaExp(ScriptVariable* p) { return std::exp(p[0].floatValue); }
float formulaLog(ScriptVariable* p) { return std::log(p[0].floatValue); }
float formulaFract(ScriptVariable* p) { return wrapUnit(p[0].floatValue); }
// Cuts towards zero, so -1.5 gives -1.
float formulaFloor(ScriptVariable* p) { return std::trunc(p[0].floatValue); }
// Halves go away from zero: -2.5 gives -3.
float formulaRound(ScriptVariable* p) { return std::round(p[0].floatValue); }
// Works through the logarithm, so a negative base gives NaN even for a whole exponent.
float formulaPow(ScriptVariable* p) { return std::exp(p[1].floatValue * std::log(p[0].floatValue)); }
float formulaInv(ScriptVariable* p) { return 1.0f / p[0].floatValue; }
float formulaAbs(ScriptVariable* p) { return p[0].floatValue > 0.0f ? p[0].floatValue : -p[0].floatValue; }
float formulaTanh(ScriptVariable* p) { return std::tanh(p[0].floatValue); }
float formulaSinh(ScriptVariable* p) { return std::sinh(p[0].floatValue); }
float formulaCosh(ScriptVariable* p) { return std::cosh(p[0].floatValue); }

float formulaFact(ScriptVariable* p)
{
    // The product stops growing once it is infinite, so a huge argument
    // ends after a few dozen factors.
    const double n = truncd(p[0].floatValue);
    float product = 1.0f;
    for (double i = 2; i < n && std::isfinite(product); i++) product *= float(i);
    return product;
}

int32_t formulaRand(ScriptVariable* p)
{
    const int32_t n = p[0].intValue;
    // A range of zero or less gives 0 without drawing, which avoids dividing by zero and leaves
    // the random sequence where it was.
    return n <= 0 ? 0 : crtRand() % n;
}

float formulaSup(ScriptVariable* p) { return p[0].floatValue > p[1].floatValue ? 1.0f : 0.0f; }
float formulaInf(ScriptVariable* p) { return p[0].floatValue < p[1].floatValue ? 1.0f : 0.0f; }
// Only an upper limit: the smaller of the two values, with no lower bound.
float formulaSat(ScriptVariable* p) { return std::min(p[0].floatValue, p[1].floatValue); }

// Both bounds are exclusive, so a value equal to either gives 0.
float formulaInterval(ScriptVariable* p)
{
    const float f = p[0].floatValue;
    return p[1].floatValue < f && f < p[2].floatValue ? 1.0f : 0.0f;
}

// Rises from 0 to 1 and falls back over each unit, mirrored around zero: 0.25 and 0.75 both give
// 0.5, and so does -0.25.
float formulaTriangular(ScriptVariable* p)
{
    const float f = p[0].floatValue;
    const float x = f > 0.0f ? f - std::trunc(f) : std::trunc(f) - f;
    return x < 0.5f ? 2.0f * x : 1.0f - (x - 0.5f) * 2.0f;
}

float formulaSquare(ScriptVariable* p)
{
    const float f = p[0].floatValue;
    if (f > 0.0f) return f - std::trunc(f) < 0.5f ? 1.0f : 0.0f;
    // Measures back from zero so that the wave keeps its phase: -0.75 gives 1 as 0.25 does, and
    // -0.25 gives 0 as 0.75 does.
    return std::trunc(f) - f >= 0.5f ? 1.0f : 0.0f;
}

float formulaDirac(ScriptVariable* p)
{
    const float f = p[0].floatValue, offset = p[1].floatValue, len = p[2].floatValue;
    // A pulse len wide centred on offset, ends excluded: offset 2 and len 1 give 1 for 1.6 and 0
    // for 1.5.
    return len / 2.0f > std::fabs(f - offset) ? 1.0f : 0.0f;
}

float formulaMod(ScriptVariable* p)
{
    const float f = p[0].floatValue, m = p[1].floatValue;
    // The quotient is cut towards zero, so the result takes the sign of f: -7 and 3 give -7 + 6 =
    // -1.
    return f - std::trunc(std::trunc(f / m) * m);
}

// The upper bound is applied last and wins when the bounds are swapped: limits 5 and 1 give 1.
float formulaClamp(ScriptVariable* p) { return std::min(p[2].floatValue, std::max(p[1].floatValue, p[0].floatValue)); }

float formulaScene(ScriptVariable* p) { return pointInsideSceneObjects(scene(), cellPoint(p)) ? 1.0f : 0.0f; }
// Cells 0 to 2 hold the point as floats and cell 3 the object index as an integer, where -1 means
// any object; formulaAdded uses the same layout.
float formulaWorld(ScriptVariable* p)
{
    return pointInsideWorldObject(scene(), cellPoint(p), p[3].intValue) ? 1.0f : 0.0f;
}
float formulaAdded(ScriptVariable* p)
{
    return pointInsideAddedObject(scene(), cellPoint(p), p[3].intValue) ? 1.0f : 0.0f;
}

// Packs without masking, so each part must lie in 0 to 255 or it spills into the next: 1, 2, 3
// give 65536 + 512 + 3 = 66051.
int32_t formulaRgb(ScriptVariable* p) { return p[2].intValue + p[1].intValue * 256 + p[0].intValue * 65536; }

int32_t formulaSetAlpha(ScriptVariable* p)
{
    if (formulaAlphaTarget) *formulaAlphaTarget = p[0].intValue;
    return 0;
}

int32_t formulaTextureR(ScriptVariable* p) { return sampleFormulaImage(formulaTextureImage, 4, 0, p); }
int32_t formulaTextureG(ScriptVariable* p) { return sampleFormulaImage(formulaTextureImage, 4, 1, p); }
int32_t formulaTextureB(ScriptVariable* p) { return sampleFormulaImage(formulaTextureImage, 4, 2, p); }
int32_t formulaTextureA(ScriptVariable* p) { return sampleFormulaImage(formulaTextureImage, 4, 3, p); }
int32_t formulaBump(ScriptVariable* p) { return sampleFormulaImage(formulaBumpImage, 4, 0, p); }
// The slot entries take the slot number as an integer in cell 0 and the coordinates after it; an
// unusable slot gives 0.
int32_t formulaTextureRnt(ScriptVariable* p) { return sampleSlot(kTextureTableColour, p, 0); }
int32_t formulaTextureGnt(ScriptVariable* p) { return sampleSlot(kTextureTableColour, p, 1); }
int32_t formulaTextureBnt(ScriptVariable* p) { return sampleSlot(kTextureTableColour, p, 2); }
int32_t formulaTextureAnt(ScriptVariable* p) { return sampleSlot(kTextureTableColour, p, 3); }
int32_t formulaBumpnt(ScriptVariable* p) { return sampleSlot(kTextureTableBump, p, 0); }
int32_t formulaTexture3DR(ScriptVariable* p) { return sampleVolumeSlot(p, 0); }
int32_t formulaTexture3DG(ScriptVariable* p) { return sampleVolumeSlot(p, 1); }
int32_t formulaTexture3DB(ScriptVariable* p) { return sampleVolumeSlot(p, 2); }
int32_t formulaTexture3DA(ScriptVariable* p) { return sampleVolumeSlot(p, 3); }
