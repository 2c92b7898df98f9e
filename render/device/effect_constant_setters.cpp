// The four setters resetEffectConstants calls, in their own file so that a
// program may put its own in their place. Array indices are checked against
// the record's storage: 320 matrices, 256 vectors.
#include <cstring>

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

}  // namespace

void setEffectMatrix(VertexBuffer* buffer, const char* name, const Matrix4* matrix)
{
    if (!matrix) return;
    if (EffectConstant* r = effectValueRecord(buffer, name, kEffectMatrix))
        std::memcpy(r->matrix, matrix->m, sizeof r->matrix);
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectMatrix(compiler, name, 0, *matrix);
}

void setEffectVector4(VertexBuffer* buffer, const char* name, const Vector4* value)
{
    if (!value) return;
    if (EffectConstant* r = effectValueRecord(buffer, name, kEffectVector)) {
        r->vector[0] = value->x;
        r->vector[1] = value->y;
        r->vector[2] = value->z;
        r->vector[3] = value->w;
    }
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectVector(compiler, name, 0, *value);
}

void setEffectArrayMatrix(VertexBuffer* buffer, const char* name, int index, const Matrix4* matrix)
{
    if (!matrix || index < 0 || index >= kEffectMatrixArrayLimit) return;
    EffectConstant* r = effectValueRecord(buffer, name, kEffectMatrixArray);
    if (!r) return;
    std::memcpy(&r->arrayStorage[index * 16], matrix->m, sizeof matrix->m);
    if (index > r->highestIndex) r->highestIndex = index;
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectMatrix(compiler, name, index, *matrix);
}

void setEffectArrayVector4(VertexBuffer* buffer, const char* name, int index, const Vector4* value)
{
    if (!value || index < 0 || index >= kEffectVectorArrayLimit) return;
    EffectConstant* r = effectValueRecord(buffer, name, kEffectVectorArray);
    if (!r) return;
    float* element = &r->arrayStorage[kEffectVectorArrayBase + index * 4];
    element[0] = value->x;
    element[1] = value->y;
    element[2] = value->z;
    element[3] = value->w;
    if (index > r->highestIndex) r->highestIndex = index;
    if (ShaderCompiler* compiler = cpuTargetCompiler(buffer)) setCpuEffectVector(compiler, name, index, *value);
}
