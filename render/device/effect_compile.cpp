// Effect compilation: a shader-script text into GL programs per pass, the
// error message of a failed compile or GL build, the first-character table of
// the constants, and the sharing of one compiled effect between buffers.
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/shared_effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/viewport_origin.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_translation_ahead.h"

bool deviceTraceEnabled = false;

namespace {

// An effect compiled inside a deferral has its programsPending flag set
// until its programs are made; the compiles and draws run on the thread
// that owns the GL context. (A flag in the buffer rather than a set of
// buffers: every draw asks.)
int deferralDepth = 0;

void markPending(VertexBuffer* buffer) { buffer->programsPending = 1; }

constexpr int kInfoLogSize = 8192;        // each GL log read
constexpr int kNumberedLineLimit = 1023;  // characters of one line that numbering keeps
constexpr int kMatrixType = 1;
constexpr int kVectorType = 2;

bool traceOpened = false;

bool glslPath(const ShaderCompiler* compiler) { return shaderWritesGlsl(compiler); }

// The settable constants: a name at the constant's register and no fixed
// value text. Calls visit(name, kind word) in slot order.
template <typename Visit>
void forEachSettableConstant(const ShaderCompiler* c, Visit visit)
{
    int count = c->constantRegisterCount;
    if (count > c->constantNames.capacity) count = c->constantNames.capacity;
    if (count > c->constantKinds.capacity) count = c->constantKinds.capacity;
    for (int i = 0; i < count; i++) {
        const char* name = c->constantNames[i];
        if (!name || !name[0]) continue;
        if (i < c->constantValueTexts.capacity && c->constantValueTexts[i]) continue;
        visit(name, c->constantKinds[i]);
    }
}

template <typename Visit>
void forEachImplicitName(const ShaderCompiler* c, Visit visit)
{
    int count = c->pixelUniformCount;
    if (count > c->pixelUniformNames.capacity) count = c->pixelUniformNames.capacity;
    for (int i = 0; i < count; i++) {
        const char* name = c->pixelUniformNames[i];
        if (name && name[0]) visit(name);
    }
}

char* copyText(const std::string& text)
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string readInfoLog(GLuint object, bool program)
{
    if (!object) return "";
    std::string log(kInfoLogSize, '\0');
    GLsizei length = 0;
    if (program) glGetProgramInfoLog(object, kInfoLogSize, &length, log.data());
    else glGetShaderInfoLog(object, kInfoLogSize, &length, log.data());
    if (length < 0) length = 0;
    if (length > kInfoLogSize - 1) length = kInfoLogSize - 1;
    log.resize(size_t(length));
    return log;
}

// "Vertex:" CR LF numbered vertex text, its log, "Fragment:" CR LF numbered
// fragment text, its log, "Program:" and the program log.
char* composeBuildMessage(const char* vertexText, const char* fragmentText, GLuint program, GLuint vertexShader,
                          GLuint fragmentShader)
{
    std::string programLog = readInfoLog(program, true);
    std::string vertexLog = readInfoLog(vertexShader, false);
    std::string fragmentLog = readInfoLog(fragmentShader, false);
    char* numberedVertex = numberShaderLines(vertexText ? vertexText : "", 1);
    char* numberedFragment = numberShaderLines(fragmentText ? fragmentText : "", 1);
    std::string message = "Vertex:\r\n";
    message += numberedVertex;
    message += "\n" + vertexLog + "\nFragment:\r\n";
    message += numberedFragment;
    message += "\n" + fragmentLog + "\nProgram:\n" + programLog + "\n";
    std::free(numberedVertex);
    std::free(numberedFragment);
    appendDeviceTrace(message.c_str());
    return copyText(message);
}

// A shader of the given kind from text, attached to program when it compiles.
GLuint buildShader(GLuint program, GLenum kind, const char* text, GLint* ok)
{
    GLuint shader = glCreateShader(kind);
    noteWindowPositionShader(text);  // such a shader cannot be drawn through a viewport origin
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    *ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, ok);
    if (*ok) glAttachShader(program, shader);
    return shader;
}

void borrowEffect(VertexBuffer* buffer, VertexBuffer* owner)
{
    buffer->effectBorrowed = 1;
    buffer->effectOwner = owner;
    owner->effectShared = 1;
    buffer->compiler = owner->compiler;
    std::memcpy(buffer->constantSlots, owner->constantSlots, sizeof buffer->constantSlots);
    advanceEffectRecordsEpoch();  // a name of this buffer may find another record now
    ShaderCompiler* c = owner->compiler;
    int passes = c ? c->passCount : 0;
    if (passes > kVertexBufferPasses) passes = kVertexBufferPasses;
    if (effectProgramsPending(owner)) markPending(buffer);
    VertexBufferPassObjects& to = buffer->passObjects;
    const VertexBufferPassObjects& from = owner->passObjects;
    for (int p = 0; p < passes; p++) {
        if (glslPath(c)) {
            to.program[p] = from.program[p];
            to.vertexShader[p] = from.vertexShader[p];
            to.fragmentShader[p] = from.fragmentShader[p];
        } else {
            to.asmVertexProgram[p] = from.asmVertexProgram[p];
            to.asmFragmentProgram[p] = from.asmFragmentProgram[p];
            to.asmPassByte[p] = from.asmPassByte[p];
        }
    }
}

// The record of an identical text compiled before, matched on the text alone.
SharedEffectScript* findSharedText(const char* text)
{
    size_t length = std::strlen(text);
    for (SharedEffectScript* entry = sharedEffectScripts.first; entry; entry = entry->next)
        if (size_t(entry->length) == length && std::memcmp(entry->text, text, length) == 0) return entry;
    return nullptr;
}

// Records for the constants whose first byte no other settable constant or
// implicit name starts with; the others get theirs from the setters.
void buildFirstCharacterTable(VertexBuffer* buffer, ShaderCompiler* c)
{
    std::memset(buffer->constantSlots, 0, sizeof buffer->constantSlots);
    advanceEffectRecordsEpoch();  // a name of this buffer may find another record now
    int counts[256] = {};
    forEachSettableConstant(c, [&](const char* name, int) { counts[uint8_t(name[0])]++; });
    forEachImplicitName(c, [&](const char* name) { counts[uint8_t(name[0])]++; });
    forEachSettableConstant(c, [&](const char* name, int word) {
        uint8_t first = uint8_t(name[0]);
        if (counts[first] != 1) return;
        int type = word & 0xffff;
        int length = (word >> 16) & 0xffff;
        int kind = type == kMatrixType ? (length >= 2 ? kEffectMatrixArray : kEffectMatrix)
                                       : (length >= 2 ? kEffectVectorArray : kEffectVector);
        if (type != kMatrixType && type != kVectorType) kind = kEffectVector;
        buffer->constantSlots[first] = appendEffectConstant(c, name, kind);
    });
}

}  // namespace

void appendDeviceTrace(const char* text)
{
    if (!deviceTraceEnabled || !text) return;
    FILE* file = std::fopen("kru_trace.txt", traceOpened ? "a" : "w");
    if (!file) return;
    traceOpened = true;
    std::fputs(text, file);
    std::fclose(file);
}

char* numberShaderLines(const char* text, int withNumbers)
{
    std::string out;
    if (!text) text = "";
    int number = 1;
    const char* line = text;
    while (*line) {
        const char* end = std::strchr(line, '\n');
        size_t length = end ? size_t(end - line) : std::strlen(line);
        if (withNumbers) {
            char label[16];
            if (number < 10) std::snprintf(label, sizeof label, "000%d", number);
            else if (number < 100) std::snprintf(label, sizeof label, "00%d", number);
            else if (number < 1000) std::snprintf(label, sizeof label, "0%d", number);
            else std::snprintf(label, sizeof label, "%d", number);
            out.append(label, 4);
            out += '\t';
        }
        out.append(line, length < size_t(kNumberedLineLimit) ? length : size_t(kNumberedLineLimit));
        out += "\r\n";
        number++;
        if (!end) break;
        line = end + 1;
    }
    return copyText(out);
}

bool effectUsesValueCoef(const ShaderCompiler* compiler)
{
    bool range = false, valueCoef = false;
    auto check = [&](const char* name) {
        if (std::strcmp(name, "Range") == 0) range = true;
        if (std::strcmp(name, "value_coef") == 0) valueCoef = true;
    };
    forEachSettableConstant(compiler, [&](const char* name, int) { check(name); });
    forEachImplicitName(compiler, check);
    return !range && valueCoef;
}

void storeEffectName(VertexBuffer* buffer, const char* fileName)
{
    if (!buffer) return;
    if (!fileName) fileName = "";
    const size_t length = std::strlen(fileName);
    const size_t keep = kEffectNameSize - 1;
    const char* from = length > keep ? fileName + (length - keep) : fileName;
    std::snprintf(buffer->effectName, sizeof buffer->effectName, "%s", from);
}

char* compileEffect(VertexBuffer* buffer, const char* text) { return compileEffectMode(buffer, text, -1); }

ShaderTranslationRequest effectTranslationRequest(const char* text, int mode, int32_t sizeDest0Wanted,
                                                  int32_t sizeDest1Wanted)
{
    ShaderTranslationRequest request;
    request.text = text;
    request.mode = mode;
    request.flags = kEffectCompileFlags;
    request.sizeDest0Wanted = sizeDest0Wanted;
    request.sizeDest1Wanted = sizeDest1Wanted;
    // The passes a buffer holds program texts for.
    request.programTextPasses =
        kVertexBufferPasses < kShaderTranslationTextPasses ? kVertexBufferPasses : kShaderTranslationTextPasses;
    return request;
}

namespace {

// The GL program of every pass from the buffer's program texts (made from
// its compiler where a text is missing, as for the heir of a shared effect):
// null, else the message of the first pass that fails to build.
char* buildPassPrograms(VertexBuffer* buffer)
{
    if (!deviceGLReady()) return nullptr;  // no context: the effect keeps its texts and no programs
    ShaderCompiler* c = buffer->compiler;
    int passes = c ? c->passCount : 0;
    if (passes > kVertexBufferPasses) passes = kVertexBufferPasses;
    VertexBufferPassObjects& o = buffer->passObjects;
    for (int p = 0; p < passes; p++) {
        if (!buffer->passProgramTexts[p][0]) {
            std::free(buffer->passProgramTexts[p][1]);
            buffer->passProgramTexts[p][0] = getVertexProgramText(c, p);
            buffer->passProgramTexts[p][1] = getFragmentProgramText(c, p);
        }
        const char* vertexText = buffer->passProgramTexts[p][0];
        const char* fragmentText = buffer->passProgramTexts[p][1];
        o.program[p] = glCreateProgram();
        GLint vertexOk = 0, fragmentOk = 1, linked = 0;
        o.vertexShader[p] = buildShader(o.program[p], GL_VERTEX_SHADER, vertexText ? vertexText : "", &vertexOk);
        o.fragmentShader[p] = 0;
        if (fragmentText)
            o.fragmentShader[p] = buildShader(o.program[p], GL_FRAGMENT_SHADER, fragmentText, &fragmentOk);
        glLinkProgram(o.program[p]);
        glGetProgramiv(o.program[p], GL_LINK_STATUS, &linked);
        if (!vertexOk || !fragmentOk || !linked)
            return composeBuildMessage(vertexText, fragmentText, o.program[p], o.vertexShader[p], o.fragmentShader[p]);
        glValidateProgram(o.program[p]);
    }
    return nullptr;
}

void copyPassPrograms(VertexBuffer* buffer, const VertexBuffer* owner)
{
    buffer->passObjects = owner->passObjects;
    buffer->programsPending = 0;
}

}  // namespace

void beginEffectProgramDeferral() { deferralDepth++; }
void endEffectProgramDeferral()
{
    if (deferralDepth > 0) deferralDepth--;
}

bool effectProgramsPending(const VertexBuffer* buffer) { return buffer && buffer->programsPending != 0; }

void forgetPendingEffectPrograms(VertexBuffer* buffer)
{
    if (buffer) buffer->programsPending = 0;
}

bool ensureEffectPrograms(VertexBuffer* buffer)
{
    if (!buffer || !effectProgramsPending(buffer)) return true;
    if (buffer->effectBorrowed && buffer->effectOwner && buffer->effectOwner != buffer) {
        VertexBuffer* owner = buffer->effectOwner;
        const bool built = ensureEffectPrograms(owner);
        copyPassPrograms(buffer, owner);
        return built;
    }
    buffer->programsPending = 0;
    if (!buffer->compiler || !glslPath(buffer->compiler)) return true;
    char* message = buildPassPrograms(buffer);
    if (message) {
        std::fprintf(stderr, "%s: %s\n", buffer->effectName[0] ? buffer->effectName : "effect", message);
        appendDeviceTrace(message);
        std::free(message);
    }
    // The buffers that borrowed the effect while it was pending draw with
    // the same programs.
    if (SharedEffectScript* entry = findSharedEffectByOwner(buffer))
        for (SharedEffectSharer* node = entry->firstSharer; node; node = node->next)
            if (effectProgramsPending(node->buffer)) copyPassPrograms(node->buffer, buffer);
    return message == nullptr;
}

char* compileEffectMode(VertexBuffer* buffer, const char* text, int mode)
{
    if (!buffer || !text) return copyText("Syntax error in line : 0 : \"\"");
    RenderDevice* device = buffer->device ? buffer->device : processDevice;
    bool sharing = device && device->automaticallyCloneShaders;
    // An identical text compiled before: borrow its effect.
    if (sharing && !buffer->compiler) {
        if (SharedEffectScript* entry = findSharedText(text)) {
            borrowEffect(buffer, entry->owner);
            buffer->flags |= VB_EFFECT;
            addSharedEffectSharer(entry, buffer);
            return nullptr;
        }
    }
    // A buffer is compiled once.
    if (buffer->compiler) {
        buffer->flags |= VB_EFFECT;
        return nullptr;
    }
    // The translation from a fresh record: the one made ahead for this
    // very request when there is one, else made now.
    const ShaderTranslationRequest request =
        effectTranslationRequest(text, mode, buffer->sizeDestRequests[0], buffer->sizeDestRequests[1]);
    ShaderTranslation translation;
    if (!takeShaderTranslationAhead(request, &translation)) translation = translateShaderRequest(request);
    ShaderCompiler* c = translation.compiler;
    buffer->compiler = c;
    advanceEffectRecordsEpoch();  // what was kept of a compiler at this address lapses
    if (!translation.compiled) {
        // The message is composed in a buffer that holds it whole: the
        // texts it quotes are bounded by the compiler's error fields.
        std::string whole(kShaderErrorTextSize * 4 + 1024, '\0');
        formatShaderErrorText(c, text, whole.data(), int(whole.size()));
        std::string message = whole.c_str();
        appendDeviceTrace(message.c_str());
        return copyText(message);
    }
    if (glslPath(c)) {
        // The program texts of every pass, and their GL objects unless
        // they are to be made when the effect is first drawn.
        int passes = c->passCount;
        if (passes > kVertexBufferPasses) passes = kVertexBufferPasses;
        for (int p = 0; p < passes; p++) {
            std::free(buffer->passProgramTexts[p][0]);
            std::free(buffer->passProgramTexts[p][1]);
            // The translation made the texts of the passes it was asked for
            // (the vertex text is never null when made).
            const bool made = p < kShaderTranslationTextPasses && translation.programTexts[p][0];
            buffer->passProgramTexts[p][0] = made ? translation.programTexts[p][0] : getVertexProgramText(c, p);
            buffer->passProgramTexts[p][1] = made ? translation.programTexts[p][1] : getFragmentProgramText(c, p);
            if (made) translation.programTexts[p][0] = translation.programTexts[p][1] = nullptr;
        }
        for (auto& left : translation.programTexts)  // none: the same passes were asked for
            for (char*& text : left) {
                std::free(text);
                text = nullptr;
            }
        if (deferralDepth > 0) markPending(buffer);
        else if (char* message = buildPassPrograms(buffer)) return message;
        // Whether the effect reads valuecoef, and its table of first characters.
        buffer->usesValueCoef = effectUsesValueCoef(c) ? 1 : 0;
        buildFirstCharacterTable(buffer, c);
        // The text recorded for later buffers to borrow.
        if (sharing) addSharedEffectEntry(text, buffer);
    }
    buffer->flags |= VB_EFFECT;
    return nullptr;
}

int shareEffectFrom(VertexBuffer* buffer, VertexBuffer* owner)
{
    if (!buffer || !owner || buffer == owner) return owner && owner->compiler ? owner->compiler->passCount : 0;
    borrowEffect(buffer, owner);
    buffer->flags |= VB_EFFECT;
    return owner->compiler ? owner->compiler->passCount : 0;
}
