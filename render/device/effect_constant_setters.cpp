// The four setters resetEffectConstants calls, in their own file so that a
// program may put its own in their place. Array indices are checked against
// the record's storage: 320 matrices, 256 vectors.
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

// A CPU-target effect keeps its constants in the pass programs of its
// compile as well: each setter writes them there too.
ShaderCompiler* cpuTargetCompiler(VertexBuffer* buffer)
{
    if (!buffer || !buffer->compiler || buffer->compiler->target != 2) return nullptr;
    return buffer->compiler;
}

// An element past the array's highest one lengthens the upload.
void growArray(VertexBuffer* buffer, EffectConstant* r, int index)
{
    if (index <= r->highestIndex) return;
    r->highestIndex = index;
    r->dirty = 1;
    buffer->constantsChanged = 1;
}

}  // namespace

void setEffectMatrix(VertexBuffer* buffer, const char* name, const Matrix4* matrix)
{
    if (!matrix) return;
    storeEffectValue(buffer, name, kEffectMatrix, 0, matrix->m, 16);
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectMatrix(compiler, name, 0, *matrix);
}

void setEffectVector4(VertexBuffer* buffer, const char* name, const Vector4* value)
{
    if (!value) return;
    const float v[4] = {value->x, value->y, value->z, value->w};
    storeEffectValue(buffer, name, kEffectVector, 0, v, 4);
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectVector(compiler, name, 0, *value);
}

void setEffectArrayMatrix(VertexBuffer* buffer, const char* name, int index, const Matrix4* matrix)
{
    if (!matrix || index < 0 || index >= kEffectMatrixArrayLimit) return;
    EffectConstant* r = storeEffectValue(buffer, name, kEffectMatrixArray, index * 16, matrix->m, 16);
    if (!r) return;
    growArray(buffer, r, index);
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectMatrix(compiler, name, index, *matrix);
}

void setEffectArrayVector4(VertexBuffer* buffer, const char* name, int index, const Vector4* value)
{
    if (!value || index < 0 || index >= kEffectVectorArrayLimit) return;
    const float v[4] = {value->x, value->y, value->z, value->w};
    EffectConstant* r = storeEffectValue(buffer, name, kEffectVectorArray, kEffectVectorArrayBase + index * 4, v, 4);
    if (!r) return;
    growArray(buffer, r, index);
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectVector(compiler, name, index, *value);
}
