// Editing natives of the selected object: selecting a world or added object,
// then writing its vertices (positions, key positions, bone weights and
// indices, texture coordinates), faces (indices, tags, reference bytes,
// texture numbers), name, status and position; the preparation that follows
// the edits; the writers into the vertex buffer that VBlock or VIlock
// locked; and the quarter grid with which scripts lift points over a box.
//
// Every editing native returns -1 while nothing is selected, and every
// vertex, face, key and bone number is checked against the selected
// object's arrays: a bad number gives -1 with nothing changed.
#include <cstdint>
#include <cstring>
#include <string>

#include "mesh/face_topology.h"
#include "mesh/mesh_object.h"
#include "mesh/object_edits.h"
#include "mesh/vertex_normals.h"
#include "natives/locked_buffer.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/collision_queries.h"
#include "render/device/vertex_buffer.h"
#include "scene/selected_object.h"

using namespace objectnatives;

// Natives with which scripts edit a mesh, in two groups that differ by target. The first works on
// the selected object: a script selects one, changes its vertices, faces or placement, then calls
// the preparation natives. The second writes into the buffer held in lockedVertexBuffer, state
// shared with the code that locks it, and does nothing while no buffer is locked. Arguments arrive
// as script cells, p[0] being the first, and a vector takes a single cell that is read through a
// helper. The table at the end ties each script signature to its function.
LockedVertexBuffer lockedVertexBuffer;

// A buffer pointer counts only while the locked flag is set, so a pointer left over from an
// earlier lock is not handed out. The writers below fetch it again on each call and keep no copy.
VertexBuffer* lockedBufferForWriting() { return lockedVertexBuffer.locked ? lockedVertexBuffer.buffer : nullptr; }

namespace {

// Null while nothing is selected, so callers test the result or pass it to a check that refuses
// null before they touch the object.
MeshObject* selected() { return selectedObject; }

// ---- selection ----

int32_t selectObject(ScriptVariable* p) { return selectAddedObject(currentScene, p[0].intValue) ? 0 : -1; }
// True from the selection becomes 0 and false becomes -1. The setters below follow the same
// convention, so a script compares with 0 or -1 and does not test for truth.
int32_t selectWorldObject(ScriptVariable* p) { return selectWorldObjectSlot(currentScene, p[0].intValue) ? 0 : -1; }

// ---- name, status, placement ----

int32_t setName(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (o == nullptr) return -1;
    // The text behind a cell is looked up through the function now running. The local string keeps
    // the characters alive until setObjectNameText returns.
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    setObjectNameText(o, name.c_str());
    return 0;
}

// The signature declares no parameter: the value stored is that of a cell
// no call fills, 0.
int32_t setStatus(ScriptVariable*)
{
    MeshObject* o = selected();
    if (o == nullptr) return -1;
    // addFixedObject reads this field: with 0 a world object goes into the fixed geometry as a
    // plain copy, with another value as an inverted one.
    o->drawFlags = 0;
    return 0;
}

int32_t setCoo(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (o == nullptr) return -1;
    // Three float parameters fill three cells, p[0] to p[2], unlike the natives that take a vector
    // in one cell.
    o->position = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t setRot(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (o == nullptr) return -1;
    o->rotation = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

// Position and rotation back to zero, every tag, flag and selection mark of
// the faces and vertices cleared, the object to be rebuilt.
int32_t defaultObject(ScriptVariable*)
{
    MeshObject* o = selected();
    if (o == nullptr) return -1;
    o->position = {0.0f, 0.0f, 0.0f};
    o->rotation = {0.0f, 0.0f, 0.0f};
    // An object without arrays has no tags to clear, but its placement is still reset and the call
    // still succeeds.
    if (hasArrays(o)) clearMeshTags(o);
    o->modified = 1;
    return 0;
}

// ---- vertices ----

int32_t setVertice(ScriptVariable* p)
{
    Vector3 v;
    // The vector is read before the object is touched, so an unreadable one changes nothing. The
    // vertex number is left to setObjectVertex, whose false becomes -1.
    if (selected() == nullptr || !readVector(p, 1, &v)) return -1;
    return setObjectVertex(selected(), p[0].intValue, v) ? 0 : -1;
}

int32_t setVertexKey(ScriptVariable* p)
{
    Vector3 v;
    // The vector sits in cell 2 here, because the vertex number and the key number take cells 0
    // and 1.
    if (selected() == nullptr || !readVector(p, 2, &v)) return -1;
    return setObjectVertexKey(selected(), p[0].intValue, p[1].intValue, v) ? 0 : -1;
}

int32_t setWeight(ScriptVariable* p)
{
    if (selected() == nullptr) return -1;
    return setObjectVertexWeight(selected(), p[0].intValue, p[1].intValue, p[2].floatValue) ? 0 : -1;
}

int32_t getIndex(ScriptVariable* p)
{
    if (selected() == nullptr) return -1;
    // The bone index is itself the result, so it is passed through and not turned into 0 or -1 as
    // in setIndex.
    return getObjectBoneIndex(selected(), p[0].intValue, p[1].intValue);
}

int32_t setIndex(ScriptVariable* p)
{
    if (selected() == nullptr) return -1;
    return setObjectBoneIndex(selected(), p[0].intValue, p[1].intValue, p[2].intValue) ? 0 : -1;
}

int32_t getMap(ScriptVariable* p)
{
    MeshObject* o = selected();
    // No null test comes first, so isVertexOf must also refuse a null object: the vertex access
    // below depends on it. The same holds for the isFaceOf calls further down.
    if (!isVertexOf(o, p[0].intValue)) return -1;
    // The script passes a whole vector, so three floats are asked for, but only the first two are
    // written: the third keeps its value.
    float* m = cellFloats(p, 1, 3);
    if (m == nullptr) return -1;
    m[0] = o->vertices[p[0].intValue].uv.x;
    m[1] = o->vertices[p[0].intValue].uv.y;
    return 0;
}

// u and v into the float variables named _x and _y; both must exist.
int32_t getVertexMap(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isVertexOf(o, p[0].intValue)) return -1;
    ScriptFunction* f = nativeRunningFunction();
    const std::string xName = nativeCellText(f, &p[1]);
    const std::string yName = nativeCellText(f, &p[2]);
    ScriptVariable* x = xName.empty() ? nullptr : nativeFindVariable(f, xName.c_str());
    ScriptVariable* y = yName.empty() ? nullptr : nativeFindVariable(f, yName.c_str());
    // Both targets are found and checked before either is written, so a missing name or a variable
    // that is not a float leaves both unchanged.
    if (x == nullptr || y == nullptr || x->type != kVarFloat || y->type != kVarFloat) return -1;
    x->floatValue = o->vertices[p[0].intValue].uv.x;
    y->floatValue = o->vertices[p[0].intValue].uv.y;
    return 0;
}

int32_t setVerticeMap(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isVertexOf(o, p[0].intValue)) return -1;
    // The coordinates are stored as given, with no clamping: values outside 0 to 1 are kept.
    o->vertices[p[0].intValue].uv = {p[1].floatValue, p[2].floatValue};
    return 0;
}

// ---- faces ----

int32_t setFace(ScriptVariable* p)
{
    if (selected() == nullptr) return -1;
    return setObjectFaceIndices(selected(), p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue) ? 0 : -1;
}

int32_t setFaceRef(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    // Only the low byte is kept: 300 is stored as 44, and -1 as 255.
    o->faces[p[0].intValue].ref = static_cast<unsigned char>(p[1].intValue & 0xFF);
    return 0;
}

int32_t getRef(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    return o->faces[p[0].intValue].ref;
}

int32_t setFaceTag(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    o->faces[p[0].intValue].tag = p[1].intValue;
    return 0;
}

int32_t resetTag(ScriptVariable*)
{
    if (selected() == nullptr) return -1;
    clearObjectFaceTags(selected());
    return 0;
}

// The template argument picks the texture field at compile time, so one body serves both
// getFaceTexture and getFaceTexture2.
template <bool Second>
int32_t getFaceTextureOf(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    const MeshFace& f = o->faces[p[0].intValue];
    return Second ? f.texture2 : f.texture;
}

template <bool Second>
int32_t setFaceTextureOf(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    // Taken by reference so that the assignment below reaches the object's own face. The number is
    // cut to 16 bits: 32767 is the largest that survives, and 40000 becomes -25536.
    MeshFace& f = o->faces[p[0].intValue];
    (Second ? f.texture2 : f.texture) = static_cast<int16_t>(p[1].intValue);
    return 0;
}

// Works on an added object given by its number, not on the selection, so it can run with nothing
// selected and leaves the selection as it is.
int32_t setAddedEnvTexture(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr || !hasArrays(o)) return -1;
    // Every face gets the same second texture, cut to 16 bits as in setFaceTextureOf. An object
    // with no faces passes through the loop unchanged and still gives 0.
    for (int f = 0; f < o->faceCount; f++) o->faces[f].texture2 = static_cast<int16_t>(p[1].intValue);
    return 0;
}

// Vertex i (0 to 2) of face n.
template <int I>
int32_t getFaceV(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    return o->faces[p[0].intValue].v[I];
}

int32_t getNormalFace(ScriptVariable* p)
{
    MeshObject* o = selected();
    if (!isFaceOf(o, p[0].intValue)) return -1;
    // Copies the normal stored in the face; nothing is recalculated here. A vector cell that
    // cannot be written gives -1.
    return writeVector(p, 1, o->faces[p[0].intValue].normal) ? 0 : -1;
}

// ---- preparation ----

int32_t prepareObject(ScriptVariable*)
{
    MeshObject* o = selected();
    if (o == nullptr || !hasArrays(o)) return -1;
    // Runs on the object as the edits left it, so a script calls it after its last face or vertex
    // change.
    return prepareObjectFaces(o) ? 0 : -1;
}

int32_t calculateNormals(ScriptVariable*)
{
    MeshObject* o = selected();
    if (o == nullptr || !hasArrays(o)) return -1;
    computeVertexNormalsShared(o, -1);
    return 0;
}

int32_t backupObject(ScriptVariable*)
{
    if (selected() == nullptr) return -1;
    storeWorkPositions(selected());
    return 0;
}

int32_t retrieveObject(ScriptVariable*)
{
    MeshObject* o = selected();
    if (o == nullptr || !hasArrays(o)) return -1;
    // Counterpart of backupObject, which has to run earlier on the same object for there to be
    // positions to put back.
    restoreWorkPositions(o);
    return 0;
}

// ---- the locked vertex buffer ----

bool isBufferVertex(const VertexBuffer* b, int n) { return n >= 0 && n < b->vertexCount; }

// Position or normal of buffer vertex nv.
template <void (*Write)(VertexBuffer*, int, const float*)>
int32_t setLockedVector(ScriptVariable* p)
{
    VertexBuffer* b = lockedBufferForWriting();
    // Without a lock the call returns 0 before it looks at its arguments, so even a bad vertex
    // number is no error then. With a lock, a bad number gives -1.
    if (b == nullptr) return 0;
    const float* v = cellFloats(p, 1, 3);
    if (v == nullptr || !isBufferVertex(b, p[0].intValue)) return -1;
    // Write is a template argument, so setVertex and setNormal share these checks and differ only
    // in the function that stores the three floats.
    Write(b, p[0].intValue, v);
    return 0;
}

int32_t setTexCoo(ScriptVariable* p)
{
    VertexBuffer* b = lockedBufferForWriting();
    if (b == nullptr) return 0;
    if (!isBufferVertex(b, p[0].intValue)) return -1;
    // The two cells are gathered into an array because copyVertexTexCoord takes a pointer to
    // consecutive floats.
    const float uv[2] = {p[1].floatValue, p[2].floatValue};
    copyVertexTexCoord(b, p[0].intValue, uv);
    return 0;
}

int32_t setIndices(ScriptVariable* p)
{
    VertexBuffer* b = lockedBufferForWriting();
    if (b == nullptr) return 0;
    const int nf = p[0].intValue;
    // Three indices make a face, so a buffer with 36 indices accepts faces 0 to 11. The division
    // rounds down, which leaves out an incomplete last face.
    if (nf < 0 || nf >= b->indexCount / 3) return -1;
    // All three vertex numbers, in cells 1 to 3, are checked before the write, so a bad third one
    // cannot leave a face half changed.
    for (int i = 1; i <= 3; i++)
        if (!isBufferVertex(b, p[i].intValue)) return -1;
    setFaceIndices(b, nf, p[1].intValue, p[2].intValue, p[3].intValue);
    return 0;
}

// ---- the quarter grid ----

int32_t setQuarterRaw(ScriptVariable* p)
{
    // Cell 0 holds the row number, so the four heights start at cell 1.
    const float row[4] = {p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue};
    setQuarterRow(p[0].intValue, row);
    return 0;
}

// The sixteen floats of global variable number qs, row 0 first; a global
// that holds fewer changes nothing (-1).
int32_t setQuartersRaw(ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    // The argument is the number of a global variable, not its value, so the sixteen floats are
    // fetched from that variable's storage.
    ScriptVariable* g = nativeGlobalVariable(f, p[0].intValue);
    if (g == nullptr) return -1;
    int64_t bytes = 0;
    const uint8_t* data = nativeVariableStorage(f, g, &bytes);
    // Sixteen floats of 4 bytes need 64 bytes. The size is tested before the copy, so a shorter
    // global is never read past its end.
    if (data == nullptr || bytes < static_cast<int64_t>(16 * sizeof(float))) return -1;
    float heights[16];
    // Copied as bytes, so the storage need not be aligned for floats.
    std::memcpy(heights, data, sizeof heights);
    setQuarterRows(heights);
    return 0;
}

int32_t vertexQuarter(ScriptVariable* p)
{
    Vector3 dec, mini, bound;
    float* pos = cellFloats(p, 0, 3);
    // The cells follow the signature: bound is the fifth parameter and so is read from cell 4. All
    // the vectors are read before pos is written, so a failure leaves the point as it was.
    if (pos == nullptr || !readVector(p, 1, &dec) || !readVector(p, 2, &mini) || !readVector(p, 4, &bound)) return -1;
    // pos is both input and output. Its old value is passed as a temporary vector, so writing the
    // result over it cannot disturb the calculation.
    storeVector(pos, displaceByQuarterGrid({pos[0], pos[1], pos[2]}, dec, mini, bound));
    return 0;
}

// clang-format off
const NativeBody kObjectEditingBodies[] = {
    {"int selectObject(int wo)", selectObject, nullptr, nullptr},
    {"int selectWorldObject(int wo)", selectWorldObject, nullptr, nullptr},
    {"int setName(char *s)", setName, nullptr, nullptr},
    {"int setStatus()", setStatus, nullptr, nullptr},
    {"int setCoo(float x,float y,float z)", setCoo, nullptr, nullptr},
    {"int setRot(float x,float y,float z)", setRot, nullptr, nullptr},
    {"int default()", defaultObject, nullptr, nullptr},
    {"int setVertice(int n,vector v)", setVertice, nullptr, nullptr},
    {"int setVertexKey(int n,int k,vector v)", setVertexKey, nullptr, nullptr},
    {"int setWeight(int nv,int i,float value)", setWeight, nullptr, nullptr},
    {"int getIndex(int nv,int i)", getIndex, nullptr, nullptr},
    {"int setIndex(int nv,int i,int value)", setIndex, nullptr, nullptr},
    {"int getMap(int n,vector m)", getMap, nullptr, nullptr},
    {"int getVertexMap(int n,char* _x,char* _y)", getVertexMap, nullptr, nullptr},
    {"int setVerticeMap(int n,float u,float v)", setVerticeMap, nullptr, nullptr},
    {"int setFace(int n,int i0,int i1,int i2)", setFace, nullptr, nullptr},
    {"int setFaceRef(int n,int ref)", setFaceRef, nullptr, nullptr},
    {"int getRef(int n)", getRef, nullptr, nullptr},
    {"int setFaceTag(int n,int tag)", setFaceTag, nullptr, nullptr},
    {"int resetTag()", resetTag, nullptr, nullptr},
    {"int getFaceTexture(int n)", getFaceTextureOf<false>, nullptr, nullptr},
    {"int getFaceTexture2(int n)", getFaceTextureOf<true>, nullptr, nullptr},
    {"int setFaceTexture(int n,int nt)", setFaceTextureOf<false>, nullptr, nullptr},
    {"int setFaceTexture2(int n,int nt)", setFaceTextureOf<true>, nullptr, nullptr},
    {"int setAddedEnvTexture(int add,int nt)", setAddedEnvTexture, nullptr, nullptr},
    {"int getFaceV0(int n)", getFaceV<0>, nullptr, nullptr},
    {"int getFaceV1(int n)", getFaceV<1>, nullptr, nullptr},
    {"int getFaceV2(int n)", getFaceV<2>, nullptr, nullptr},
    {"int getNormalFace(int n,vector v)", getNormalFace, nullptr, nullptr},
    {"int prepareObject()", prepareObject, nullptr, nullptr},
    {"int calculateNormals()", calculateNormals, nullptr, nullptr},
    {"int backupObject()", backupObject, nullptr, nullptr},
    {"int retrieveObject()", retrieveObject, nullptr, nullptr},
    {"int setVertex(int nv,vector v)", setLockedVector<setVertexPosition>, nullptr, nullptr},
    {"int setNormal(int nv,vector n)", setLockedVector<setVertexNormal>, nullptr, nullptr},
    {"int setTexCoo(int nv,float x,float y)", setTexCoo, nullptr, nullptr},
    {"int setIndices(int nf,int v0,int v1,int v2)", setIndices, nullptr, nullptr},
    {"int setQuarterRaw(int raw,float y0,float y1,float y2,float y3)", setQuarterRaw, nullptr, nullptr},
    {"int setQuartersRaw(int qs)", setQuartersRaw, nullptr, nullptr},
    {"int vertexQuarter(vector pos,vector dec,vector mini,vector maxi,vector bound)", vertexQuarter, nullptr, nullptr},
};
// clang-format on

}  // namespace

// The count comes from the array's size, so a new row in the table needs no other change here. A
// row's signature fixes which cell holds which argument: change the parameters and the cell
// numbers in the function together.
const NativeFamily objectEditingNativeFamily = {"natives/object_editing.cpp", kObjectEditingBodies,
                                                (int)(sizeof(kObjectEditingBodies) / sizeof(kObjectEditingBodies[0]))};
