// The effect-drawing natives: transparent bubbles, smoke strips and shock-
// wave rings with built-in effects and meshes of their own, ribbons along a
// script's points, and a wireframe of the voxel object. The effects are
// compiled and the meshes built at first use and kept for the process.
#include "natives/effect_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"

// The bubble: the sphere scaled by Scale and placed by WORLD; its normal
// turned by MATLIGHT (a view from the origin towards the bubble) picks the
// environment texel, lit by the light from behind it; tinted by Color, at
// least Ambient, with Color's alpha.
const char* const kBubbleEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Env;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX MATLIGHT;
    VECTOR Scale;
    VECTOR Light;
    PSVECTOR Color;
    PSVECTOR Ambient;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos;
        p.xyz = iPos.xyz * Scale.xyz;
        p.w = 1.0;
        p = p *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = iNorm *3 MATLIGHT;
        n.w = 0.0;
        n = normalize(n);
        d.x = dot(n.xyz,Light.xyz);
        d.x = 0.0 - d.x;
        d.x = max(d.x,0.0);
        c = d.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        m = iNorm *3 MATLIGHT;
        m.w = 0.0;
        m = normalize(m);
        u.x = 0.5 - m.x * 0.5;
        u.y = 0.5 + m.y * 0.5;
        oTexture0.xy = u.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        c.xyz = t.xyz + Diffuse.xyz;
        c.xyz = c.xyz * Color.xyz;
        c.xyz = max(c.xyz,Ambient.xyz);
        c.w = Color.w;
        Out = c;
[RENDER_STATE]
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
    TEXTURE[0] Env
    ZBuffer True
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    TextureCoordinate[0] TexCoo0
[END]
)FX";

// The smoke strip: x and y scaled by Scale.y, x waved by 0.6 Scale.x
// sin(Scale.z + y); v moved by 0.07 Scale.z; alpha Color.a x the texel's
// length x (1 - v), faded towards the strip's end.
const char* const kSmokeEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Scale;
    PSVECTOR Color;
    PSVECTOR Ambient;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos;
        p.x = iPos.x * Scale.y;
        p.y = iPos.y * Scale.y;
        p.w = 1.0;
        a.x = Scale.z + p.y;
        a.x = sin(a.x);
        k.x = Scale.x * 0.6;
        p.x = p.x + k.x * a.x;
        p = p *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c.x = 1.0;
        c.y = 1.0;
        c.z = 1.0;
        c.w = 1.0 - iTexture0.y;
        oDiffuse = c;
    [MAPPING0]
        u.x = iTexture0.x;
        u.y = iTexture0.y + Scale.z * 0.07;
        oTexture0.xy = u.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        c.xyz = t.xyz * Color.xyz;
        c.xyz = max(c.xyz,Ambient.xyz);
        l.x = norm(t.xyz);
        c.w = Color.w * l.x;
        c.w = c.w * Diffuse.w;
        Out = c;
[RENDER_STATE]
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
    TEXTURE[0] Tex
    ZBuffer True
    ZBufferWrite False
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    TextureCoordinate[0] TexCoo0
[END]
)FX";

// The shock-wave ring: x and z scaled by Scale.xz x (1 + v) Scale.y, so the
// outer rim spreads by Scale.y; alpha Color.a x the texel's length.
const char* const kShockWaveEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Scale;
    PSVECTOR Color;
    PSVECTOR Ambient;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        s.x = 1.0 + iTexture0.y;
        s.x = s.x * Scale.y;
        p = iPos;
        p.x = iPos.x * Scale.x;
        p.z = iPos.z * Scale.z;
        p.x = p.x * s.x;
        p.z = p.z * s.x;
        p.w = 1.0;
        p = p *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        c.xyz = t.xyz * Color.xyz;
        c.xyz = max(c.xyz,Ambient.xyz);
        l.x = norm(t.xyz);
        c.w = Color.w * l.x;
        Out = c;
[RENDER_STATE]
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
    TEXTURE[0] Tex
    ZBuffer True
    ZBufferWrite False
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    TextureCoordinate[0] TexCoo0
[END]
)FX";

// The ribbon: the texel times the vertex colour, texels of alpha 0x0F or
// less cut.
const char* const kRibbonEffectText = R"FX([VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        Out = t * Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
)FX";

namespace {

// The returned VertexBuffer is the carrier of a compiled effect; the geometry drawn with it comes
// from a second buffer. `texture` must be the name the effect's text gives its TEXTURE, as
// drawEffect and drawRibbon later set the texture by that same name.
VertexBuffer* makeEffect(const char* text, const char* texture)
{
    auto* vb = new VertexBuffer;
    VertexBuffer_construct(vb);
    fillVertexBufferUnitCube(vb);
    // The result is null on success, otherwise a message this function has to free. A failure is
    // only reported: the buffer is still returned, so callers get a non-null pointer either way.
    char* message = compileEffect(vb, text);
    if (message) std::fprintf(stderr, "effect: %s\n", message);
    std::free(message);  // a failed compile leaves an effect without programs
    // Clearing comes first; the other way round it would drop the association made on the next
    // line.
    clearEffectAssociations(vb);
    setEffectAssociation(vb, texture, 1);
    return vb;
}

// A buffer of the mesh (normals computed, face pointers refreshed); the
// mesh is freed.
VertexBuffer* bufferOfMesh(MeshObject* o, uint32_t flags)
{
    // setFace stores corner indices only, so the vertex pointers of the faces are brought up to
    // date before anything walks the faces.
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    // A mesh without vertices or faces gives null. The callers keep that null in their statics for
    // the rest of the process, and drawEffect then returns without drawing.
    VertexBuffer* vb = o->vertexCount > 0 && o->faceCount > 0
                           ? buildVertexBufferFromMeshNoLightmap(nativesDevice(), o, flags)
                           : nullptr;
    // The mesh is freed on both paths, so a caller must not touch `o` afterwards.
    deleteMeshObject(o);
    return vb;
}

// Writes one corner; `w` is the v texture coordinate, and the colour is set to all ones. The index
// is not checked, so MeshObject_allocate must have made room for it.
void setCorner(MeshObject* o, int v, float x, float y, float z, float u, float w)
{
    o->vertices[v].pos = {x, y, z};
    o->vertices[v].uv = {u, w};
    for (float& c : o->vertices[v].colour) c = 1.0f;
}
// Copies the corners' texture coordinates into the face, so setCorner must have run for a, b and c
// first; a corner changed later would leave the face with the old coordinates.
void setFace(MeshObject* o, int f, int a, int b, int c)
{
    MeshFace& face = o->faces[f];
    face.v[0] = a;
    face.v[1] = b;
    face.v[2] = c;
    for (int k = 0; k < 3; k++) face.cornerUV[k] = o->vertices[face.v[k]].uv;
}

}  // namespace

// The static is initialised once, at the first call, and each later call returns the same pointer.
// drawEffect relies on that when it compares its effect with this one. A failed compile is kept
// too and not tried again.
VertexBuffer* bubbleEffect()
{
    static VertexBuffer* e = makeEffect(kBubbleEffectText, "Env");
    return e;
}
VertexBuffer* smokeEffect()
{
    static VertexBuffer* e = makeEffect(kSmokeEffectText, "Tex");
    return e;
}
VertexBuffer* shockWaveEffect()
{
    static VertexBuffer* e = makeEffect(kShockWaveEffectText, "Tex");
    return e;
}
VertexBuffer* ribbonEffect()
{
    static VertexBuffer* e = makeEffect(kRibbonEffectText, "Tex");
    return e;
}

VertexBuffer* bubbleMeshBuffer()
{
    static VertexBuffer* vb = [] {
        MeshObject* o = newMeshObject();
        buildSphereMesh(o, 1.0f, 16);
        // The orientation is inverted before bufferOfMesh computes the normals, so the normals
        // come from the inverted faces. The effect lights and maps the bubble by these normals, so
        // swapping the steps would change its look.
        inverseObjectOrientation(o);
        return bufferOfMesh(o, kBubbleMeshFormat);
    }();
    return vb;
}

VertexBuffer* smokeStripBuffer()
{
    static VertexBuffer* vb = [] {
        MeshObject* o = newMeshObject();
        // 16 quads with 4 corners and 2 triangles each: 64 vertices and 32 faces. Neighbouring
        // quads do not share corners.
        MeshObject_allocate(o, 64, 32);
        for (int k = 0; k < 16; k++) {
            // The strip runs from y = -1 up to y = 0 while v runs from 0 to 1. For k = 0 the quad
            // spans y -1 to -0.9375, for k = 15 it spans -0.0625 to 0. The effect's alpha factor 1
            // - v is therefore full at y = -1 and zero at y = 0.
            const float y0 = k / 16.0f - 1.0f, y1 = (k + 1) / 16.0f - 1.0f;
            const float v0 = k / 16.0f, v1 = (k + 1) / 16.0f;
            setCorner(o, 4 * k, -0.13f, y0, 0, 0, v0);
            setCorner(o, 4 * k + 1, 0.13f, y0, 0, 1, v0);
            setCorner(o, 4 * k + 2, 0.13f, y1, 0, 1, v1);
            setCorner(o, 4 * k + 3, -0.13f, y1, 0, 0, v1);
            // Both triangles use the diagonal from corner 4k to corner 4k + 2 and run the same way
            // round, so the whole strip has one winding.
            setFace(o, 2 * k, 4 * k, 4 * k + 1, 4 * k + 2);
            setFace(o, 2 * k + 1, 4 * k, 4 * k + 2, 4 * k + 3);
        }
        return bufferOfMesh(o, kBubbleMeshFormat);
    }();
    return vb;
}

VertexBuffer* shockWaveRingBuffer()
{
    static VertexBuffer* vb = [] {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 64, 32);
        const float turn = 6.2831855f;
        for (int k = 0; k < 16; k++) {
            // Each of the 16 quads covers a sixteenth of the turn. Quads keep their own corners,
            // which matters where the ring closes: the last quad ends at u = 1 on the spot where
            // the first begins at u = 0, and one shared vertex could not hold both.
            const float a = turn * k / 16.0f, b = turn * (k + 1) / 16.0f;
            const float u0 = k / 16.0f, u1 = (k + 1) / 16.0f;
            // The inner rim has radius 1 and v = 0, the outer rim radius 2 and v = 1. The effect
            // multiplies by (1 + v) x Scale.y, so with Scale (1, 3, 1) the inner rim is drawn at
            // radius 3 and the outer one at 2 x 2 x 3 = 12.
            setCorner(o, 4 * k, std::cos(a), 0, std::sin(a), u0, 0);
            setCorner(o, 4 * k + 1, 2 * std::cos(a), 0, 2 * std::sin(a), u0, 1);
            setCorner(o, 4 * k + 2, 2 * std::cos(b), 0, 2 * std::sin(b), u1, 1);
            setCorner(o, 4 * k + 3, std::cos(b), 0, std::sin(b), u1, 0);
            // Taken in this order, the corners of both triangles turn the same way; by the
            // right-hand rule they point to +y. Changing only one of the two lines would give the
            // halves of a quad opposite windings.
            setFace(o, 2 * k, 4 * k, 4 * k + 2, 4 * k + 1);
            setFace(o, 2 * k + 1, 4 * k, 4 * k + 3, 4 * k + 2);
        }
        return bufferOfMesh(o, kBubbleMeshFormat);
    }();
    return vb;
}

// Only the indices are written here, once, for the longest ribbon. The vertices are left to
// drawRibbon, which fills them at each call and limits the draw to the segments in use.
VertexBuffer* ribbonBuffer()
{
    static VertexBuffer* vb = [] {
        auto* b = new VertexBuffer;
        VertexBuffer_construct(b);
        b->flags = kRibbonFormat;
        // 64 points make 63 segments of 4 triangles, which is 756 indices and fits into the 768
        // allocated. Raising kRibbonPoints means raising kRibbonIndices with it, at 12 per
        // segment.
        allocateVertexBufferNoKeys(b, kRibbonVertices, kRibbonIndices);
        // Four triangles per segment, two in each winding, so the ribbon
        // shows from both sides.
        for (int k = 0, t = 0; k < kRibbonPoints - 1; k++) {
            // Point k owns vertices 2k and 2k + 1, one on each side of the ribbon, so a segment
            // joins i and i + 1 to i + 2 and i + 3. The last segment, k = 62, uses vertices 124 to
            // 127.
            const int i = 2 * k;
            setFaceIndices(b, t++, i, i + 2, i + 3);
            setFaceIndices(b, t++, i, i + 3, i + 1);
            setFaceIndices(b, t++, i, i + 3, i + 2);
            setFaceIndices(b, t++, i, i + 1, i + 3);
        }
        unlockIndexBuffer(b);
        return b;
    }();
    return vb;
}

namespace {

using objectnatives::readVector;

Vector3 cameraEyeOf() { return (currentScene ? currentScene : &mainScene)->cameraEye; }

// The constants and states every effect draw shares, then the draw of the
// mesh buffer with the effect.
void drawEffect(VertexBuffer* effect, VertexBuffer* mesh, const Matrix4& world, const Vector3& scale,
                const Vector3& amb, const Vector3& color, float alpha, int nt)
{
    // A null mesh is what bufferOfMesh gives for an empty one.
    if (!effect || !mesh) return;
    RenderDevice* d = nativesDevice();
    // setEffectWorld below is passed no matrix, so the world matrix has to be on the device before
    // it is called.
    setDeviceWorldMatrix(d, &world);
    setEffectViewProj(effect, "VIEWPROJ");
    setEffectWorld(effect, "WORLD");
    // Color's fourth component carries the alpha the shaders read as Color.w. They read only xyz
    // of Ambient, so its fourth component has no effect.
    setEffectVectorXYZW(effect, "Color", color.x, color.y, color.z, alpha);
    setEffectVectorXYZW(effect, "Ambient", amb.x, amb.y, amb.z, 0.0f);
    setEffectVectorXYZ(effect, "Scale", scale.x, scale.y, scale.z);
    // The bubble's text names its texture Env and the other two name theirs Tex. Another effect
    // drawn through here must use Tex or get a case of its own.
    setEffectTexture(effect, effect == bubbleEffect() ? "Env" : "Tex", secondaryToTextureNumber(nt));
    setRenderState(d, kCullState, kFrontClockwise);  // clockwise front faces
    setRenderState(d, kPolygonOffsetState, 0);       // no polygon offset
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, mesh);
    drawCurrentVertexBuffer(d);
    // The effect is taken off the device again so that later draws are not made with it.
    setDrawEffect(d, nullptr);
}

// `third` is the argument whose meaning depends on the native: a rotation in degrees for
// fxDrawChocWave, a light vector for the others, which read it but do not use it.
struct EffectArgs {
    Vector3 pos, scale, third, amb, color;
    float alpha = 0;
    int nt = 0;
};

// The seven arguments; the scale a float (bubble) or a vector.
bool readArgs(ScriptVariable* p, bool floatScale, EffectArgs* a)
{
    // Every vector must be readable, including a `third` the native ignores; otherwise the native
    // returns 0 and draws nothing.
    if (!readVector(p, 0, &a->pos) || !readVector(p, 2, &a->third) || !readVector(p, 3, &a->amb) ||
        !readVector(p, 4, &a->color))
        return false;
    // A single float is spread over the three axes, so 2 becomes (2, 2, 2) and both bubble natives
    // share the rest of the path.
    if (floatScale) a->scale = {p[1].floatValue, p[1].floatValue, p[1].floatValue};
    else if (!readVector(p, 1, &a->scale)) return false;
    a->alpha = p[5].floatValue;
    a->nt = p[6].intValue;
    return true;
}

int32_t drawBubble(ScriptVariable* p, bool floatScale)
{
    EffectArgs a;
    if (!readArgs(p, floatScale, &a)) return 0;
    VertexBuffer* effect = bubbleEffect();
    if (!effect) return 0;
    Matrix4 world;
    mat4Identity(&world);
    // The world matrix holds the position only. The effect applies Scale to the vertices before
    // WORLD, so the bubble grows about its own centre.
    mat4AddTranslation(&world, a.pos.x, a.pos.y, a.pos.z);
    // The light matrix looks from the origin along pos - eye; veclight is
    // not used.
    const Vector3 eye = cameraEyeOf();
    const Vector3 origin = {0, 0, 0};
    const Vector3 dir = {a.pos.x - eye.x, a.pos.y - eye.y, a.pos.z - eye.z};
    Matrix4 light;
    mat4ViewFromDirection(&light, &origin, &dir, 0.0f);
    // MATLIGHT is set here and not in drawEffect because only the bubble's effect declares it.
    setEffectMatrix(effect, "MATLIGHT", &light);
    drawEffect(effect, bubbleMeshBuffer(), world, a.scale, a.amb, a.color, a.alpha, a.nt);
    return 0;
}

int32_t fxDrawBubble(ScriptVariable* p) { return drawBubble(p, true); }
int32_t fxDrawBubbleXYZ(ScriptVariable* p) { return drawBubble(p, false); }

// Scale is not a plain size here: y sizes the strip, x sets the sway and z shifts both the wave
// and the texture. With Scale (0.5, 2, 0) the strip is 2 long and 0.52 wide and sways by up to
// 0.3. The strip moves only if the script changes z between calls.
int32_t fxDrawSmoky(ScriptVariable* p)
{
    EffectArgs a;
    if (!readArgs(p, false, &a)) return 0;
    Matrix4 world;
    mat4Identity(&world);
    // The strip is built along y; the quarter turn about z lays it along x before it is oriented
    // by the direction from the eye.
    mat4MulEulersDegrees(&world, 0, 0, 90);
    const Vector3 eye = cameraEyeOf();
    const Vector3 dir = {a.pos.x - eye.x, a.pos.y - eye.y, a.pos.z - eye.z};
    // This call takes the position as well as the direction, so no separate translation follows as
    // it does in the other natives.
    mat4MulOrientZ(&world, &a.pos, &dir);
    drawEffect(smokeEffect(), smokeStripBuffer(), world, a.scale, a.amb, a.color, a.alpha, a.nt);
    return 0;
}

int32_t fxDrawChocWave(ScriptVariable* p)
{
    EffectArgs a;
    if (!readArgs(p, false, &a)) return 0;
    Matrix4 world;
    mat4Identity(&world);
    mat4MulEulersDegreesVec(&world, &a.third);
    // The translation is added after the rotation, so the ring turns about its own centre and not
    // about the world's origin.
    mat4AddTranslation(&world, a.pos.x, a.pos.y, a.pos.z);
    drawEffect(shockWaveEffect(), shockWaveRingBuffer(), world, a.scale, a.amb, a.color, a.alpha, a.nt);
    return 0;
}

// ---- ribbons ----

// The elements of a script array variable: `stride` bytes each, at most
// `count` of them inside its storage.
struct ArrayView {
    const uint8_t* data = nullptr;
    int64_t count = 0;
    int32_t stride = 0;
    // Float k of element i. Nothing is checked here: i must be below `count`, and 4k + 4 must not
    // exceed `stride`. The copy through memcpy lets the element lie at any alignment.
    float at(int64_t i, int k) const
    {
        float f;
        std::memcpy(&f, data + i * stride + 4 * k, sizeof f);
        return f;
    }
};

// A vector array (elements of at least three floats) or a float array.
bool arrayNamed(ScriptFunction* f, ScriptVariable* cell, bool vectors, ArrayView* out)
{
    // The cell holds the name of a variable, not the array itself. False means the name is empty
    // or unknown, which drawRibbon answers with -1. A variable that exists but is unsuitable gives
    // true with a count of 0, and then nothing is drawn.
    const std::string name = nativeCellText(f, cell);
    ScriptVariable* v = name.empty() ? nullptr : nativeFindVariable(f, name.c_str());
    if (!v) return false;
    int64_t bytes = 0;
    const uint8_t* data = nativeVariableStorage(f, v, &bytes);
    // The stride is the size of the whole structure, so an array of larger structures works too,
    // provided each begins with the three floats.
    const int32_t size = vectors ? nativeStructSize(f, v) : 4;
    out->data = data;
    out->stride = size;
    // The size test also keeps the division below from dividing by zero.
    if (!data || size < (vectors ? 12 : 4) || (!vectors && v->type != kVarFloatArray)) return true;  // no elements
    // The smaller of the declared count and what the storage holds: 10 declared elements of 12
    // bytes in 100 bytes of storage give 8.
    out->count = std::min<int64_t>(nativeElementCount(f, v), bytes / size);
    return true;
}

Vector3 elementVector(const ArrayView& a, int i) { return {a.at(i, 0), a.at(i, 1), a.at(i, 2)}; }

// A zero vector comes back unchanged instead of being divided by zero, as happens for two equal
// neighbouring points.
Vector3 normalised(Vector3 v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len > 0 ? Vector3{v.x / len, v.y / len, v.z / len} : v;
}
Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

int32_t drawRibbon(ScriptVariable* p, bool withScales)
{
    ScriptFunction* f = nativeRunningFunction();
    ArrayView pos, norms, scales;
    if (!arrayNamed(f, &p[0], true, &pos) || !arrayNamed(f, &p[1], true, &norms)) return -1;
    if (withScales && !arrayNamed(f, &p[2], false, &scales)) return -1;
    // With scales, the extra name in cell 2 pushes the later arguments on by one: nb is cell 2
    // without scales and cell 3 with them.
    const int o = withScales ? 1 : 0;  // the arguments after the names
    Vector3 coo, scl, rot;
    if (!readVector(p, 3 + o, &coo) || !readVector(p, 4 + o, &scl) || !readVector(p, 5 + o, &rot)) return 0;
    const float size = p[6 + o].floatValue;
    const int nt = p[7 + o].intValue;
    // A negative count becomes 0, and more than 64 points are cut to what the shared buffer holds.
    int64_t nb = std::clamp<int64_t>(p[2 + o].intValue, 0, kRibbonPoints);
    // The shortest array decides, which keeps the unchecked reads of ArrayView inside their
    // storage.
    nb = std::min({nb, pos.count, norms.count});
    if (withScales) nb = std::min(nb, scales.count);
    VertexBuffer* vb = ribbonBuffer();
    VertexBuffer* effect = ribbonEffect();
    if (!vb || !effect || nb <= 0) return 0;
    const float* colour = quadDrawState.quadColour;
    // One buffer serves all ribbons, so each call overwrites the vertices of the one before and
    // draws at once.
    lockVertexBuffer(vb);
    Vector3 row = {0, 0, 0};  // the frame's first row, kept for the last point
    for (int i = 0; i < nb; i++) {
        const Vector3 pi = elementVector(pos, i);
        // A point's direction is taken towards the next point. The last one has none, so it reuses
        // the row of the point before it.
        if (i < nb - 1) {
            const Vector3 n = elementVector(norms, i);
            const Vector3 t = normalised(objectnatives::vecSub(elementVector(pos, i + 1), pi));
            const Vector3 s = cross(n, t);
            // These are the x components of the side, normal and direction vectors, not the side
            // vector itself. With n = (0, 1, 0) and t = (0, 0, 1), s is (1, 0, 0) and the row is
            // (1, 0, 0), so the ribbon widens along x.
            row = {s.x, n.x, t.x};
        }
        // `size` is the offset to each side, so with a row of length 1 a size of 0.5 gives a
        // ribbon 1 wide.
        const float half = size * (withScales ? scales.at(i, 0) : 1.0f);
        setVertexPositionXYZ(vb, 2 * i, pi.x - half * row.x, pi.y - half * row.y, pi.z - half * row.z);
        setVertexPositionXYZ(vb, 2 * i + 1, pi.x + half * row.x, pi.y + half * row.y, pi.z + half * row.z);
        // v is i / nb, so four points get 0, 0.25, 0.5 and 0.75.
        setVertexTexCoord(vb, 2 * i, 0, float(i) / float(nb));
        setVertexTexCoord(vb, 2 * i + 1, 1, float(i) / float(nb));
        setVertexColor(vb, 2 * i, colour[0], colour[1], colour[2], colour[3]);
        setVertexColor(vb, 2 * i + 1, colour[0], colour[1], colour[2], colour[3]);
    }
    unlockVertexBuffer(vb);
    vb->drawVertexCount = int32_t(2 * nb);
    // The indices were laid down segment by segment, so a prefix of them is a complete shorter
    // ribbon. Three points give 6 vertices and 2 segments x 12 = 24 indices.
    vb->drawIndexCount = int32_t(12 * (nb - 1));
    if (vb->drawIndexCount <= 0) return 0;  // one point: no segment to draw
    RenderDevice* d = nativesDevice();
    Matrix4 world;
    mat4Identity(&world);
    mat4MulEulersDegreesVec(&world, &rot);
    mat4MulScaleVec(&world, &scl);
    mat4AddTranslation(&world, coo.x, coo.y, coo.z);
    setDeviceWorldMatrix(d, &world);
    setEffectTexture(effect, "Tex", secondaryToTextureNumber(nt));
    setEffectWorld(effect, "WORLD");
    setEffectViewProj(effect, "VIEWPROJ");
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, nullptr);
    return 0;
}

int32_t ribbonDraw(ScriptVariable* p) { return drawRibbon(p, false); }
int32_t ribbonScaleDraw(ScriptVariable* p) { return drawRibbon(p, true); }

// ---- the voxel object's wireframe ----

int32_t drawStuffsObjects(ScriptVariable*)
{
    const SceneContext* s = currentScene ? currentScene : &mainScene;
    const MeshObject* o = s->voxelObject;
    if (!o || !o->faces || !o->vertices || o->faceCount <= 0) return 0;
    RenderDevice* d = nativesDevice();
    const Matrix4& v = d->matrices[kViewMatrix];
    // The sum is the z of the point in view space, from the third column of the view matrix with
    // m[14] as its offset; above 0 the point is in front of the eye.
    auto inFront = [&](const Vector3& a) { return a.x * v.m[2] + a.y * v.m[6] + a.z * v.m[10] + v.m[14] > 0; };
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        // A face with a corner index that is not a vertex of the object is passed over before the
        // index is used.
        if (!objectnatives::isVertexOf(o, face.v[0]) || !objectnatives::isVertexOf(o, face.v[1]) ||
            !objectnatives::isVertexOf(o, face.v[2]))
            continue;
        const Vector3& a = o->vertices[face.v[0]].pos;
        const Vector3& b = o->vertices[face.v[1]].pos;
        const Vector3& c = o->vertices[face.v[2]].pos;
        // A face is dropped only when all three corners are behind the eye; one that is partly in
        // front still has all its edges added.
        if (!inFront(a) && !inFront(b) && !inFront(c)) continue;
        // One corner at a height of 1000 or more is enough to leave the whole face out.
        if (a.y >= 1000.0f || b.y >= 1000.0f || c.y >= 1000.0f) continue;
        // Edges are added per face, so an edge shared by two drawn faces is added twice.
        addLine3D(d, a, b, 1, 1, 1);
        addLine3D(d, b, c, 1, 1, 1);
        addLine3D(d, c, a, 1, 1, 1);
    }
    return 0;
}

// Each row ties a script signature to its body. The bodies read their cells by position, so a
// parameter moved in the text must be moved in readArgs or drawRibbon as well.
const NativeBody kEffectDrawingBodies[] = {
    {"int fxDrawBubble(vector pos,float scale,vector veclight,vector amb,vector color,float alpha,int nt)",
     fxDrawBubble, nullptr, nullptr},
    {"int fxDrawBubbleXYZ(vector pos,vector scale,vector veclight,vector amb,vector color,float alpha,int nt)",
     fxDrawBubbleXYZ, nullptr, nullptr},
    {"int fxDrawSmoky(vector pos,vector scale,vector veclight,vector amb,vector color,float alpha,int nt)", fxDrawSmoky,
     nullptr, nullptr},
    {"int fxDrawChocWave(vector pos,vector scale,vector rot,vector amb,vector color,float alpha,int nt)",
     fxDrawChocWave, nullptr, nullptr},
    {"int ribbonDraw(char * pos,char * norms,int nb,vector coo,vector scl,vector rot,float size,int nt)", ribbonDraw,
     nullptr, nullptr},
    {"int ribbonScaleDraw(char * pos,char * norms,char *scales,int nb,vector coo,vector scl,vector rot,float size,int "
     "nt)",
     ribbonScaleDraw, nullptr, nullptr},
    {"int drawStuffsObjects()", drawStuffsObjects, nullptr, nullptr},
};

}  // namespace

// The count is worked out from the table's size, so a new row needs no change here.
const NativeFamily effectDrawingNativeFamily = {"natives/effect_drawing.cpp", kEffectDrawingBodies,
                                                (int)(sizeof(kEffectDrawingBodies) / sizeof(kEffectDrawingBodies[0]))};
