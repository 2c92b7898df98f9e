// The selectors of the 3D text buffers for the draw callbacks: the vertex
// buffer gen3DText left (code -777), and its shadow buffer with all its
// indices (-778) or its faces only (-779). Nothing is checked: the draw
// finds a missing buffer and draws nothing.
#include "natives/draw_callbacks.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

int32_t drawAddedSet3DText(ScriptVariable*)
{
    selectDrawObject(kDraw3DText, DrawKind::None, kDrawCurrentScene);
    return 0;
}

int32_t drawAddedSet3DTextEdges(ScriptVariable* p)
{
    selectDrawObject(p[0].intValue == 0 ? kDraw3DTextEdges : kDraw3DTextEdgesFaces, DrawKind::None, kDrawCurrentScene);
    return 0;
}

const NativeBody kText3DBufferBodies[] = {
    {"int drawAddedSet3DText()", drawAddedSet3DText, nullptr, nullptr},
    {"int drawAddedSet3DTextEdges(int full)", drawAddedSet3DTextEdges, nullptr, nullptr},
};

}  // namespace

const NativeFamily text3DBufferNativeFamily = {"natives/text3d_buffers.cpp", kText3DBufferBodies,
                                               (int)(sizeof(kText3DBufferBodies) / sizeof(kText3DBufferBodies[0]))};
