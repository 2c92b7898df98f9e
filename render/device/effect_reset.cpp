// Resetting the declared constants of a buffer's compiled effect.
#include "render/device/effect_constant_setters.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

// Values of the low 16 bits of a constantKinds entry, the only two types the reset writes; a
// constant of another type keeps its value.
constexpr int kMatrixConstant = 1;
constexpr int kVectorConstant = 2;

// The smaller of count and the table's capacity, so that a loop up to it stays inside the table
// even when the compiler counted more registers than the table holds.
template <typename T, int Limit>
int usableCount(const ShaderTable<T, Limit>& table, int count)
{
    return count < table.capacity ? count : table.capacity;
}

}  // namespace

// Sets matrices to identity and vectors to zero through the by-name setters; without a buffer or a
// compiler it does nothing.
void resetEffectConstants(VertexBuffer* buffer)
{
    ShaderCompiler* compiler = buffer ? buffer->compiler : nullptr;
    if (!compiler) return;
    Matrix4 identity;
    mat4Identity(&identity);
    const Vector4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    // Settable constants in declaration order: a name at the constant's
    // first register and no fixed value text.
    int registers = usableCount(compiler->constantNames, compiler->constantRegisterCount);
    // The loop indexes names and kinds alike, so the bound is the smallest of the register count
    // and both capacities.
    registers = usableCount(compiler->constantKinds, registers);
    for (int i = 0; i < registers; i++) {
        const char* name = compiler->constantNames[i];
        if (!name || !name[0]) continue;
        // The bound leaves this table out, hence its own check; past its end a constant counts as
        // having no fixed text.
        if (i < compiler->constantValueTexts.capacity && compiler->constantValueTexts[i]) continue;
        int kind = compiler->constantKinds[i];
        int type = kind & 0xffff;
        // The high half is the element count: 0x00030002 is a vector array of 3, set element by
        // element, while 0x00000001 has count 0 and is taken as one matrix.
        int count = (kind >> 16) & 0xffff;
        if (count == 0) count = 1;
        for (int e = 0; e < count; e++) {
            if (type == kMatrixConstant) {
                if (count == 1) setEffectMatrix(buffer, name, &identity);
                else setEffectArrayMatrix(buffer, name, e, &identity);
            } else if (type == kVectorConstant) {
                if (count == 1) setEffectVector4(buffer, name, &zero);
                else setEffectArrayVector4(buffer, name, e, &zero);
            }
        }
    }
    // These names carry no kind here, so each is set as a single vector.
    int implicitNames = usableCount(compiler->pixelUniformNames, compiler->pixelUniformCount);
    for (int i = 0; i < implicitNames; i++) {
        const char* name = compiler->pixelUniformNames[i];
        if (name && name[0]) setEffectVector4(buffer, name, &zero);
    }
}
