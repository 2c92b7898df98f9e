// Vertex buffers filled from mesh objects.
#include "render/device/vertex_buffer_fill.h"

#include <algorithm>
#include <vector>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"

namespace {

// Face groups run from 0 to 7. faceGroup clamps every tag into this range, so a group can index
// KeyEntry::faces without a further check.
constexpr int kGroupSlots = 8;

// Which of the builder's five ways a call takes.
enum class FillPath { SharedAtlas = 1, GroupAtlas = 2, SharedSimple = 4, GroupPlain = 5 };

// One entry of the key list: a key and, per face group, its faces.
struct KeyEntry {
    int64_t key;
    // Indexed by face group. Faces are pushed in mesh order, and buildSubsets keeps that order in
    // the index array. The shared paths use slot 0 only.
    std::vector<int> faces[kGroupSlots];
    KeyEntry* next = nullptr;
    KeyEntry* prev = nullptr;
};

// The list of subset keys in the order the insertion walk leaves them: not
// sorted, and one key may own several entries.
struct KeyList {
    KeyEntry* first = nullptr;
    KeyEntry* last = nullptr;
    KeyEntry* cursor = nullptr;  // where the last walk stopped; null before the first
    int count = 0;
    KeyEntry* previousEntry = nullptr;  // the entry of the previous face
    int64_t previousKey = 0;

    // The list owns its entries through raw pointers, so it is handed on by reference; a copy
    // would delete the same entries twice.
    ~KeyList()
    {
        for (KeyEntry* e = first; e;) {
            KeyEntry* next = e->next;
            delete e;
            e = next;
        }
    }

    KeyEntry* append(int64_t key)
    {
        auto* e = new KeyEntry;
        e->key = key;
        e->prev = last;
        if (last) last->next = e;
        else first = e;
        last = e;
        count++;
        return e;
    }

    // Needs a list that already holds an entry: first is dereferenced and last is left alone.
    KeyEntry* prepend(int64_t key)
    {
        auto* e = new KeyEntry;
        e->key = key;
        e->next = first;
        first->prev = e;
        first = e;
        count++;
        return e;
    }

    // Files a face under its key. The walk starts at the cursor and goes one way only, down for a
    // smaller key and up for a larger one, so it can miss an equal key on the other side and open
    // a second entry for it. Keys 5, 3, 4, 3 give the list 3, 4, 5, 3, with key 3 owning both
    // ends. Subsets follow this order, so sorting or merging entries would change the subset list.
    void insert(int64_t key, int face, int group)
    {
        KeyEntry* entry;
        // A run of faces with equal keys goes straight to the same entry and does not move the
        // cursor.
        if (previousEntry && key == previousKey) {
            entry = previousEntry;
        } else if (!first) {
            entry = append(key);
        } else {
            KeyEntry* e = cursor ? cursor : first;
            // With no cursor yet the walk goes forward from the first entry whatever the key, so
            // the second distinct key is appended even when it is smaller.
            int direction = cursor ? (key < e->key ? -1 : key > e->key ? 1 : 0) : 1;
            while (e->key != key && direction != 0) {
                KeyEntry* step = direction < 0 ? e->prev : e->next;
                if (!step) break;
                e = step;
            }
            // The cursor stays on the entry where the walk stopped, not on one added below, and
            // that entry's key decides the direction of the next walk.
            cursor = e;
            if (e->key == key) entry = e;
            else if (direction < 0 && e == first && count >= 2) entry = prepend(key);
            else entry = append(key);
        }
        entry->faces[group].push_back(face);
        previousEntry = entry;
        previousKey = key;
    }
};

// Stands in for a tile that cannot be found. Its zero width and offsets put all three corners of
// the face at (0, 0) on page 0. It has static storage because faceTile returns a reference.
const LightmapTile kNoTile = {};

// What one build passes to its helpers. The pointers are borrowed and must stay valid until the
// fill returns. The flags are the buffer's own, without VB_SHARED_VERTICES, as path already
// carries that choice.
struct FillContext {
    MeshObject* mesh;
    uint32_t flags;
    FillPath path;
    LightmapTile* const* atlas;
    LightmapTileList* tiles;
    LightmapTile* const* tileTable;  // tiles tileLow to tileLow + tileSpan - 1 of the list, when the faces read them
    int tileLow;
    int tileSpan;
    int tileCount;
    float cellFraction;
    float unitFraction;
};

// A vertex number outside the mesh becomes vertex 0. The used and remap tables are indexed with
// the result, so each lookup of a face corner has to go through here, and the mesh needs at least
// one vertex.
int vertexOf(const MeshObject* mesh, int index) { return index >= 0 && index < mesh->vertexCount ? index : 0; }

const LightmapTile& faceTile(const FillContext& c, int entry)
{
    // The limit is the count of the device's tile list even when an atlas table is given, so that
    // table needs at least as many entries as the list, and at least one when the list is empty.
    if (entry < 0 || entry >= c.tileCount) entry = 0;
    const LightmapTile* tile;
    if (c.atlas) tile = c.atlas[entry];
    else if (entry == 0) tile = c.tiles ? c.tiles->head : nullptr;  // the list's first tile, found with no walk
    else if (c.tileTable && entry >= c.tileLow && entry - c.tileLow < c.tileSpan) tile = c.tileTable[entry - c.tileLow];
    else tile = getLightmapTile(c.tiles, entry);
    return tile ? *tile : kNoTile;
}

bool sharedPath(FillPath path) { return path == FillPath::SharedAtlas || path == FillPath::SharedSimple; }

// Writes buffer vertex bi from mesh vertex w.
void writeVertex(VertexBuffer* buffer, int bi, int w, const FillContext& c)
{
    const MeshVertex& v = c.mesh->vertices[w];
    uint32_t flags = c.flags;
    // This combination has a fixed layout: an opaque colour, the local position and coordinates 0.
    // It returns before the other flags are looked at, so VB_WORLD, VB_NORMAL, VB_VERTEX_MAP and
    // VB_BONES have no effect on what is written here.
    if ((flags & VB_TEX2) && !(flags & VB_TEX3)) {
        if (sharedPath(c.path)) setVertexColorOpaque(buffer, bi, 1.0f, 1.0f, 1.0f);
        else if (flags & VB_ALT_COLOR) setVertexColorOpaque(buffer, bi, v.pos2.x, v.pos2.y, v.pos2.z);
        else setVertexColorOpaque(buffer, bi, v.colour[0], v.colour[1], v.colour[2]);
        setVertexPositionXYZ(buffer, bi, v.pos.x, v.pos.y, v.pos.z);
        setVertexTexCoord(buffer, bi, v.uv.x, v.uv.y);
        return;
    }
    if (flags & VB_DIFFUSE) {
        if (c.path == FillPath::SharedAtlas) setVertexColor(buffer, bi, 1.0f, 1.0f, 1.0f, 1.0f);
        else if (flags & VB_ALT_COLOR) setVertexColor(buffer, bi, v.pos2.x, v.pos2.y, v.pos2.z, v.altAlpha);
        else setVertexColor(buffer, bi, v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
    }
    bool world = flags & VB_WORLD;
    if (flags & VB_NORMAL) {
        const Vector3& n = world ? v.worldNormal : v.normal;
        setVertexNormalXYZ(buffer, bi, n.x, n.y, n.z);
    }
    const Vector3& p = world ? v.world : v.pos;
    setVertexPositionXYZ(buffer, bi, p.x, p.y, p.z);
    // The callers allocate the map between allocating the buffer and writing the vertices; with a
    // null map nothing is recorded.
    if ((flags & VB_VERTEX_MAP) && buffer->vertexMap) buffer->vertexMap[bi] = w;
    if (flags & VB_TEX0) setVertexTexCoord(buffer, bi, v.uv.x, v.uv.y);
    if (flags & VB_TEX1) setVertexTexCoord1(buffer, bi, v.uv2.x, v.uv2.y);
    if (flags & VB_BONES) {
        for (int j = 0; j < 4; j++) {
            setVertexBoneIndex(buffer, bi, j, v.boneIndices[j]);
            // The four bone weights are read from the mesh vertex's colour fields, so for a
            // skinned mesh those fields hold weights.
            setVertexBoneWeight(buffer, bi, j, v.colour[j]);
        }
    }
}

// Texture coordinates 1, 2 and 3 of a face's three buffer vertices.
void writeFaceCoordinates(VertexBuffer* buffer, const MeshFace& face, const int corner[3], const FillContext& c)
{
    const MeshObject* mesh = c.mesh;
    const MeshVertex* v[3];
    for (int k = 0; k < 3; k++) v[k] = &mesh->vertices[vertexOf(mesh, face.v[k])];
    auto place = [&](const LightmapTile& t, void (*set)(VertexBuffer*, int, float, float)) {
        // Maps the second coordinate pair into the tile's square on the page. Offsets are whole
        // cells plus quarter cells, and the width is in quarter cells. If a cell were 1/8 of the
        // page, a tile with width 2, subX 1 and cellX 3 would have scale 2/32 and base 1/32 + 3/8,
        // so u from 0 to 1 would land on 0.40625 to 0.46875.
        float scale = float(t.width) * c.unitFraction;
        float uBase = float(t.subX) * c.unitFraction + float(t.cellX) * c.cellFraction;
        float vBase = float(t.subY) * c.unitFraction + float(t.cellY) * c.cellFraction;
        for (int k = 0; k < 3; k++) set(buffer, corner[k], scale * v[k]->uv2.x + uBase, scale * v[k]->uv2.y + vBase);
    };
    if (c.flags & VB_LIGHTMAP) place(faceTile(c, face.group), setVertexTexCoord1);
    if (c.flags & VB_TEX2) place(faceTile(c, face.aux), setVertexTexCoord2);
    if (c.flags & VB_TEX3) {
        const Vector2 &a = v[0]->uv, &b = v[1]->uv, &cc = v[2]->uv;
        // The sign of the cross product of the face's two texture-space edges. Corners (0,0),
        // (1,0), (0,1) give 1; swapping the last two gives -1. A face with no texture area also
        // gets -1.
        float h = (cc.y - a.y) * (b.x - a.x) - (cc.x - a.x) * (b.y - a.y) > 0 ? 1.0f : -1.0f;
        for (int k = 0; k < 3; k++) setVertexTexCoord3(buffer, corner[k], h, 1.0f);
    }
}

int64_t faceKey(const MeshFace& face, const FillContext& c)
{
    int middle = 0;
    if (c.flags & VB_LIGHTMAP) middle += faceTile(c, face.group).page;
    int secondUses =
        ((c.flags & VB_TEX1) ? 1 : 0) + ((c.flags & VB_TEX1_COLOR) ? 1 : 0) + ((c.flags & VB_TEXTURE2_KEY) ? 1 : 0);
    // The lightmap page and the second texture share the key's middle field as a sum. With a
    // single contributor the field is that number itself, which buildSubsets reads back: VB_TEX1
    // alone with texture2 12 gives 12.
    middle += secondUses * face.texture2;
    int vectors = (c.flags & VB_TEX2) ? faceTile(c, face.aux).page : 0;
    return makeSubsetKey(face.texture, middle, vectors, face.ref);
}

// Walks the key list into subsets, writing the indices through remap (per
// group, null for the shared-vertex paths).
void buildSubsets(VertexBuffer* buffer, const KeyList& list, const FillContext& c, int groupCount,
                  const std::vector<std::vector<int>>* remap, bool narrow)
{
    const MeshObject* mesh = c.mesh;
    int position = 0;
    for (KeyEntry* e = list.first; e; e = e->next) {
        SubsetKeyFields key = decodeSubsetKey(e->key, narrow);
        // Each group with faces under this key becomes its own subset, so one key can give up to
        // eight. Triangles are numbered consecutively across all of them, which keeps each subset
        // a single unbroken index range.
        for (int g = 0; g < groupCount; g++) {
            const std::vector<int>& faces = e->faces[g];
            if (faces.empty()) continue;
            int smallest = 100000000, largest = -1;
            int first = position;
            for (int f : faces) {
                const MeshFace& face = mesh->faces[f];
                int idx[3];
                for (int k = 0; k < 3; k++) {
                    int w = vertexOf(mesh, face.v[k]);
                    // The remap entry is never -1 here, because fillGroupSplit marked the same
                    // corners, through the same vertexOf and faceGroup, before it numbered the
                    // vertices.
                    idx[k] = remap ? (*remap)[g][w] : w;
                    smallest = std::min(smallest, idx[k]);
                    largest = std::max(largest, idx[k]);
                }
                setFaceIndices(buffer, position, idx[0], idx[1], idx[2]);
                position++;
            }
            VertexBufferSubset s = makeVertexBufferSubset();
            s.startIndex = 3 * first;
            s.endIndex = 3 * position;
            // Two triangles placed at triangle 10 that use vertices 4 to 9 give indices 30 to 36,
            // minVertex 3 and maxVertex 10. The clamps matter at the first and last vertex of the
            // buffer.
            s.minVertex = std::max(smallest - 1, 0);
            s.maxVertex = std::min(buffer->vertexCount, largest + 1);
            s.texture = int16_t(key.texture);
            s.mode = int16_t(key.mode);
            if (c.flags & VB_TEX2) s.vectorsPage = int16_t(key.vectorsPage);
            if (c.flags & VB_LIGHTMAP) s.lightmapPage = int16_t(key.middle);
            if (c.flags & (VB_TEX1 | VB_TEXTURE2_KEY | VB_TEX1_COLOR)) s.texture2 = int16_t(key.middle);
            s.extra = int16_t(remap ? g : 0);
            appendVertexBufferSubset(buffer, s);
        }
    }
    unlockIndexBuffer(buffer);
}

// Runs once the subset list is complete. hasSubsetModes starts at 1 from construction and is
// lowered to 0 unless some subset has a nonzero face mode.
void finishSubsets(VertexBuffer* buffer)
{
    buffer->wholeMeshSubsets = 1;
    buffer->hasSubsetModes = 0;
    for (VertexBufferSubset* s = buffer->firstSubset; s; s = s->next)
        if (s->mode != 0) buffer->hasSubsetModes = 1;
}

// A tag of -1 falls in group 0 and a tag of 12 in group 7.
int faceGroup(const MeshFace& face) { return std::clamp(face.tag, 0, kGroupSlots - 1); }

// Builds a buffer whose vertices are split by face group. It needs two passes over the faces,
// since the vertex total must be known before allocation. Vertices are then written, face
// coordinates and keys follow, the arrays are uploaded, and the subsets and indices come last. No
// morph keys are allocated on this path.
void fillGroupSplit(VertexBuffer* buffer, const FillContext& c)
{
    MeshObject* mesh = c.mesh;
    int n = mesh->vertexCount;
    int largest = 0;
    for (int f = 0; f < mesh->faceCount; f++) largest = std::max(largest, faceGroup(mesh->faces[f]));
    int groupCount = largest + 1;
    // Per group the vertices its faces use; a vertex used by several groups
    // becomes one buffer vertex in each.
    std::vector<std::vector<char>> used(size_t(groupCount), std::vector<char>(size_t(n), 0));
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        for (int k = 0; k < 3; k++) used[size_t(faceGroup(face))][size_t(vertexOf(mesh, face.v[k]))] = 1;
    }
    int total = 0;
    for (auto& g : used) total += int(std::count(g.begin(), g.end(), 1));
    allocateVertexBuffer(buffer, total, 3 * mesh->faceCount, 0);
    if (c.flags & VB_VERTEX_MAP) {
        delete[] buffer->vertexMap;
        buffer->vertexMap = new int32_t[size_t(std::max(total, 1))]();
    }
    lockVertexBuffer(buffer);
    std::vector<std::vector<int>> remap(size_t(groupCount), std::vector<int>(size_t(n), -1));
    int next = 0;
    for (int g = 0; g < groupCount; g++) {
        // Numbers run group by group, so the vertices of a group are contiguous and the vertex
        // range of each subset stays within its group's block. A vertex used by groups 0 and 2
        // gets one number in each.
        for (int w = 0; w < n; w++) {
            if (!used[size_t(g)][size_t(w)]) continue;
            writeVertex(buffer, next, w, c);
            remap[size_t(g)][size_t(w)] = next++;
        }
    }
    KeyList list;
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        int g = faceGroup(face);
        int corner[3];
        for (int k = 0; k < 3; k++) corner[k] = remap[size_t(g)][size_t(vertexOf(mesh, face.v[k]))];
        writeFaceCoordinates(buffer, face, corner, c);
        list.insert(faceKey(face, c), f, g);
    }
    // Uploads only after the face loop, which is still writing coordinates 1 to 3 into the CPU
    // arrays.
    unlockVertexBuffer(buffer);
    buildSubsets(buffer, list, c, groupCount, &remap, c.path == FillPath::GroupPlain);
    finishSubsets(buffer);
}

// Builds a buffer in which buffer vertex i is mesh vertex i. That identity lets the mesh's key
// records, which are indexed by mesh vertex, be copied without a remap.
void fillShared(VertexBuffer* buffer, const FillContext& c)
{
    MeshObject* mesh = c.mesh;
    int n = mesh->vertexCount;
    bool meshKeys = c.path == FillPath::SharedSimple && (c.flags & VB_MESH_KEYS);
    int keys = meshKeys ? mesh->keyCount : 0;
    allocateVertexBuffer(buffer, n, 3 * mesh->faceCount, keys);
    if (c.flags & VB_VERTEX_MAP) {
        delete[] buffer->vertexMap;
        buffer->vertexMap = new int32_t[size_t(n)]();
    }
    lockVertexBuffer(buffer);
    for (int w = 0; w < n; w++) writeVertex(buffer, w, w, c);
    bool perFace = c.path == FillPath::SharedAtlas ||
                   (c.flags & (VB_TEX2 | VB_TEX1 | VB_LIGHTMAP | VB_TEX1_COLOR | VB_TEXTURE2_KEY));
    KeyList list;
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        if (perFace) {
            int corner[3];
            for (int k = 0; k < 3; k++) corner[k] = vertexOf(mesh, face.v[k]);
            writeFaceCoordinates(buffer, face, corner, c);
            list.insert(faceKey(face, c), f, 0);
        } else {
            // The same value as makeSubsetKey(texture, 0, 0, ref) while ref is 0 to 3. The 64-bit
            // product is needed because texture 128 times 2^24 already exceeds a signed 32-bit
            // integer.
            list.insert(int64_t(face.texture) * (int64_t(1) << 24) + face.ref, f, 0);
        }
    }
    unlockVertexBuffer(buffer);
    // The base arrays are uploaded first. unlockMorphKey sets currentKey back to -1, so each key
    // has to be selected again before its writes. A null key record is skipped and its storage
    // gets no values here.
    if (meshKeys && mesh->keys) {
        for (int k = 0; k < mesh->keyCount; k++) {
            const KeyVertex* key = mesh->keys[k];
            if (!key) continue;
            selectMorphKey(buffer, k);
            for (int w = 0; w < n; w++) {
                setVertexNormal(buffer, w, &key[w].normal.x);
                setVertexPosition(buffer, w, &key[w].pos.x);
            }
            unlockMorphKey(buffer);
        }
    }
    buildSubsets(buffer, list, c, 1, nullptr, false);
    finishSubsets(buffer);
}

}  // namespace

// Packs mode into bits 0 and 1, the vectors page from bit 2, middle from bit 13 and texture from
// bit 24. Middle and vectorsPage must lie in 0 to 2047, or they alter the field above. Texture 3,
// middle 5, page 2 and mode 1 give 50372617, which decodeSubsetKey splits into the same four
// numbers.
int64_t makeSubsetKey(int texture, int middle, int vectorsPage, int mode)
{
    return ((int64_t(texture) * 2048 + middle) * 2048 + vectorsPage) * 4 + (mode & 3);
}

// Reads fewer bits than the key reserves for a page. The narrow form returns pages up to 511 and
// textures up to 2047, the other form up to 1023 for both. A texture number above 1023 therefore
// needs the narrow form and a page above 511 the wide one; higher bits are dropped.
SubsetKeyFields decodeSubsetKey(int64_t key, bool narrow)
{
    int pageMask = narrow ? 511 : 1023;
    int textureMask = narrow ? 2047 : 1023;
    SubsetKeyFields f;
    f.mode = int(key & 3);
    f.vectorsPage = int((key >> 2) & pageMask);
    f.middle = int((key >> 13) & pageMask);
    f.texture = int((key >> 24) & textureMask);
    return f;
}

// Chooses a path, fills a new buffer and returns it; the caller owns it and frees it with
// deleteVertexBuffer. A mesh with no vertices or no faces gives null. An atlas table selects the
// atlas paths. Otherwise shared vertices or mesh keys select the shared path, and the rest is
// split by face group.
VertexBuffer* buildVertexBufferFromMesh(RenderDevice* device, MeshObject* mesh, uint32_t flags,
                                        LightmapTile* const* atlasEntries)
{
    if (!mesh || mesh->faceCount <= 0 || mesh->vertexCount <= 0 || !mesh->faces || !mesh->vertices) return nullptr;
    if (!device) device = processDevice;
    auto* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->device = device;
    bool shared = flags & VB_SHARED_VERTICES;
    // Set before any fill, because allocation derives the arrays from the buffer's flags.
    buffer->flags = flags & ~VB_SHARED_VERTICES;

    FillContext c{};
    c.mesh = mesh;
    c.flags = buffer->flags;
    c.atlas = atlasEntries;
    c.tiles = device ? device->lightmapAtlas.tiles : nullptr;
    c.tileCount = c.tiles ? c.tiles->count : 0;
    c.cellFraction = float(lightmapCellSize) / float(kLightmapPageSide);
    // Tile widths and sub-offsets are counted in quarters of a cell.
    c.unitFraction = c.cellFraction / 4.0f;

    if (atlasEntries) {
        c.path = shared ? FillPath::SharedAtlas : FillPath::GroupAtlas;
    } else if (shared && !(flags & (VB_TEX1 | VB_LIGHTMAP | VB_TEX2 | VB_TEX1_COLOR | VB_TEX3))) {
        const MeshFace& first = mesh->faces[0];
        // When all faces agree in texture and mode, and in the second texture if it counts, one
        // subset covering the whole buffer is enough. The key list and the scan for vertex ranges
        // are then skipped.
        bool uniform = true;
        for (int f = 1; f < mesh->faceCount && uniform; f++) {
            const MeshFace& face = mesh->faces[f];
            uniform = face.texture == first.texture && face.ref == first.ref &&
                      (!(flags & VB_TEXTURE2_KEY) || face.texture2 == first.texture2);
        }
        if (uniform) {
            fillVertexBufferFromMesh(buffer, mesh, buffer->flags);
            VertexBufferSubset s = makeVertexBufferSubset();
            s.startIndex = 0;
            s.endIndex = 3 * mesh->faceCount;
            s.minVertex = 0;
            s.maxVertex = mesh->vertexCount;
            s.texture = first.texture;
            s.texture2 = (flags & VB_TEXTURE2_KEY) ? first.texture2 : int16_t(0);
            s.mode = first.ref;
            appendVertexBufferSubset(buffer, s);
            // Set after the fill, which resets it to 0. This branch returns without finishSubsets,
            // so hasSubsetModes is not worked out from the face mode.
            buffer->wholeMeshSubsets = 1;
            return buffer;
        }
        c.path = FillPath::SharedSimple;
    } else if (shared || (flags & VB_MESH_KEYS)) {
        c.path = FillPath::SharedSimple;
    } else {
        c.path = FillPath::GroupPlain;
    }
    // Faces name their tiles in any order, and the list is walked from its
    // last position to each one: the span of tiles the faces name (tile 0
    // aside, the list's head) is put in a table once instead. The span is
    // reached from the list's cached position and leaves it at the span's
    // end, so that the buffers of objects lit in turn step along the list
    // once in all rather than walking it from its head for each.
    std::vector<LightmapTile*> tileTable;
    const uint32_t tileFlags = flags & (VB_LIGHTMAP | VB_TEX2);
    if (!atlasEntries && tileFlags && c.tiles && c.tiles->head && c.tileCount > 1) {
        // The bounds start crossed, so low <= high holds only once a face has named a usable tile.
        // Entries that are 0 or out of range are left out because faceTile resolves them to the
        // first tile. Faces naming 7, 3, 0 and 9 give low 3, high 9 and a table of 7 slots, with
        // tile 7 in slot 4.
        int low = c.tileCount, high = 0;
        auto take = [&](int entry) {
            if (entry > 0 && entry < c.tileCount) {
                low = std::min(low, entry);
                high = std::max(high, entry);
            }
        };
        for (int f = 0; f < mesh->faceCount; f++) {
            const MeshFace& face = mesh->faces[f];
            if (tileFlags & VB_LIGHTMAP) take(face.group);
            if (tileFlags & VB_TEX2) take(face.aux);
        }
        if (low <= high) {
            tileTable.resize(size_t(high - low + 1));
            for (int i = low; i <= high; i++) tileTable[size_t(i - low)] = getLightmapTile(c.tiles, i);
            // Taken after the resize, so the pointer stays valid. The vector is a local of this
            // function and outlives the fill calls below.
            c.tileTable = tileTable.data();
            c.tileLow = low;
            c.tileSpan = high - low + 1;
        }
    }
    if (sharedPath(c.path)) fillShared(buffer, c);
    else fillGroupSplit(buffer, c);
    return buffer;
}

// Passing no atlas table does not switch lightmaps off: with VB_LIGHTMAP or VB_TEX2 in the flags,
// the tiles are taken from the device's own list.
VertexBuffer* buildVertexBufferFromMeshNoLightmap(RenderDevice* device, MeshObject* mesh, uint32_t flags)
{
    return buildVertexBufferFromMesh(device, mesh, flags, nullptr);
}

// Refills an existing buffer one to one from a mesh and uploads it, replacing its flags. It
// appends no subsets; a caller that wants them adds them afterwards, as buildVertexBufferFromMesh
// does. Face vertex numbers go into the index array as they stand, so they must be valid for the
// mesh.
void fillVertexBufferFromMesh(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags)
{
    buffer->wholeMeshSubsets = 0;
    buffer->flags = flags;
    int n = mesh->vertices ? mesh->vertexCount : 0;
    int m = mesh->faces ? mesh->faceCount : 0;
    // Mesh keys take precedence. Otherwise VB_MORPH together with VB_NORMAL reserves a single key,
    // which this function does not fill.
    int k = (flags & VB_MESH_KEYS) ? mesh->keyCount : ((flags & VB_MORPH) && (flags & VB_NORMAL)) ? 1 : 0;
    allocateVertexBuffer(buffer, n, 3 * m, k);
    buffer->currentKey = -1;
    bool world = flags & VB_WORLD;
    bool vertexUV = flags & VB_VERTEX_UV;
    for (int i = 0; i < n; i++) {
        const MeshVertex& v = mesh->vertices[i];
        const Vector3& p = world ? v.world : v.pos;
        setVertexPositionXYZ(buffer, i, p.x, p.y, p.z);
        if (vertexUV) setVertexTexCoord(buffer, i, v.uv.x, v.uv.y);
        if (vertexUV && (flags & VB_TEX1)) setVertexTexCoord1(buffer, i, v.uv2.x, v.uv2.y);
        if (flags & VB_NORMAL) {
            const Vector3& nn = world ? v.worldNormal : v.normal;
            setVertexNormalXYZ(buffer, i, nn.x, nn.y, nn.z);
        }
        if (flags & VB_DIFFUSE) {
            if (flags & VB_ALT_COLOR) setVertexColor(buffer, i, v.pos2.x, v.pos2.y, v.pos2.z, v.altAlpha);
            else setVertexColor(buffer, i, v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
        }
        if (flags & VB_BONES) {
            for (int j = 0; j < 4; j++) {
                setVertexBoneIndex(buffer, i, j, v.boneIndices[j]);
                setVertexBoneWeight(buffer, i, j, v.colour[j]);
            }
        }
    }
    if ((flags & VB_MESH_KEYS) && mesh->keys) {
        for (int key = 0; key < mesh->keyCount; key++) {
            const KeyVertex* record = mesh->keys[key];
            if (!record) continue;
            selectMorphKey(buffer, key);
            for (int i = 0; i < n; i++) {
                setVertexNormal(buffer, i, &record[i].normal.x);
                setVertexPosition(buffer, i, &record[i].pos.x);
            }
            unlockMorphKey(buffer);
        }
    }
    for (int j = 0; j < m; j++) {
        const MeshFace& face = mesh->faces[j];
        setFaceIndices(buffer, j, face.v[0], face.v[1], face.v[2]);
        // Without VB_VERTEX_UV, coordinates 0 come from the face corners, and a vertex shared by
        // several faces keeps those of the last one. This has to follow the key loop:
        // setVertexTexCoord ignores calls while a key is selected, and each unlockMorphKey has put
        // currentKey back to -1.
        if (!vertexUV && (flags & VB_TEX0))
            for (int c = 0; c < 3; c++) setVertexTexCoord(buffer, face.v[c], face.cornerUV[c].x, face.cornerUV[c].y);
    }
    unlockVertexBuffer(buffer);
    unlockIndexBuffer(buffer);
}

// Rewrites positions and normals from the mesh's current state. A k of 0 addresses the base arrays
// and k of 1 or more addresses morph key k - 1. Both maps must hold vertexCount entries. If either
// map is null nothing is rewritten, but the upload still takes place.
void updateVertexBufferFromMesh(VertexBuffer* buffer, int k, MeshObject* mesh)
{
    buffer->currentKey = k - 1;
    if (buffer->vertexMap && buffer->normalFaces && mesh->vertices && mesh->faces) {
        for (int i = 0; i < buffer->vertexCount; i++) {
            int w = buffer->vertexMap[i];
            if (w >= 0 && w < mesh->vertexCount) setVertexPosition(buffer, i, &mesh->vertices[w].pos.x);
            int f = buffer->normalFaces[i];
            // A negative entry is the complement of a face number and asks for the reversed
            // normal: -6 means face 5 negated. The complement is used rather than a minus sign so
            // that face 0 can be reversed too, as -1.
            int face = f >= 0 ? f : ~f;
            // The position has already been written at this point; only the normal keeps its old
            // value.
            if (face >= mesh->faceCount) continue;
            Vector3 n = mesh->faces[face].normal;
            if (f < 0) n = {-n.x, -n.y, -n.z};
            setVertexNormalXYZ(buffer, i, n.x, n.y, n.z);
        }
    }
    if (k != 0) unlockMorphKey(buffer);
    else unlockVertexBuffer(buffer);
}

// Fills a constructed buffer from a temporary box mesh with all three size arguments 1. The fill
// copies the values out, so the mesh can be deleted straight away. If the generator yields no
// geometry, the buffer is left as it was. No subset is appended.
void fillVertexBufferUnitCube(VertexBuffer* buffer)
{
    MeshObject* box = newMeshObject();
    buildBoxMesh(box, 1.0f, 1.0f, 1.0f);
    if (box->vertexCount > 0 && box->faceCount > 0)
        fillVertexBufferFromMesh(buffer, box, VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV);
    deleteMeshObject(box);
}
