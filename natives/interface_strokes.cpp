// Script-made interface elements, thick 2D strokes and discs, and 3D text
// meshes: the interface routine (both records), the drawLineStrength
// family, drawCircleSolid, setFont3DText, gen3DText and gen3DTextToAdded.
// The bodies read their cells and call the ui routines that do the work;
// gen3DTextToAdded also enters the text into the current scene.
#include <cmath>
#include <string>

#include "engine/secondary_scenes.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "natives/acting_context.h"
#include "natives/draw_callbacks.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/stroke_lines.h"
#include "render/device/adjacency_buffers.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_vertex_buffers.h"
#include "ui/interface_elements.h"
#include "ui/text3d.h"
#include "ui/triangle_batch.h"

namespace {

constexpr uint32_t kText3DBufferFlags = 8454285;
// The 3D text as an added object: the exterior class without a shadow
// buffer (the class word a package would store), and its mark.
constexpr int32_t kText3DAddedClass = 10;
constexpr int32_t kText3DAddedMark = 1;

std::string cellText(ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

// ---- interface ----

int32_t interfaceNative(ScriptVariable* p)
{
    advanceInterfaceBlink();
    const int command = p[2].intValue;
    if (command == kInterfaceDraw) {
        drawInterfaceElements(nativesDevice());
        return -1;
    }
    // Scripts bind to the four-argument record (the first of the name); a
    // cell without text reads as "".
    ScriptFunction* running = nativeRunningFunction();
    const bool hasText = p[3].text != nullptr;
    const std::string s = hasText ? nativeCellText(running, &p[3]) : std::string();
    std::string out;
    const int result = interfaceCommand(p[0].intValue, p[1].intValue, command, s.c_str(), scriptDirectory,
                                        command == kInterfaceGetText ? &out : nullptr);
    if (command == kInterfaceGetText && hasText && interfaceItem(interfaceElementAt(p[0].intValue), p[1].intValue))
        nativeWriteCellText(running, &p[3], out.c_str());
    flushQuads(nativesDevice());
    return result;
}

// ---- strokes ----

// While a secondary surface is the target, y counts from its bottom and the
// flipped rows turn the triangles' winding round.
struct StrokeTarget {
    RenderDevice* d = nativesDevice();
    bool secondary = d->currentTargetIndex != -1;  // the rule the 2D projection and the quads follow
    float height = float(getRenderTargetHeight(d));
    StrokeTarget()
    {
        if (secondary) setRenderState(d, kCullState, kFrontCounterClockwise);
    }
    ~StrokeTarget()
    {
        if (secondary) setRenderState(d, kCullState, kFrontClockwise);
    }
    float y(float v) const { return secondary ? height - v : v; }
};

// The round-capped line with half-width cell w1 at the start and w2 at the
// end; the colour follows the last of them.
int32_t roundLine(ScriptVariable* p, int w1, int w2)
{
    const int c = w2 + 1;
    drawScriptThickLine(p[0].floatValue, p[1].floatValue, p[2].floatValue, p[3].floatValue, p[w1].floatValue,
                        p[w2].floatValue, p[c].floatValue, p[c + 1].floatValue, p[c + 2].floatValue,
                        p[c + 3].floatValue);
    return 0;
}

int32_t drawLineStrength(ScriptVariable* p) { return roundLine(p, 4, 4); }
int32_t drawLineStrengthTwo(ScriptVariable* p) { return roundLine(p, 4, 5); }

int32_t texturedLine(ScriptVariable* p, bool batch, bool acrossU)
{
    const float x1 = p[0].floatValue, y1 = p[1].floatValue, x2 = p[2].floatValue, y2 = p[3].floatValue;
    const float R = p[4].floatValue, r = p[5].floatValue, g = p[6].floatValue, b = p[7].floatValue, a = p[8].floatValue;
    if (batch) drawBatchTexturedLine(nativesDevice(), x1, y1, x2, y2, R, acrossU, r, g, b, a);
    else if (acrossU) drawTexturedThickLineCW(nativesDevice(), x1, y1, x2, y2, R, r, g, b, a);
    else drawTexturedThickLine(nativesDevice(), x1, y1, x2, y2, R, r, g, b, a);
    return 0;
}

int32_t drawLineStrengthTexture(ScriptVariable* p) { return texturedLine(p, true, false); }
int32_t drawLineStrengthTextureCW(ScriptVariable* p) { return texturedLine(p, true, true); }
int32_t drawLineStrengthTextureR(ScriptVariable* p) { return texturedLine(p, false, false); }
int32_t drawLineStrengthTextureRCW(ScriptVariable* p) { return texturedLine(p, false, true); }

int32_t drawCircleSolid(ScriptVariable* p)
{
    StrokeTarget t;  // as the lines: a disc on a secondary surface is neither mirrored nor culled
    drawSolidCircle2D(t.d, p[0].floatValue, t.y(p[1].floatValue), p[2].floatValue, p[3].floatValue, p[4].floatValue,
                      p[5].floatValue, p[6].floatValue);
    return 0;
}

// ---- 3D text ----

int32_t setFont3DText(ScriptVariable* p)
{
    const std::string name = cellText(p, 0);
    const PackageFileSet* files = currentScene ? &currentScene->packageFiles : nullptr;
    return selectFont3D(nativesDevice(), name.c_str(), files);
}

// The generator's settings from the cells, the text built, and a scaled,
// centred copy with texture nt and second texture env on every face; null
// without a face or with a scale that is not a number.
MeshObject* scaledTextCopy(ScriptVariable* p)
{
    const float scale = p[8].floatValue;
    if (!text3DGenerator.face || !std::isfinite(scale)) return nullptr;
    const int nt = p[1].intValue, env = p[2].intValue;
    setText3DParamValue(0, 0, nt);
    setText3DParam(9, p[3].intValue == 1 ? 1 : 0);
    setText3DParam(7, p[4].intValue);
    setText3DParam(6, p[5].intValue);
    setText3DParam(10, p[6].intValue);
    setText3DParam(11, p[7].intValue);
    const std::string text = cellText(p, 0);
    MeshObject* mesh = generate3DText(text.c_str());
    if (!mesh) return nullptr;
    MeshObject* copy = MeshObject_duplicate(mesh);
    if (!copy) return nullptr;
    resetFaceTags(copy);
    centerObjectOnBounds(copy);
    for (int i = 0; i < copy->vertexCount; i++) {
        Vector3& v = copy->vertices[i].pos;
        v = Vector3{v.x * scale, v.y * scale, v.z * scale};
    }
    for (int f = 0; f < copy->faceCount; f++) {
        copy->faces[f].texture = int16_t(nt);
        copy->faces[f].texture2 = int16_t(env);
    }
    return copy;
}

// The text's shadow-volume buffer, built as an added object's: the edge
// adjacency of the mesh turned inside out.
VertexBuffer* text3DShadowBuffer(MeshObject* mesh)
{
    auto* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->device = nativesDevice();
    inverseObjectOrientation(mesh);
    fillVertexBufferWithAdjacency(buffer, mesh, kMaskAddedShadow);
    inverseObjectOrientation(mesh);
    return buffer;
}

// The last text's buffers: its draw buffer (code -777) and its shadow
// buffer with its face count (codes -778 and -779).
void releaseText3DBuffers()
{
    deleteVertexBuffer(text3DVertexBuffer);
    text3DVertexBuffer = nullptr;
    deleteVertexBuffer(draw3DTextEdgesBuffer);
    draw3DTextEdgesBuffer = nullptr;
    draw3DTextEdgesFaces = 0;
}

int32_t gen3DText(ScriptVariable* p)
{
    releaseText3DBuffers();
    MeshObject* copy = scaledTextCopy(p);
    if (!copy) return 0;
    if (copy->vertexCount > 0) {
        text3DVertexBuffer = buildVertexBufferFromMeshNoLightmap(nativesDevice(), copy, kText3DBufferFlags);
        draw3DTextEdgesBuffer = text3DShadowBuffer(copy);
        draw3DTextEdgesFaces = copy->faceCount;
    }
    deleteMeshObject(copy);
    return 0;
}

int32_t gen3DTextToAdded(ScriptVariable* p)
{
    SceneContext* scene = currentScene;
    if (!scene || !text3DGenerator.face || !std::isfinite(p[8].floatValue)) return -1;
    releaseText3DGlyphs();  // fresh glyphs with this call's settings
    MeshObject* copy = scaledTextCopy(p);
    if (!copy) return -1;
    const int n = appendSceneAddedObject(scene, copy);
    if (n < 0) {
        deleteMeshObject(copy);
        return -1;
    }
    copy->markFlag = kText3DAddedMark;
    copy->drawFlags = kText3DAddedClass;
    scene->addedVisible[n] = 1;
    scene->addedAnimated[n] = 0;
    scene->package.addedTags[n] = uint8_t(p[1].intValue & 0xFF);  // the prop tag: the low byte of nt
    copy->modified = 1;
    // With the scene's object precalculation on, the object gets its draw
    // buffers now (which chooses its second textures the scene's way).
    if (scene->objectPrecalcSwitch) buildAddedVertexBuffers(scene, n, 0);
    const bool secondary = scene != &mainScene;
    if (secondary) applySceneLights(scene);
    recalculateAllObjects(scene);
    if (secondary) restoreDeviceLights();
    return n;
}

const NativeBody kInterfaceStrokesBodies[] = {
    {"int interface(int n,int value,int do,char * s)", interfaceNative, nullptr, nullptr},
    {"int drawLineStrength(float x1,float y1,float x2,float y2,float R,float r,float g,float b,float a)",
     drawLineStrength, nullptr, nullptr},
    {"int drawLineStrengthTwo(float x1,float y1,float x2,float y2,float R,float R2,float r,float g,float b,float a)",
     drawLineStrengthTwo, nullptr, nullptr},
    {"int drawLineStrengthTexture(float x1,float y1,float x2,float y2,float R,float r,float g,float b,float a)",
     drawLineStrengthTexture, nullptr, nullptr},
    {"int drawLineStrengthTextureCW(float x1,float y1,float x2,float y2,float R,float r,float g,float b,float a)",
     drawLineStrengthTextureCW, nullptr, nullptr},
    {"int drawLineStrengthTextureR(float x1,float y1,float x2,float y2,float R,float r,float g,float b,float a)",
     drawLineStrengthTextureR, nullptr, nullptr},
    {"int drawLineStrengthTextureRCW(float x1,float y1,float x2,float y2,float R,float r,float g,float b,float a)",
     drawLineStrengthTextureRCW, nullptr, nullptr},
    {"int drawCircleSolid(float x,float y,float R,float r,float g,float b,float a)", drawCircleSolid, nullptr, nullptr},
    {"int setFont3DText(char * namefont)", setFont3DText, nullptr, nullptr},
    {"int gen3DText(char * _str,int nt,int env,int border,int frontlen,int bonderlen,int strength,int details,float "
     "scale)",
     gen3DText, nullptr, nullptr},
    {"int gen3DTextToAdded(char * _str,int nt,int env,int border,int frontlen,int bonderlen,int strength,int "
     "details,float scale)",
     gen3DTextToAdded, nullptr, nullptr},
};

}  // namespace

const NativeFamily interfaceStrokesNativeFamily = {
    "natives/interface_strokes.cpp", kInterfaceStrokesBodies,
    (int)(sizeof(kInterfaceStrokesBodies) / sizeof(kInterfaceStrokesBodies[0]))};

void drawScriptThickLine(float x1, float y1, float x2, float y2, float w1, float w2, float r, float g, float b, float a)
{
    StrokeTarget t;
    drawThickLine2D(t.d, x1, t.y(y1), x2, t.y(y2), w1, w2, r, g, b, a);
}
