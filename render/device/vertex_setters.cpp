// Vertex setters and the uploads of the CPU arrays into the GL buffers.
#include <GL/glew.h>

#include "render/device/element_buffer_binding.h"
#include "render/device/vertex_buffer.h"

namespace {

// Writes single vertices and faces into a buffer's CPU arrays, then copies those arrays into its
// GL buffers. The calls share currentKey: lockVertexBuffer points position and normal writes at
// the base arrays, selectMorphKey at one morph key, and both vertex unlocks go back to the base.
// Setters skip an index out of range or an array that was not allocated, so a fill can call them
// without testing the format. The data reaches GL at an unlock: unlockVertexBuffer for the base
// arrays, unlockMorphKey for the selected key, unlockIndexBuffer for the faces.
bool vertexInRange(const VertexBuffer* buffer, int i) { return i >= 0 && i < buffer->vertexCount; }

// The position or normal array the current key selects; null when the key
// names no array.
float* keyedArray(VertexBuffer* buffer, float* base, float** keys)
{
    int key = buffer->currentKey;
    if (key == -1) return base;
    // With keyCount 2, keys 0 and 1 select an array; key 2 gives null, which put3 takes as nothing
    // to write.
    if (key < 0 || key >= buffer->keyCount || !keys) return nullptr;
    return keys[key];
}

void put3(float* array, int i, float x, float y, float z)
{
    // Null means a block that was not allocated or a key that selects nothing; testing it here
    // spares the position and normal setters their own check.
    if (!array) return;
    array[3 * i] = x;
    array[3 * i + 1] = y;
    array[3 * i + 2] = z;
}

void put2(float* array, int i, float u, float v)
{
    if (!array) return;
    array[2 * i] = u;
    array[2 * i + 1] = v;
}

// One upload: n x element bytes of array at the block's byte offset.
void uploadBlock(const VertexBuffer* buffer, const void* source, const void* array, int elementBytes)
{
    if (!array) return;  // a block the flags did not allocate has nothing to send
    // The source field holds a byte offset into the bound array buffer, not an address to read, so
    // the caller must bind arrayBufferName first.
    GLintptr offset = GLintptr(reinterpret_cast<uintptr_t>(source));
    // The count is widened before the multiplication, so a large buffer does not overflow int.
    // 1000 positions of 12 bytes send 12000 bytes; the whole block goes even if one vertex
    // changed.
    glBufferSubData(GL_ARRAY_BUFFER, offset, GLsizeiptr(buffer->vertexCount) * elementBytes, array);
}

}  // namespace

// Belongs before a fill of the base arrays: with a morph key still selected, positions and normals
// would go to that key and setVertexTexCoord would write nothing.
void lockVertexBuffer(VertexBuffer* buffer) { buffer->currentKey = -1; }

// The key is stored unchecked; keyedArray tests it at each write and unlockMorphKey tests it again
// before uploading.
void selectMorphKey(VertexBuffer* buffer, int key) { buffer->currentKey = key; }

void setVertexPosition(VertexBuffer* buffer, int i, const float* xyz)
{
    setVertexPositionXYZ(buffer, i, xyz[0], xyz[1], xyz[2]);
}

void setVertexPositionXYZ(VertexBuffer* buffer, int i, float x, float y, float z)
{
    if (!vertexInRange(buffer, i)) return;
    put3(keyedArray(buffer, buffer->positions, buffer->keyPositions), i, x, y, z);
}

void setVertexNormal(VertexBuffer* buffer, int i, const float* xyz)
{
    setVertexNormalXYZ(buffer, i, xyz[0], xyz[1], xyz[2]);
}

void setVertexNormalXYZ(VertexBuffer* buffer, int i, float x, float y, float z)
{
    if (!vertexInRange(buffer, i)) return;
    put3(keyedArray(buffer, buffer->normals, buffer->keyNormals), i, x, y, z);
}

void setVertexTexCoord(VertexBuffer* buffer, int i, float u, float v)
{
    // Keys carry only positions and normals, so set 0 is left alone while one is selected. Sets 1
    // to 3, colours and bones ignore currentKey and write in either state.
    if (buffer->currentKey != -1 || !vertexInRange(buffer, i)) return;
    put2(buffer->texCoords0, i, u, v);
}

void copyVertexTexCoord(VertexBuffer* buffer, int i, const float* uv) { setVertexTexCoord(buffer, i, uv[0], uv[1]); }

void copyVertexTexCoord1(VertexBuffer* buffer, int i, const float* uv) { setVertexTexCoord1(buffer, i, uv[0], uv[1]); }

void setVertexTexCoord1(VertexBuffer* buffer, int i, float u, float v)
{
    if (vertexInRange(buffer, i)) put2(buffer->texCoords1, i, u, v);
}

void setVertexTexCoord2(VertexBuffer* buffer, int i, float u, float v)
{
    if (vertexInRange(buffer, i)) put2(buffer->texCoords2, i, u, v);
}

void setVertexTexCoord3(VertexBuffer* buffer, int i, float u, float v)
{
    if (vertexInRange(buffer, i)) put2(buffer->texCoords3, i, u, v);
}

void setVertexColor(VertexBuffer* buffer, int i, float r, float g, float b, float a)
{
    if (!vertexInRange(buffer, i) || !buffer->colours) return;
    float* c = buffer->colours + 4 * i;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    c[3] = a;
}

void setVertexColorOpaque(VertexBuffer* buffer, int i, float r, float g, float b)
{
    setVertexColor(buffer, i, r, g, b, 1.0f);
}

void setVertexBoneWeight(VertexBuffer* buffer, int i, int slot, float weight)
{
    // Each vertex owns four slots in a row; slot 4 of vertex i would be slot 0 of vertex i + 1.
    if (!vertexInRange(buffer, i) || slot < 0 || slot > 3) return;
    // All three arrays are needed, because the packed value is rebuilt from both the index and the
    // weight.
    if (!buffer->boneWeights || !buffer->packedBones || !buffer->boneIndices) return;
    buffer->boneWeights[4 * i + slot] = weight;
    // One float carries both values: bone 3 with weight 0.25 packs to 6.25. They stay separable
    // while the weight is at least 0 and below 2. Both bone setters repack, so they may be called
    // in either order.
    buffer->packedBones[4 * i + slot] = 2.0f * float(buffer->boneIndices[4 * i + slot]) + weight;
}

void setVertexBoneIndex(VertexBuffer* buffer, int i, int slot, int bone)
{
    if (!vertexInRange(buffer, i) || slot < 0 || slot > 3) return;
    if (!buffer->boneWeights || !buffer->packedBones || !buffer->boneIndices) return;
    // Only the low eight bits are kept, so bones run from 0 to 255. Packing uses the stored value
    // to keep boneIndices and packedBones in agreement.
    uint8_t stored = uint8_t(bone);
    buffer->boneIndices[4 * i + slot] = stored;
    buffer->packedBones[4 * i + slot] = 2.0f * float(stored) + buffer->boneWeights[4 * i + slot];
}

void setFaceIndices(VertexBuffer* buffer, int t, int a, int b, int c)
{
    // The division rounds down, so an incomplete last triangle cannot be written: 10 indices
    // accept t from 0 to 2.
    if (t < 0 || t >= buffer->indexCount / 3 || !buffer->indices) return;
    buffer->indices[3 * t] = uint32_t(a);
    buffer->indices[3 * t + 1] = uint32_t(b);
    buffer->indices[3 * t + 2] = uint32_t(c);
}

// Picks the blocks to send from the flags first and from vertexType only when neither VB_MORPH nor
// VB_BONES is set. Without GL buffers it just resets the lock state.
void unlockVertexBuffer(VertexBuffer* buffer)
{
    if (buffer->usesGLBuffers) {
        uint32_t flags = buffer->flags;
        int type = buffer->vertexType;
        if ((flags & VB_MORPH) && type != 5) {
            // Morph buffers of another type than 5 leave GL buffers for good here; a later
            // unlockIndexBuffer then returns at once, as it tests the same field.
            buffer->usesGLBuffers = 0;
        } else if (buffer->arrayBufferName && !((flags & VB_BONES) && !(flags & VB_MORPH) && type != 5)) {
            // A buffer with VB_BONES but no VB_MORPH gets here only with type 5; with another type
            // nothing is sent and usesGLBuffers stays set.
            glBindBuffer(GL_ARRAY_BUFFER, buffer->arrayBufferName);
            const VertexBuffer* b = buffer;
            if (flags & VB_MORPH) {
                // Sends the base shape only; each key's arrays go up through unlockMorphKey.
                uploadBlock(b, b->positionSource, b->positions, 12);
                uploadBlock(b, b->normalSource, b->normals, 12);
                uploadBlock(b, b->tex0Source, b->texCoords0, 8);
            } else if (flags & VB_BONES) {
                uploadBlock(b, b->positionSource, b->positions, 12);
                // A partial upload sends positions and normals alone, leaving the bones and
                // texture coordinates that GL already holds.
                if (!buffer->partialUpload) uploadBlock(b, b->packedBoneSource, b->packedBones, 16);
                uploadBlock(b, b->normalSource, b->normals, 12);
                if (!buffer->partialUpload) uploadBlock(b, b->tex0Source, b->texCoords0, 8);
            } else {
                // The type fixes the set of blocks, and uploadBlock still drops those without an
                // array. A type not listed sends nothing.
                switch (type) {
                case 1:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    break;
                case 2:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    break;
                case 3:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    break;
                case 4:
                case 6:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    uploadBlock(b, b->tex1Source, b->texCoords1, 8);
                    break;
                case 5:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->normalSource, b->normals, 12);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    break;
                case 7:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    uploadBlock(b, b->tex1Source, b->texCoords1, 8);
                    uploadBlock(b, b->tex2Source, b->texCoords2, 8);
                    break;
                case 8:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    uploadBlock(b, b->normalSource, b->normals, 12);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    uploadBlock(b, b->tex1Source, b->texCoords1, 8);
                    break;
                case 9:
                    uploadBlock(b, b->positionSource, b->positions, 12);
                    uploadBlock(b, b->colourSource, b->colours, 16);
                    uploadBlock(b, b->normalSource, b->normals, 12);
                    uploadBlock(b, b->tex0Source, b->texCoords0, 8);
                    uploadBlock(b, b->tex1Source, b->texCoords1, 8);
                    uploadBlock(b, b->tex2Source, b->texCoords2, 8);
                    uploadBlock(b, b->tex3Source, b->texCoords3, 8);
                    break;
                default: break;
                }
            }
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            arrayBufferUnbound();  // the draw core's record of the binding follows
        }
    }
    // Runs on every path, so partialUpload covers a single unlock and must be set again before the
    // next one.
    buffer->currentKey = -1;
    buffer->partialUpload = 0;
}

// Must run while the key is still selected: after unlockVertexBuffer currentKey is -1 and nothing
// would be sent. The base arrays and partialUpload are not touched.
void unlockMorphKey(VertexBuffer* buffer)
{
    int key = buffer->currentKey;
    if (buffer->usesGLBuffers && key >= 0 && buffer->arrayBufferName) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer->arrayBufferName);
        // The key was stored unchecked, so it is compared with keyCount before it indexes the key
        // tables.
        if ((buffer->flags & VB_MORPH) && buffer->vertexType == 5 && key < buffer->keyCount) {
            uploadBlock(buffer, buffer->keyPositionSources[key], buffer->keyPositions[key], 12);
            uploadBlock(buffer, buffer->keyNormalSources[key], buffer->keyNormals[key], 12);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        arrayBufferUnbound();  // the draw core's record of the binding follows
    }
    buffer->currentKey = -1;
}

void unlockIndexBuffer(VertexBuffer* buffer)
{
    if (!buffer->usesGLBuffers || !buffer->elementBufferName || !buffer->indices) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->elementBufferName);
    // Indices are 32-bit, hence 4 bytes each; the whole list is sent from offset 0.
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(buffer->indexCount) * 4, buffer->indices);
    releaseElementBuffer();  // the draw core's record of the binding follows
}
