// Model files: kind detection, the three simple readers, the chunk stream,
// the node, key, material and texture lists, and their release.
#include "mesh/model_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/block_stream.h"
#include "base/file_bytes.h"
#include "base/quaternion.h"
#include "mesh/face_topology.h"
#include "mesh/prop_body.h"
#include "mesh/vertex_normals.h"

namespace {

// Turns the bytes of a model into linked lists of nodes, materials and textures on a ModelLoader.
// loadModelMemory picks a reader by the leading bytes, and loadStaged runs it on a temporary
// loader whose lists join the caller's only on success, so a damaged file leaves the caller's
// loader as it was. The readers share cursors whose failure flag stays set, which lets them read a
// run of fields and test once. Chunks refer to nodes by id, and the first mention creates the
// node, but morph keys are kept only when the node's mesh has already been read. The loader owns
// its records until releaseModel.
constexpr uint64_t kModelMaxStream = uint64_t(1) << 30;  // joined chunk stream, bytes

// ---- Lists ------------------------------------------------------------------

template <typename T>
void listAppend(ModelList<T>* list, T* record)
{
    // The list takes the record over. The cursor may stay, since appending changes no earlier
    // record's index.
    record->next = nullptr;
    record->prev = list->tail;
    if (list->tail) {
        list->tail->next = record;
    } else {
        list->head = record;
    }
    list->tail = record;
    list->count++;
}

// Finds a record by position, clamped to the list: a negative index gives the first record, one
// past the end the last, and null comes back only from an empty list. The walk resumes from the
// last record found when that is not beyond the target. With the cursor at 4, index 6 takes two
// steps, while index 3 starts again from the head.
template <typename T>
T* listAt(ModelList<T>* list, int index)
{
    if (!list->head) {
        list->cursorIndex = -1;
        list->cursor = nullptr;
        return nullptr;
    }
    if (index < 0) index = 0;
    int at = 0;
    T* record = list->head;
    if (list->cursorIndex >= 0 && list->cursor && list->cursorIndex <= index) {
        at = list->cursorIndex;
        record = list->cursor;
    }
    while (at < index && record->next) {
        record = record->next;
        at++;
    }
    // The position reached is stored, not the one asked for: index 10 in a list of three stores 2,
    // so that cursor and index still agree.
    list->cursorIndex = at;
    list->cursor = record;
    return record;
}

// Frees a node with its mesh, buffers and keys but does not unlink it. The caller must also drop
// the list and the id map that point to it.
void deleteNode(ModelNode* node)
{
    deleteMeshObject(node->mesh);
    for (VertexBuffer*& buffer : node->buffers) {
        if (buffer && meshBufferHooks().deleteVertexBuffer) meshBufferHooks().deleteVertexBuffer(buffer);
        buffer = nullptr;
    }
    for (ModelKey* key = node->keyHead; key;) {
        ModelKey* next = key->next;
        delete key->rotation;
        delete key->position;
        delete key;
        key = next;
    }
    delete node;
}

// The node belongs to no list yet. Its parent id of -1 makes it a root for evaluateModel until a
// chunk names another parent.
ModelNode* newNode(int32_t id)
{
    auto* node = new ModelNode();
    node->hasName = false;
    node->flags = 0;
    node->parentId = -1;
    node->mesh = nullptr;
    node->buffers[0] = node->buffers[1] = nullptr;
    node->keyHead = node->keyTail = nullptr;
    node->keyListCount = 0;
    for (Matrix4& m : node->matrices) mat4Identity(&m);
    node->position = {0.0f, 0.0f, 0.0f};
    quatIdentity(&node->rotation);
    node->scale = {1.0f, 1.0f, 1.0f};
    node->pivotPosition = {0.0f, 0.0f, 0.0f};
    quatIdentity(&node->pivotRotation);
    node->pivotScale = {1.0f, 1.0f, 1.0f};
    node->framePair[0] = node->framePair[1] = 0;
    node->resolved = 0;
    node->keyParameter = 0;
    node->keyCount = 0;
    node->secondTexture = 0;
    node->id = id;
    node->next = node->prev = nullptr;
    return node;
}

// ---- Little-endian cursor over the simple kinds ------------------------------

struct ByteCursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool failed = false;

    // Tests for n more bytes without moving. Once it has failed it keeps failing, and the getters
    // then return 0. The position never passes the size, so the subtraction cannot wrap, as adding
    // a huge n to the position could.
    bool need(uint64_t n)
    {
        if (failed || n > size - pos) failed = true;
        return !failed;
    }
    uint32_t u32()
    {
        if (!need(4)) return 0;
        // Bytes are put together by shifts, so the result does not depend on the host's byte
        // order.
        uint32_t v = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                     uint32_t(data[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32()
    {
        uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    uint16_t u16()
    {
        if (!need(2)) return 0;
        uint16_t v = uint16_t(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    void skip(uint64_t n)
    {
        if (need(n)) pos += static_cast<size_t>(n);
    }
};

struct MeshDeleter {
    void operator()(MeshObject* object) const { deleteMeshObject(object); }
};
using MeshPtr = std::unique_ptr<MeshObject, MeshDeleter>;

// Makes a mesh with white, opaque vertex colours, since none of the readers here takes colours
// from its input. The caller must have checked the counts against the bytes left, or a damaged
// count would size the allocation.
MeshPtr newMesh(int vertices, int faces)
{
    MeshPtr mesh(newMeshObject());
    MeshObject_allocate(mesh.get(), vertices, faces);
    for (int i = 0; i < mesh->vertexCount; i++) {
        float* c = mesh->vertices[i].colour;
        c[0] = c[1] = c[2] = c[3] = 1.0f;
    }
    return mesh;
}

// Stores the corners unchecked; a reader must test them itself or call facesInRange before
// finishing the mesh.
void setModelFace(MeshObject* mesh, int f, int a, int b, int c)
{
    MeshFace& face = mesh->faces[f];
    setIntTriple(face.v, a, b, c);
    face.tag = 0;
    face.texture = 0;
    face.texture2 = 0;
    face.ref = 0;
    face.select = 0;
}

// Must pass before refreshFaceVertexPointers and the normals, which follow the corners to their
// vertices.
bool facesInRange(const MeshObject* mesh)
{
    for (int f = 0; f < mesh->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            if (mesh->faces[f].v[k] < 0 || mesh->faces[f].v[k] >= mesh->vertexCount) return false;
        }
    }
    return true;
}

// Longer names are cut to kMeshNameSize - 1 bytes, leaving room for the terminator.
void setName(MeshObject* mesh, const std::string& name)
{
    size_t n = std::min(name.size(), size_t(kMeshNameSize - 1));
    std::memcpy(mesh->name, name.data(), n);
    mesh->name[n] = 0;
}

// The node of a simple file: id 0, its mesh named as the node.
void finishSimpleMesh(ModelLoader* loader, MeshPtr mesh, const char* name)
{
    // The normals are computed from the faces, so the vertex pointers are refreshed first.
    refreshFaceVertexPointers(mesh.get());
    computeVertexNormals(mesh.get(), -1);
    setName(mesh.get(), name);
    ModelNode* node = findOrCreateModelNode(loader, 0);
    deleteMeshObject(node->mesh);
    node->name = name;
    node->hasName = true;
    // The node owns the mesh from here on, and deleteNode frees it.
    node->mesh = mesh.release();
    // Bits 2 and 4 are clear, so evaluateModel handles the node as plain and unskinned.
    node->flags = 1;
    node->framePair[0] = node->framePair[1] = 0;
    node->position = {0.0f, 0.0f, 0.0f};
    quatIdentity(&node->rotation);
    node->scale = {1.0f, 1.0f, 1.0f};
    node->pivotPosition = {0.0f, 0.0f, 0.0f};
    quatIdentity(&node->pivotRotation);
    node->pivotScale = {1.0f, 1.0f, 1.0f};
}

bool read3Dv10(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    ByteCursor in{bytes, length};
    in.skip(10);
    int32_t v = in.i32();
    int32_t f = in.i32();
    if (in.failed || v < 0 || f < 0) return false;
    // A vertex takes 20 bytes and a face 12. The whole size is tested before anything is
    // allocated, in 64 bits so that large counts cannot wrap: 8 vertices and 12 faces need 160 +
    // 144 = 304 bytes. Negative counts were refused above, because the casts would make them huge.
    if (!in.need(20ull * uint64_t(v) + 12ull * uint64_t(f))) return false;
    if (v == 0 && f > 0) return false;
    MeshPtr mesh = newMesh(v, f);
    for (int i = 0; i < v; i++) {
        MeshVertex& vertex = mesh->vertices[i];
        vertex.pos.x = in.f32();
        vertex.pos.y = in.f32();
        vertex.pos.z = in.f32();
        vertex.uv.x = in.f32();
        vertex.uv.y = in.f32();
    }
    for (int i = 0; i < f; i++) {
        int32_t a = in.i32(), b = in.i32(), c = in.i32();
        setModelFace(mesh.get(), i, a, b, c);
    }
    if (in.failed || !facesInRange(mesh.get())) return false;
    finishSimpleMesh(loader, std::move(mesh), "OBJECT");
    return true;
}

// Reads three signed 16-bit values in steps of 1/256 and negates y: the raw values 384, 256, 0
// give (1.5, -1, 0). Separate statements keep the reads in file order.
Vector3 fixedPosition(ByteCursor& in)
{
    float x = in.i16() / 256.0f;
    float y = -in.i16() / 256.0f;
    float z = in.i16() / 256.0f;
    return {x, y, z};
}

bool readBang(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    ByteCursor in{bytes, length};
    in.skip(4);
    int v = in.u16();
    int f = in.u16();
    // Vertex and face records are 16 bytes each, and the skips below fill out the parts that are
    // not used. This test also catches a header that ended early.
    if (!in.need(16ull * v + 16ull * f)) return false;
    if (v == 0 && f > 0) return false;
    MeshPtr mesh = newMesh(v, f);
    for (int i = 0; i < v; i++) {
        MeshVertex& vertex = mesh->vertices[i];
        vertex.pos = fixedPosition(in);
        in.skip(6);
        uint16_t word = in.u16();
        in.skip(2);
        // The low byte is u and the high byte v, each scaled to 0..1: the word 0x80FF gives u = 1
        // and v = 128/255, about 0.502.
        vertex.uv = {(word & 0xFF) / 255.0f, (word >> 8) / 255.0f};
    }
    for (int i = 0; i < f; i++) {
        in.skip(2);
        int a = in.u16(), b = in.u16(), c = in.u16();
        in.skip(8);
        setModelFace(mesh.get(), i, a, b, c);
    }
    if (in.failed || !facesInRange(mesh.get())) return false;
    // Whatever follows the faces is morph keys, one 16-byte record per vertex. With 10 vertices,
    // 350 bytes left make 2 keys and the last 30 bytes are ignored. An empty mesh has no keys,
    // which also avoids dividing by zero.
    uint64_t frames = v > 0 ? (length - in.pos) / (16ull * v) : 0;
    if (frames > uint64_t(kMeshMaxKeys)) return false;  // more morph keys than an object holds
    if (frames > 0) {
        MeshObject_allocateKeys(mesh.get(), static_cast<int>(frames));
        // The count is compared afterwards because the loops below write to the key arrays, which
        // must all exist.
        if (mesh->keyCount != static_cast<int>(frames)) return false;
        for (uint64_t k = 0; k < frames; k++) {
            for (int i = 0; i < v; i++) {
                mesh->keys[k][i].pos = fixedPosition(in);
                in.skip(10);
            }
        }
        if (in.failed) return false;
    }
    finishSimpleMesh(loader, std::move(mesh), frames > 0 ? "MORPH" : "OBJECT");
    return true;
}

bool readObj94(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    ByteCursor in{bytes, length};
    int v = in.u16();
    int p = in.u16();
    if (!in.need(6ull * v + 12ull * p)) return false;
    // A polygon gives at most two triangles, so room is made for 2 p faces and faceCount is
    // lowered to the number used. Two quads and a triangle take 5 of 6.
    MeshPtr mesh = newMesh(v, 2 * p);
    for (int i = 0; i < v; i++) mesh->vertices[i].pos = fixedPosition(in);
    int t = 0;
    for (int i = 0; i < p; i++) {
        int n = in.u16();
        in.skip(2);
        int a = in.u16(), b = in.u16(), c = in.u16(), d = in.u16();
        if (a >= v || b >= v || c >= v || (n >= 4 && d >= v)) return false;  // rejects the whole file
        setModelFace(mesh.get(), t++, a, b, c);
        // A quad is split along the diagonal from a to c. With n below 4 the fourth corner is read
        // but neither checked nor used.
        if (n >= 4) setModelFace(mesh.get(), t++, a, c, d);
    }
    if (in.failed) return false;
    mesh->faceCount = t;
    finishSimpleMesh(loader, std::move(mesh), "OBJ94");
    return true;
}

// ---- The chunk stream ----------------------------------------------------------

// Reads the stream through a BlockReader whose getters stop at its end; any
// read past the end, count beyond its limit or index out of range fails it.
struct ChunkReader {
    BlockReader block;
    bool failed = false;

    uint32_t remaining() const { return blockReaderRemaining(&block); }
    // The count is 64 bits wide, so products such as records times size arrive whole and are
    // compared before any narrowing.
    bool need(uint64_t n)
    {
        if (failed || n > remaining()) failed = true;
        return !failed;
    }
    int32_t i32() { return need(4) ? blockReaderGetInt(&block) : 0; }
    float f32() { return need(4) ? blockReaderGetFloat(&block) : 0.0f; }
    void skip(uint64_t n)
    {
        if (need(n)) block.cursor += static_cast<uint32_t>(n);
    }
    // A NUL-terminated text; one that runs to the end of the stream fails.
    std::string text()
    {
        uint32_t have = remaining();
        if (failed || have == 0) {
            failed = true;
            return {};
        }
        const uint8_t* start = block.data + block.cursor;
        const void* nul = std::memchr(start, 0, have);
        if (!nul) {
            failed = true;
            return {};
        }
        size_t n = static_cast<const uint8_t*>(nul) - start;
        std::string s(reinterpret_cast<const char*>(start), n);
        // Steps over the terminator as well, so that the next field starts in the right place.
        block.cursor += static_cast<uint32_t>(n + 1);
        return s;
    }
    Quaternion quaternion()
    {
        Quaternion q;
        q.x = f32();
        q.y = f32();
        q.z = f32();
        q.s = f32();
        return q;
    }
    Vector3 vector()
    {
        Vector3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
};

void normalised(Quaternion* q)
{
    // A zero quaternion from a file would divide by zero: it stands for no rotation.
    if (q->s == 0.0f && q->x == 0.0f && q->y == 0.0f && q->z == 0.0f) {
        quatIdentity(q);
        return;
    }
    quatNormalize(q);
}

// The node fields shared by the mesh, camera and light chunks, in stream order. Failure is not
// tested here: the getters give zeros after the end, and the callers check in.failed.
void readModelNodeTransformFrom(ChunkReader& in, ModelNode* node)
{
    std::string name = in.text();
    node->parentId = in.i32();
    node->position = in.vector();
    node->rotation = in.quaternion();
    normalised(&node->rotation);
    node->scale = in.vector();
    node->pivotPosition = in.vector();
    node->pivotRotation = in.quaternion();
    normalised(&node->pivotRotation);
    node->pivotScale = in.vector();
    node->name = name;
    node->hasName = true;
}

bool readMaterial(ChunkReader& in, ModelLoader* loader)
{
    // Four integers and 36 bytes of colour. Testing them together means that a short chunk adds no
    // material.
    if (!in.need(52)) return false;
    auto* m = new ModelMaterial();
    m->materialId = in.i32();
    m->textureIndex = in.i32();
    m->secondTextureIndex = in.i32();
    m->unused = in.i32();
    for (float& c : m->colour1) c = in.f32();
    for (float& c : m->colour2) c = in.f32();
    for (float& c : m->colour3) c = in.f32();
    // -1 means no colour texture slot, so applyModelMaterials goes by textureIndex instead.
    m->colourTextureSlot = -1;
    // Faces name a material by its place in this list, not by materialId, so the append order
    // matters.
    listAppend(&loader->materials, m);
    loader->materials.cursorIndex = -1;
    return true;
}

ModelTexture defaultTexture()
{
    ModelTexture t{};
    t.ints[0] = t.ints[1] = 8;
    t.rectangle[0] = t.rectangle[1] = 0.0f;
    t.rectangle[2] = t.rectangle[3] = 1.0f;
    // Indexes 0, 5, 10 and 15 are the diagonal, which makes an identity matrix. A TEX_ chunk
    // brings only an id and a name and keeps these values; TE2_ overwrites them.
    for (int i = 0; i < 16; i++) t.matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    return t;
}

// Morph keys of ANI2, ANI3 and ANIM with flag 0x40. packed: 10 bits per axis.
bool readMorphKeys(ChunkReader& in, ModelNode* node, int32_t k, int32_t parameter, int32_t n, bool packed, bool hasText,
                   int32_t textLength)
{
    if (k < 0 || k > kMeshMaxKeys || n < 0) return false;
    std::string text;
    if (hasText && textLength > 0) {
        if (!in.need(uint64_t(textLength))) return false;
        text.assign(reinterpret_cast<const char*>(in.block.data + in.block.cursor), size_t(textLength));
        in.block.cursor += uint32_t(textLength);
    }
    Vector3 lo{}, hi{};
    if (packed) {
        lo = in.vector();
        hi = in.vector();
    }
    // A packed position is one 32-bit word and an unpacked one three floats. k is already limited,
    // so the product fits in 64 bits.
    uint64_t bytes = uint64_t(k) * uint64_t(n) * (packed ? 4u : 12u);
    if (!in.need(bytes)) return false;
    MeshObject* mesh = node->mesh;
    if (!mesh) {
        // The bytes must still be passed over, or the next chunk tag would be read from the middle
        // of the keys.
        in.skip(bytes);  // a node without a mesh: read and dropped
        return !in.failed;
    }
    if (n != mesh->vertexCount) return false;  // every key holds one record per vertex
    // New keys replace the mesh's earlier ones; with k = 0 the mesh ends up without keys.
    MeshObject_freeKeys(mesh);
    if (k > 0) {
        MeshObject_allocateKeys(mesh, k);
        if (mesh->keyCount != k) return false;
    }
    for (int key = 0; key < k; key++) {
        for (int i = 0; i < n; i++) {
            Vector3 p;
            if (packed) {
                uint32_t word = static_cast<uint32_t>(in.i32());
                // Each axis is a 10-bit fraction of the box from lo to hi, which is shared by all
                // keys of the chunk. With lo.x = -1 and hi.x = 1, a field of 0 gives -1 and 1023
                // gives 1. The top two bits of the word are ignored.
                p.x = float((word >> 20) & 1023) * (hi.x - lo.x) / 1023.0f + lo.x;
                p.y = float((word >> 10) & 1023) * (hi.y - lo.y) / 1023.0f + lo.y;
                p.z = float(word & 1023) * (hi.z - lo.z) / 1023.0f + lo.z;
            } else {
                p = in.vector();
            }
            mesh->keys[key][i].pos = p;
        }
    }
    if (in.failed) return false;
    if (hasText && textLength > 0) MeshObject_setText(mesh, text.data(), textLength);
    if (hasText) mesh->currentKey = 0;
    node->keyParameter = parameter;
    node->keyCount = k;
    return true;
}

bool readAni23(ChunkReader& in, ModelLoader* loader, bool packed)
{
    int32_t id = in.i32();
    int32_t k = in.i32();
    // This value is unused but has to be read to reach the flags.
    in.i32();
    int32_t flags = in.i32();
    if (in.failed) return false;
    ModelNode* node = findOrCreateModelNode(loader, id);
    // Without bit 0x40 the chunk ends after its four integers. The node has still been created.
    if (!(flags & 0x40)) return true;
    int32_t textLength = in.i32();
    int32_t n = in.i32();
    if (in.failed || textLength < 0) return false;
    // The same integer serves as the text's length and as the node's key parameter.
    return readMorphKeys(in, node, k, textLength, n, packed, true, textLength);
}

bool readAnim(ChunkReader& in, ModelLoader* loader)
{
    int32_t id = in.i32();
    int32_t k = in.i32();
    in.i32();
    int32_t flags = in.i32();
    if (in.failed || k < 0) return false;
    ModelNode* node = findOrCreateModelNode(loader, id);
    if (flags & 0x40) {
        int32_t parameter = in.i32();
        int32_t n = in.i32();
        if (in.failed) return false;
        return readMorphKeys(in, node, k, parameter, n, false, false, 0);
    }
    // Comes from the last INFO chunk, so INFO must precede ANIM to have an effect here.
    node->keyParameter = loader->info[2];
    // A frame number plus a rotation is 4 + 16 = 20 bytes, plus a position 4 + 12 = 16, plus both
    // 32. Bit 1 wins when bits 1 and 2 are both set, here and in the loop.
    uint64_t record = (flags & 1) ? 20 : ((flags & 2) ? 16 : 32);
    if (!in.need(uint64_t(k) * record)) return false;
    // Frame look-ups through a map, so that many keys stay linear.
    std::unordered_map<int32_t, ModelKey*> byFrame;
    // Walking from the tail lets the earliest key of a frame have the last word, the same key
    // findOrCreateModelKey would find.
    for (ModelKey* key = node->keyTail; key; key = key->prev) byFrame[key->frame] = key;
    for (int32_t i = 0; i < k; i++) {
        int32_t frame = in.i32();
        // A reference into the map, so a key created below is remembered, and a frame repeated in
        // the chunk overwrites the same key.
        ModelKey*& key = byFrame[frame];
        if (!key) key = findOrCreateModelKey(node, frame);
        if (flags & 1) {
            Quaternion q = in.quaternion();
            normalised(&q);
            if (!key->rotation) key->rotation = new Quaternion();
            *key->rotation = q;
            // The part a record lacks is filled in only when the key has none. Rotations and
            // positions for one frame can therefore arrive in separate chunks, and a key holds
            // both once its record is read.
            if (!key->position) key->position = new Vector3{0.0f, 0.0f, 0.0f};
        } else if (flags & 2) {
            Vector3 p = in.vector();
            if (!key->position) key->position = new Vector3();
            *key->position = p;
            if (!key->rotation) {
                key->rotation = new Quaternion();
                quatIdentity(key->rotation);
            }
        } else {
            Vector3 p = in.vector();
            Quaternion q = in.quaternion();
            normalised(&q);
            if (!key->position) key->position = new Vector3();
            if (!key->rotation) key->rotation = new Quaternion();
            *key->position = p;
            *key->rotation = q;
        }
    }
    return !in.failed;
}

bool readMesh(ChunkReader& in, ModelLoader* loader)
{
    int32_t flags = in.i32();
    int32_t id = in.i32();
    if (in.failed) return false;
    ModelNode* node = findOrCreateModelNode(loader, id);
    node->flags = flags;
    // Taken from the INFO values read so far, so a later INFO does not change this node.
    node->framePair[0] = loader->info[0];
    node->framePair[1] = loader->info[1];
    readModelNodeTransformFrom(in, node);
    if (in.failed) return false;
    // Bit 8 marks a node with a transform only; no counts follow it.
    if (flags & 8) return true;
    int32_t v = in.i32();
    if (in.failed) return false;
    if (v < 0) return true;  // ends the chunk: no mesh
    int32_t f = in.i32();
    if (in.failed || f < 0) return false;
    if (!in.need(uint64_t(v) * 20 + uint64_t(f) * 20)) return false;
    if (v == 0 && f > 0) return false;
    MeshPtr mesh = newMesh(v, f);
    mesh->position = node->position;
    for (int i = 0; i < v; i++) {
        MeshVertex& vertex = mesh->vertices[i];
        vertex.pos = in.vector();
        vertex.uv.x = in.f32();
        vertex.uv.y = in.f32();
    }
    for (int i = 0; i < f; i++) {
        MeshFace& face = mesh->faces[i];
        int32_t a = in.i32(), b = in.i32(), c = in.i32();
        setIntTriple(face.v, a, b, c);
        face.tag = in.i32();
        // A material index for now; applyModelMaterials replaces it with a texture slot.
        face.texture = static_cast<int16_t>(in.i32());
        face.ref = 0;
    }
    if (in.failed || !facesInRange(mesh.get())) return false;
    if (flags & 4) {
        // A negative marker means that no influences follow, only the count read after this block.
        int32_t marker = in.i32();
        if (in.failed) return false;
        if (marker >= 0) {
            // Every vertex's record holds at least its count: no records are
            // made for vertices the stream cannot hold.
            if (!in.need(uint64_t(v) * 4)) return false;
            if (v > 0) mesh->skinInfluences = new SkinInfluence[v]();
            for (int i = 0; i < v; i++) {
                int32_t n = in.i32();
                // The influence arrays have a fixed size, so a larger count cannot be stored and
                // fails the file.
                if (in.failed || n < 0 || n > kSkinMaxInfluences) return false;
                if (!in.need(uint64_t(n) * 24)) return false;
                SkinInfluence& skin = mesh->skinInfluences[i];
                skin.count = static_cast<int16_t>(n);
                // The stream holds all offsets of a vertex first, then its bone pairs and weights.
                // Together they make 12 + 12 = 24 bytes per influence.
                for (int k = 0; k < n; k++) skin.offsets[k] = in.vector();
                for (int k = 0; k < n; k++) {
                    skin.firstBones[k] = static_cast<int16_t>(in.i32());
                    skin.secondBones[k] = static_cast<int16_t>(in.i32());
                    skin.weights[k] = in.f32();
                }
            }
        }
        int32_t c = in.i32();
        if (in.failed) return false;
        // A second table of 8-byte records is passed over; a negative count means there is none.
        if (c >= 0) in.skip(uint64_t(c) * 8);
        if (in.failed) return false;
    }
    refreshFaceVertexPointers(mesh.get());
    // Needs the tags from the file, so they are cleared only after it.
    computeVertexNormalsEachTag(mesh.get());
    for (int i = 0; i < mesh->faceCount; i++) {
        mesh->faces[i].tag = 0;
        mesh->faces[i].ref = 0;
    }
    mesh->keyCount = 0;
    setName(mesh.get(), node->name);
    // A later mesh chunk with the same id replaces the mesh together with any morph keys it had.
    deleteMeshObject(node->mesh);
    node->mesh = mesh.release();
    return true;
}

bool readCamera(ChunkReader& in, ModelLoader* loader)
{
    int32_t flags = in.i32();
    // The two values before the id are read only to step over them.
    in.i32();
    in.f32();
    int32_t id = in.i32();
    if (in.failed) return false;
    ModelNode* node = findOrCreateModelNode(loader, id);
    node->flags = flags;
    readModelNodeTransformFrom(in, node);
    in.skip(12);
    return !in.failed;
}

bool readLight(ChunkReader& in, ModelLoader* loader)
{
    int32_t flags = in.i32();
    int32_t id = in.i32();
    if (in.failed) return false;
    ModelNode* node = findOrCreateModelNode(loader, id);
    node->flags = flags;
    readModelNodeTransformFrom(in, node);
    // Bit 0x40 adds one more 4-byte field before the 20 bytes that are passed over.
    if (flags & 0x40) in.skip(4);
    in.skip(20);
    return !in.failed;
}

// Chunks carry no length, so each reader must consume exactly its own fields for the next tag to
// line up. A tag not listed here consumes only its four bytes. ENDF stops the loop and ignores
// what follows it, but a stream may also simply end after a chunk.
bool readChunks(ModelLoader* loader, ChunkReader& in)
{
    while (!in.failed && !blockReaderAtEnd(&in.block)) {
        if (!in.need(4)) return false;
        char tag[4];
        std::memcpy(tag, in.block.data + in.block.cursor, 4);
        in.block.cursor += 4;
        auto is = [&](const char* name) { return std::memcmp(tag, name, 4) == 0; };
        bool ok = true;
        if (is("HDR_")) {
            in.skip(24);
        } else if (is("MAT_")) {
            ok = readMaterial(in, loader);
        } else if (is("INFO")) {
            int32_t a = in.i32(), b = in.i32(), c = in.i32();
            loader->info[0] = a;
            loader->info[1] = b;
            loader->info[2] = c;
        } else if (is("TEX_")) {
            ModelTexture t = defaultTexture();
            t.id = in.i32();
            t.name = in.text();
            // A record cut short by the end of the stream is not added.
            if (!in.failed) appendModelTexture(loader, t);
        } else if (is("TE2_")) {
            ModelTexture t = defaultTexture();
            t.id = in.i32();
            t.name = in.text();
            t.ints[0] = in.i32();
            t.ints[1] = in.i32();
            for (float& r : t.rectangle) r = in.f32();
            for (float& m : t.matrix) m = in.f32();
            if (!in.failed) appendModelTexture(loader, t);
        } else if (is("ANI2")) {
            ok = readAni23(in, loader, true);
        } else if (is("ANI3")) {
            ok = readAni23(in, loader, false);
        } else if (is("ANIM")) {
            ok = readAnim(in, loader);
        } else if (is("CAM_")) {
            ok = readCamera(in, loader);
        } else if (is("LIGH")) {
            ok = readLight(in, loader);
        } else if (is("MESH")) {
            ok = readMesh(in, loader);
        } else if (is("ENDF")) {
            break;
        }
        if (!ok || in.failed) return false;
    }
    return !in.failed;
}

// Takes over the buffer, which freeDataBlock releases on success and failure alike. Callers keep
// the length within kModelMaxStream, so it fits the signed 32-bit size.
bool readChunkStream(ModelLoader* loader, uint8_t* owned, size_t length)
{
    ChunkReader in;
    blockReaderInit(&in.block);
    in.block.data = owned;
    in.block.size = static_cast<int32_t>(length);
    in.block.cursor = 0;
    bool ok = readChunks(loader, in);
    freeDataBlock(&in.block);
    return ok;
}

bool readChunked(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    constexpr size_t kFirstBlock = 37;
    if (length < kFirstBlock) return false;
    BlockReader first;
    BlockReader second;
    blockReaderInit(&first);
    blockReaderInit(&second);
    size_t used = blockReaderLoadFromMemory(&first, bytes + kFirstBlock, length - kFirstBlock);
    // The second block starts where the first one ended: if the first used 1,000 bytes, it starts
    // at 1,037. The test below keeps length - at from wrapping.
    size_t at = kFirstBlock + used;
    bool ok = !first.failed && at <= length;
    if (ok) {
        blockReaderLoadFromMemory(&second, bytes + at, length - at);
        ok = !second.failed;
    }
    uint64_t r1 = first.data && first.size > 0 ? uint64_t(first.size) : 0;
    uint64_t r2 = second.data && second.size > 0 ? uint64_t(second.size) : 0;
    // A block that claims a raw size but holds no bytes is damaged.
    if ((first.size > 0 && !first.data) || (second.size > 0 && !second.data)) ok = false;
    if (ok && r1 + r2 > kModelMaxStream) ok = false;
    uint8_t* stream = nullptr;
    if (ok && r1 + r2 > 0) {
        // The two blocks are joined into one stream, so a chunk may begin in the first and end in
        // the second.
        stream = static_cast<uint8_t*>(std::malloc(size_t(r1 + r2)));
        if (!stream) ok = false;
    }
    if (ok && stream) {
        if (r1) std::memcpy(stream, first.data, size_t(r1));
        if (r2) std::memcpy(stream + r1, second.data, size_t(r2));
    }
    freeDataBlock(&first);
    freeDataBlock(&second);
    if (!ok) {
        std::free(stream);
        return false;
    }
    // The stream now belongs to readChunkStream and must not be freed here.
    return readChunkStream(loader, stream, size_t(r1 + r2));
}

// Moves what a staging loader read onto the loader's lists.
template <typename T>
void spliceList(ModelList<T>* into, ModelList<T>* from)
{
    // Moves the records without copying them, so pointers to them stay valid. The source is
    // emptied at the end and no longer refers to them.
    if (!from->head) return;
    if (into->tail) {
        into->tail->next = from->head;
        from->head->prev = into->tail;
    } else {
        into->head = from->head;
    }
    into->tail = from->tail;
    into->count += from->count;
    into->cursorIndex = -1;
    into->cursor = nullptr;
    *from = ModelList<T>();
}

using Reader = bool (*)(ModelLoader*, const uint8_t*, size_t);

bool loadStaged(ModelLoader* loader, Reader reader, const uint8_t* bytes, size_t length)
{
    ModelLoader staging;
    // A file without an INFO chunk goes on with the values from the caller's earlier loads.
    std::memcpy(staging.info, loader->info, sizeof staging.info);
    if (!reader(&staging, bytes, length)) {
        releaseModel(&staging);
        return false;
    }
    // This has to run before the splice, which empties the staging list. try_emplace leaves an id
    // the caller already has pointing at the earlier node; the new node still joins the list.
    for (ModelNode* node = staging.nodes.head; node; node = node->next) loader->nodeById.try_emplace(node->id, node);
    spliceList(&loader->nodes, &staging.nodes);
    spliceList(&loader->materials, &staging.materials);
    spliceList(&loader->textures, &staging.textures);
    std::memcpy(loader->info, staging.info, sizeof loader->info);
    return true;
}

bool readChunkBytes(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    if (length > kModelMaxStream) return false;
    uint8_t* copy = nullptr;
    if (length > 0) {
        // readChunkStream frees its buffer, so it gets a copy and the caller keeps its own bytes.
        copy = static_cast<uint8_t*>(std::malloc(length));
        if (!copy) return false;
        std::memcpy(copy, bytes, length);
    }
    return readChunkStream(loader, copy, length);
}

}  // namespace

// One loader shared by the whole process, made on the first call. Loads add to its lists until
// releaseModel empties them.
ModelLoader& modelLoader()
{
    static ModelLoader loader;
    return loader;
}

bool loadModelFile(ModelLoader* loader, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!path || readFileBytes(path, bytes) != 1) return false;
    return loadModelMemory(loader, bytes.data(), bytes.size());
}

bool loadModelMemory(ModelLoader* loader, const uint8_t* bytes, size_t length)
{
    if (!bytes && length > 0) return false;
    // Zero-filled, so that input shorter than 9 bytes is compared against zeros. The last
    // signature starts at byte 3 and is 6 long, which gives the size.
    uint8_t head[9] = {};
    std::memcpy(head, bytes, std::min(length, sizeof head));
    // This kind has no signature, so it is the fallback for anything unrecognised, and its own
    // size and corner checks have to turn other data away.
    Reader reader = readObj94;
    if (std::memcmp(head, "3Dv1.0", 6) == 0) {
        reader = read3Dv10;
    } else if (head[0] == 'B' && head[1] == '!') {
        reader = readBang;
    } else if (std::memcmp(head + 3, "3Dv1.1", 6) == 0) {
        reader = readChunked;
    }
    return loadStaged(loader, reader, bytes, length);
}

// For a bare chunk stream, without the 37 leading bytes and the two blocks that readChunked
// expects.
bool loadModelChunks(ModelLoader* loader, const uint8_t* stream, size_t length)
{
    if (!stream && length > 0) return false;
    return loadStaged(loader, readChunkBytes, stream, length);
}

void setModelOption(ModelLoader* loader, int index, int value)
{
    if (index < 0 || index > 2) return;
    // Only the low 8 bits are kept, so 256 would be stored as 0, which is off. Other indexes are
    // ignored.
    loader->options[index] = static_cast<uint8_t>(value);
}

// Never returns null: asking for an unknown id adds a node to the end of the list. A chunk can
// thus refer to a node whose own chunk comes later, and both reach the same record.
ModelNode* findOrCreateModelNode(ModelLoader* loader, int32_t id)
{
    auto found = loader->nodeById.find(id);
    if (found != loader->nodeById.end()) return found->second;
    ModelNode* node = newNode(id);
    listAppend(&loader->nodes, node);
    loader->nodeById.emplace(id, node);
    return node;
}

ModelNode* findModelNodeByName(ModelLoader* loader, const char* name)
{
    if (!name) return nullptr;
    size_t length = std::strlen(name);
    int index = 0;
    for (ModelNode* node = loader->nodes.head; node; node = node->next, index++) {
        // The whole name must match, including case, and the first match in list order wins.
        // Comparing lengths first keeps memcmp within both strings.
        if (node->hasName && node->name.size() == length && std::memcmp(node->name.data(), name, length) == 0) {
            loader->nodes.cursor = node;
            loader->nodes.cursorIndex = index;
            return node;
        }
    }
    return nullptr;
}

// New keys go to the tail, so the list is in order of first appearance, not of frame number.
// Rotation and position start as null, and the caller fills them in.
ModelKey* findOrCreateModelKey(ModelNode* node, int32_t frame)
{
    for (ModelKey* key = node->keyHead; key; key = key->next) {
        if (key->frame == frame) return key;
    }
    auto* key = new ModelKey{nullptr, nullptr, frame, nullptr, node->keyTail};
    if (node->keyTail) {
        node->keyTail->next = key;
    } else {
        node->keyHead = key;
    }
    node->keyTail = key;
    node->keyListCount++;
    return key;
}

// Because listAt clamps, null means an empty list and not a bad index: with three materials, index
// 7 gives the third.
ModelMaterial* getModelMaterial(ModelLoader* loader, int index) { return listAt(&loader->materials, index); }

ModelTexture* getModelTexture(ModelLoader* loader, int index) { return listAt(&loader->textures, index); }

// Stores a copy, so the caller keeps its own record.
void appendModelTexture(ModelLoader* loader, const ModelTexture& record)
{
    listAppend(&loader->textures, new ModelTexture(record));
    loader->textures.cursorIndex = -1;
}

// Frees the nodes, materials and textures and resets their lists, after which the loader can be
// filled again. The info values and options are kept.
void releaseModel(ModelLoader* loader)
{
    for (ModelNode* node = loader->nodes.head; node;) {
        // The link is read before the node that holds it is deleted.
        ModelNode* next = node->next;
        deleteNode(node);
        node = next;
    }
    loader->nodes = ModelList<ModelNode>();
    // The map still points at the deleted nodes, so it must be emptied before another look-up.
    loader->nodeById.clear();
    for (ModelMaterial* m = loader->materials.head; m;) {
        ModelMaterial* next = m->next;
        delete m;
        m = next;
    }
    loader->materials = ModelList<ModelMaterial>();
    for (ModelTexture* t = loader->textures.head; t;) {
        ModelTexture* next = t->next;
        delete t;
        t = next;
    }
    loader->textures = ModelList<ModelTexture>();
}
