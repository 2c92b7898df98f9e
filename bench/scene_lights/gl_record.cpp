// The recorder's wrappers, the record of each call and the replay.
#include "bench/scene_lights/gl_record.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace glrecord {
namespace {

// The switch for the wrappers below. While it is false they pass their call straight to GL, which
// is also what happens when replayFrame itself draws, clears, blits or uploads through them, so a
// replay adds nothing to the list.
bool recording = false;
// Draws, clears, blits and uploads share this one list in call order, so that an upload between
// two draws is replayed between the same two draws.
std::vector<Event> recorded;
// Uploads that recordUpload could not turn into events in the current record. startRecord sets it
// to zero and finishRecord copies it into the Replay.
size_t uploads = 0;
double finishWait = 0;  // ms in finishFrame

// GL keeps separate stencil values for front and back faces under different query names; back
// chooses the set. The fields must stay in step with applyFace, which compares and sends them.
StencilFace snapshotFace(bool back)
{
    StencilFace f;
    glGetIntegerv(back ? GL_STENCIL_BACK_FUNC : GL_STENCIL_FUNC, &f.func);
    glGetIntegerv(back ? GL_STENCIL_BACK_REF : GL_STENCIL_REF, &f.ref);
    glGetIntegerv(back ? GL_STENCIL_BACK_VALUE_MASK : GL_STENCIL_VALUE_MASK, &f.mask);
    glGetIntegerv(back ? GL_STENCIL_BACK_FAIL : GL_STENCIL_FAIL, &f.fail);
    glGetIntegerv(back ? GL_STENCIL_BACK_PASS_DEPTH_FAIL : GL_STENCIL_PASS_DEPTH_FAIL, &f.zFail);
    glGetIntegerv(back ? GL_STENCIL_BACK_PASS_DEPTH_PASS : GL_STENCIL_PASS_DEPTH_PASS, &f.pass);
    glGetIntegerv(back ? GL_STENCIL_BACK_WRITEMASK : GL_STENCIL_WRITEMASK, &f.write);
    return f;
}

// Gives how many numbers GL returns for one uniform of this type and whether they are read as
// integers. snapshotUniforms sizes its buffer from the result before GL writes into it, so a count
// that is too small would let GL write past the end. The type cases must match those of
// setUniform, which reads the vector chosen here.
int uniformComponents(GLenum type, bool* integer)
{
    *integer = false;
    switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    case GL_FLOAT_MAT2: return 4;
    case GL_FLOAT_MAT3: return 9;
    case GL_FLOAT_MAT4: return 16;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: *integer = true; return 2;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: *integer = true; return 3;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: *integer = true; return 4;
    default: *integer = true; return 1;  // int, bool, samplers
    }
}

// Every active uniform of the program, each array element apart.
std::vector<Uniform> snapshotUniforms(GLuint program)
{
    std::vector<Uniform> out;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint u = 0; u < count; u++) {
        char name[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(u), sizeof name, nullptr, &size, &type, name);
        name[sizeof name - 1] = 0;
        std::string base = name;
        // GL reports an array under the name of its first element. For weights[0] with size 3 the
        // base becomes weights, and the loop below asks for weights[0], weights[1] and weights[2],
        // each with its own location and its own Uniform.
        if (const size_t b = base.find('['); b != std::string::npos) base.resize(b);
        for (GLint e = 0; e < size; e++) {
            const std::string element = size > 1 ? base + "[" + std::to_string(e) + "]" : base;
            const GLint location = glGetUniformLocation(program, element.c_str());
            // An active uniform can have no location, for example a built-in one or a member of a
            // uniform block; it cannot be set with glUniform and is left out of the record.
            if (location < 0) continue;
            bool integer = false;
            const int n = uniformComponents(type, &integer);
            // Only one of the two vectors is filled, f or i, and the other stays empty. sameValue
            // relies on that when it compares both.
            Uniform v{location, type, {}, {}};
            if (integer) {
                v.i.resize(size_t(n));
                glGetUniformiv(program, location, v.i.data());
            } else {
                v.f.resize(size_t(n));
                glGetUniformfv(program, location, v.f.data());
            }
            out.push_back(std::move(v));
        }
    }
    return out;
}

// The bindings a call draws with: program, index buffer, textures and
// vertex arrays.
void snapshotBindings(Event& e)
{
    glGetIntegerv(GL_CURRENT_PROGRAM, &e.program);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &e.elementBuffer);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &e.arrayBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &e.activeUnit);
    // The texture bindings can only be queried for the active unit, so the loop has to switch
    // units. The unit saved above is put back afterwards; otherwise the engine's next
    // glBindTexture would go to the last unit visited, 7, instead of its own.
    for (int u = 0; u < kUnits; u++) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &e.textures2D[u]);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &e.texturesCube[u]);
    }
    glActiveTexture(GLenum(e.activeUnit));
    // The attribute's buffer is the one that was bound when its pointer was set, which can differ
    // from the current GL_ARRAY_BUFFER; that is why both are recorded.
    for (int a = 0; a < kAttributes; a++) {
        Attribute& at = e.attributes[a];
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &at.enabled);
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &at.buffer);
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_SIZE, &at.size);
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_TYPE, &at.type);
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &at.normalised);
        glGetVertexAttribiv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_STRIDE, &at.stride);
        glGetVertexAttribPointerv(GLuint(a), GL_VERTEX_ATTRIB_ARRAY_POINTER, &at.pointer);
    }
}

// Completes an event whose call arguments the wrapper has filled in. It runs before the real call
// and leaves GL's bindings as it found them, so the recorded call still draws as the engine
// intended.
void recordEvent(Event e)
{
    snapshotBindings(e);
    e.states = snapshotStates();
    const bool draw = e.kind != Event::kClear && e.kind != Event::kBlit;
    // snapshotBindings must have run first, since it fills in e.program. Clears and blits use no
    // uniforms and program 0 has none, so the costly query is skipped for them.
    if (e.program && draw) e.uniforms = snapshotUniforms(GLuint(e.program));
    recorded.push_back(std::move(e));
}

// Looks the name up in the libraries that come after this program in the search order. A plain use
// of the name would find the wrapper defined here, which would then call itself. A missing entry
// point ends the program, as the wrapper would have nothing to call.
template <typename Fn>
Fn realEntry(const char* name)
{
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        std::fprintf(stderr, "GL record: no %s in the GL library\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

// The GLEW entry points as they were before installRecorder swapped them. The wrappers call
// through these; calling the GLEW names there would lead back into the wrappers.
PFNGLDRAWRANGEELEMENTSPROC realDrawRange = nullptr;
PFNGLBLITFRAMEBUFFERPROC realBlit = nullptr;
PFNGLBUFFERSUBDATAPROC realBufferSubData = nullptr;
PFNGLBUFFERDATAPROC realBufferData = nullptr;

void GLAPIENTRY drawRangeWrapper(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices)
{
    if (recording) {
        Event e;
        e.kind = Event::kRange;
        // The indices are kept as a pointer and not copied. With an index buffer bound it is an
        // offset into that buffer; without one it points to client memory, which must still hold
        // the same indices at replay.
        e.mode = mode, e.start = start, e.end = end, e.count = count, e.type = type, e.indices = indices;
        recordEvent(std::move(e));
    }
    realDrawRange(mode, start, end, count, type, indices);
}

void GLAPIENTRY blitWrapper(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1,
                            GLbitfield mask, GLenum filter)
{
    if (recording) {
        Event e;
        e.kind = Event::kBlit;
        e.blit = {{sx0, sy0, sx1, sy1}, {dx0, dy0, dx1, dy1}, mask, filter};
        recordEvent(std::move(e));
    }
    realBlit(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
}

// The buffer bound to an upload's target, for the two targets the record
// replays; 0 (and the upload counted as left out) for any other.
GLint boundBufferOf(GLenum target)
{
    GLint name = 0;
    if (target == GL_ARRAY_BUFFER) glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &name);
    else if (target == GL_ELEMENT_ARRAY_BUFFER) glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &name);
    return name;
}

// Records an upload the frame makes, with a copy of its data (none for a
// null pointer), so that the replay makes it too.
void recordUpload(GLenum target, GLintptr offset, GLsizeiptr size, const void* data, GLenum usage, bool whole)
{
    const GLint buffer = boundBufferOf(target);
    // An upload with no buffer bound to its target or with a negative size is counted as left out
    // too, not only one to another target. The real call is still made by the wrapper, so GL
    // reports its errors as usual.
    if (!buffer || size < 0) {
        uploads++;
        return;
    }
    // An upload does not go through recordEvent, so its states, program and bindings keep their
    // defaults. prepare and replayFrame therefore have to handle kUpload before they look at any
    // of those fields.
    Event e;
    e.kind = Event::kUpload;
    e.target = target, e.buffer = buffer, e.offset = offset, e.size = size, e.usage = usage, e.wholeStorage = whole;
    if (data && size > 0) {
        const auto* from = static_cast<const unsigned char*>(data);
        // The copy is needed because the caller may reuse or free its memory once the call
        // returns. With a null pointer bytes stays empty while size keeps the requested amount, so
        // the replay can still allocate storage of that size.
        e.bytes.assign(from, from + size);
    }
    recorded.push_back(std::move(e));
}

void GLAPIENTRY bufferSubDataWrapper(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    if (recording) recordUpload(target, offset, size, data, 0, false);
    realBufferSubData(target, offset, size, data);
}

void GLAPIENTRY bufferDataWrapper(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    // glBufferData replaces the whole storage, so the offset is 0 and the usage is kept;
    // glBufferSubData above has no usage and passes 0.
    if (recording) recordUpload(target, 0, size, data, usage, true);
    realBufferData(target, size, data, usage);
}

}  // namespace
}  // namespace glrecord

extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using namespace glrecord;
    // The lookup runs once, at the first call, and its result is kept in the static. Later calls
    // outside a record cost only the tests and the call through the pointer.
    static auto real = realEntry<void(GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    if (recording) {
        Event e;
        e.kind = Event::kArrays;
        e.mode = mode, e.first = first, e.count = count;
        recordEvent(std::move(e));
    }
    real(mode, first, count);
}

extern "C" void GLAPIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    using namespace glrecord;
    static auto real = realEntry<void(GLAPIENTRY*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
    if (recording) {
        Event e;
        e.kind = Event::kElements;
        e.mode = mode, e.count = count, e.type = type, e.indices = indices;
        recordEvent(std::move(e));
    }
    real(mode, count, type, indices);
}

extern "C" void GLAPIENTRY glClear(GLbitfield mask)
{
    using namespace glrecord;
    static auto real = realEntry<void(GLAPIENTRY*)(GLbitfield)>("glClear");
    if (recording) {
        Event e;
        e.kind = Event::kClear;
        e.clearMask = mask;
        // The states are recorded for a clear as well, because glClear obeys the colour, depth and
        // stencil write masks and uses the current clear values and framebuffer.
        recordEvent(std::move(e));
    }
    real(mask);
}

namespace glrecord {
namespace {

void enable(GLenum cap, GLboolean on)
{
    if (on) glEnable(cap);
    else glDisable(cap);
}

// Sends a group of values when one of its members differs, since each GL call here sets its whole
// group: a new ref alone resends func, ref and mask. The front and back faces are sent separately,
// so a change in one leaves the other alone.
void applyFace(GLenum face, const StencilFace& a, const StencilFace& b, bool all)
{
    if (all || a.func != b.func || a.ref != b.ref || a.mask != b.mask)
        glStencilFuncSeparate(face, GLenum(b.func), b.ref, GLuint(b.mask));
    if (all || a.fail != b.fail || a.zFail != b.zFail || a.pass != b.pass)
        glStencilOpSeparate(face, GLenum(b.fail), GLenum(b.zFail), GLenum(b.pass));
    if (all || a.write != b.write) glStencilMaskSeparate(face, GLuint(b.write));
}

// The state changes from a to b.
void applyStates(const States& a, const States& b, bool all)
{
    // GL_FRAMEBUFFER binds the read and the draw side together, and only the draw binding is
    // compared. A blit that reads from another framebuffer sets its read binding itself in
    // replayFrame.
    if (all || a.framebuffer != b.framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, GLuint(b.framebuffer));
    if (all || std::memcmp(a.viewport, b.viewport, sizeof a.viewport))
        glViewport(b.viewport[0], b.viewport[1], b.viewport[2], b.viewport[3]);
    if (all || a.depthTest != b.depthTest) enable(GL_DEPTH_TEST, b.depthTest);
    if (all || a.depthMask != b.depthMask) glDepthMask(b.depthMask);
    if (all || a.depthFunc != b.depthFunc) glDepthFunc(GLenum(b.depthFunc));
    if (all || a.blend != b.blend) enable(GL_BLEND, b.blend);
    if (all || a.blendSrc != b.blendSrc || a.blendDst != b.blendDst || a.blendSrcA != b.blendSrcA ||
        a.blendDstA != b.blendDstA)
        glBlendFuncSeparate(GLenum(b.blendSrc), GLenum(b.blendDst), GLenum(b.blendSrcA), GLenum(b.blendDstA));
    if (all || a.cull != b.cull) enable(GL_CULL_FACE, b.cull);
    if (all || a.cullMode != b.cullMode) glCullFace(GLenum(b.cullMode));
    if (all || a.frontFace != b.frontFace) glFrontFace(GLenum(b.frontFace));
    if (all || a.offset != b.offset) enable(GL_POLYGON_OFFSET_FILL, b.offset);
    if (all || a.offsetFactor != b.offsetFactor || a.offsetUnits != b.offsetUnits)
        glPolygonOffset(b.offsetFactor, b.offsetUnits);
    if (all || a.stencil != b.stencil) enable(GL_STENCIL_TEST, b.stencil);
    applyFace(GL_FRONT, a.front, b.front, all);
    applyFace(GL_BACK, a.back, b.back, all);
    if (all || std::memcmp(a.colourMask, b.colourMask, sizeof a.colourMask))
        glColorMask(b.colourMask[0], b.colourMask[1], b.colourMask[2], b.colourMask[3]);
    // The comparison is by bytes, so 0 and -0 count as different; that costs an extra call and
    // changes nothing in the picture.
    if (all || std::memcmp(a.clearColour, b.clearColour, sizeof a.clearColour))
        glClearColor(b.clearColour[0], b.clearColour[1], b.clearColour[2], b.clearColour[3]);
    if (all || a.clearDepth != b.clearDepth) glClearDepth(b.clearDepth);
    if (all || a.clearStencil != b.clearStencil) glClearStencil(b.clearStencil);
}

// Writes to the program in use, so the caller must make the right one current first. The count is
// 1 throughout because snapshotUniforms stores array elements apart. Matrices go back
// untransposed, in the column order in which glGetUniformfv returned them.
void setUniform(const Uniform& u)
{
    const GLint l = u.location;
    const float* f = u.f.data();
    const GLint* i = u.i.data();
    switch (u.type) {
    case GL_FLOAT: glUniform1fv(l, 1, f); break;
    case GL_FLOAT_VEC2: glUniform2fv(l, 1, f); break;
    case GL_FLOAT_VEC3: glUniform3fv(l, 1, f); break;
    case GL_FLOAT_VEC4: glUniform4fv(l, 1, f); break;
    case GL_FLOAT_MAT2: glUniformMatrix2fv(l, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT3: glUniformMatrix3fv(l, 1, GL_FALSE, f); break;
    case GL_FLOAT_MAT4: glUniformMatrix4fv(l, 1, GL_FALSE, f); break;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: glUniform2iv(l, 1, i); break;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: glUniform3iv(l, 1, i); break;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: glUniform4iv(l, 1, i); break;
    default: glUniform1iv(l, 1, i); break;
    }
}

// The comparison is exact, with no tolerance. A NaN never equals itself, so a uniform holding one
// is sent again at each draw of its program.
bool sameValue(const Uniform& a, const Uniform& b) { return a.f == b.f && a.i == b.i; }

// Walks the events in order and keeps, per program, the last value seen for each location. If
// three draws of one program have a uniform at 1, 1 and 2, the first and third keep it and the
// second drops it. A program's first draw keeps its whole set, as nothing is known yet, so a
// replayed frame does not depend on uniform values left by the frame before.
void prepare(Replay* r, std::vector<Event> from, const States& end)
{
    r->last = end;
    std::vector<std::pair<GLint, std::vector<Uniform>>> values;  // per program, its last values
    for (Event& e : from) {
        if (e.kind == Event::kUpload) continue;  // no program, no uniforms
        std::vector<Uniform>* known = nullptr;
        for (auto& [p, v] : values)
            if (p == e.program) known = &v;
        if (!known) {
            values.push_back({e.program, {}});
            // Taken after the push_back, which may move the elements of values. The pointer is
            // looked up afresh for each event for the same reason.
            known = &values.back().second;
        }
        std::vector<Uniform> changed;
        for (Uniform& u : e.uniforms) {
            Uniform* k = nullptr;
            for (Uniform& x : *known)
                if (x.location == u.location) k = &x;
            if (k && sameValue(*k, u)) continue;
            // The known value is updated by copy before u is moved into changed below; in the
            // other order an emptied value would be remembered.
            if (k) *k = u;
            else known->push_back(u);
            changed.push_back(std::move(u));
        }
        e.uniforms = std::move(changed);
    }
    r->events = std::move(from);
    r->firstValues.clear();
    // By now the values are those of each program's last draw. A program that was current only at
    // a clear or blit also has an entry, with an empty list.
    for (auto& [p, v] : values) r->firstValues.push_back({p, std::move(v)});
}

}  // namespace

size_t Replay::countOf(Event::Kind kind) const
{
    size_t n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
}

// What remains after clears, blits and uploads are the three draw kinds. For example, 40 events
// with 5 clears, 1 blit and 2 uploads give 32 draws. A new kind of event that is not a draw has to
// be subtracted here too.
size_t Replay::draws() const
{
    return events.size() - countOf(Event::kClear) - countOf(Event::kBlit) - countOf(Event::kUpload);
}

// Each real pointer is saved before its GLEW entry is overwritten. This must run only once: a
// second call would save the wrapper as the real function, and the wrapper would then call itself
// without end.
void installRecorder()
{
    realDrawRange = glDrawRangeElements;
    __glewDrawRangeElements = drawRangeWrapper;
    realBlit = glBlitFramebuffer;
    // A null blit entry stays null, so that code testing the GLEW pointer still sees the function
    // as absent.
    if (realBlit) __glewBlitFramebuffer = blitWrapper;
    realBufferSubData = glBufferSubData;
    __glewBufferSubData = bufferSubDataWrapper;
    realBufferData = glBufferData;
    __glewBufferData = bufferDataWrapper;
}

// Only queries GL and changes nothing, so it can run in the middle of a frame. Each query waits on
// GL's answer, which is why it is used while recording and not during the replay.
States snapshotStates()
{
    States s;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    s.blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDst);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSrcA);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDstA);
    s.cull = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullMode);
    glGetIntegerv(GL_FRONT_FACE, &s.frontFace);
    s.offset = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.offsetFactor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.offsetUnits);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    s.front = snapshotFace(false);
    s.back = snapshotFace(true);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colourMask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clearDepth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s.clearStencil);
    return s;
}

void startRecord()
{
    recorded.clear();
    uploads = 0;
    recording = true;
}

void finishRecord(Replay* replay)
{
    // The switch goes off before the end states are read. prepare issues no GL calls, so the
    // bindings queried after it are still those the frame ended with.
    recording = false;
    const States end = snapshotStates();
    prepare(replay, std::move(recorded), end);
    // Fills only the program and binding fields of lastBindings; its states and uniforms stay at
    // their defaults, and the end states are in replay->last.
    snapshotBindings(replay->lastBindings);
    replay->bufferUploads = uploads;
    recorded.clear();
}

void primeReplay(const Replay& r)
{
    for (const auto& [program, values] : r.firstValues) {
        // glUniform calls act on the current program, so each program is made current before its
        // values are set.
        glUseProgram(GLuint(program));
        for (const Uniform& u : values) setUniform(u);
    }
    replayFrame(r);
}

__attribute__((noinline)) void replayFrame(const Replay& r)
{
    // The states compare against the last call of any kind; the program and
    // bindings against the last draw's (a clear or blit sets none of them),
    // and at the start against those the engine frame ends with, which GL
    // holds then.
    const States* states = &r.last;
    const Event* bound = &r.lastBindings;
    for (const Event& e : r.events) {
        if (e.kind == Event::kUpload) {
            // Into the buffer the frame wrote, then the target's binding back
            // to the one the next call compares against (the last draw's).
            glBindBuffer(e.target, GLuint(e.buffer));
            const void* data = e.bytes.empty() ? nullptr : e.bytes.data();
            if (e.wholeStorage) glBufferData(e.target, e.size, data, e.usage);
            else glBufferSubData(e.target, e.offset, e.size, data);
            glBindBuffer(e.target, GLuint(e.target == GL_ARRAY_BUFFER ? bound->arrayBuffer : bound->elementBuffer));
            continue;
        }
        // Applied before the kind is looked at, since clears and blits depend on the states as
        // well. From here on e.states describes GL and is the base for the next comparison.
        applyStates(*states, e.states, false);
        states = &e.states;
        if (e.kind == Event::kClear) {
            glClear(e.clearMask);
            continue;
        }
        if (e.kind == Event::kBlit) {
            const Blit& b = e.blit;
            // applyStates may have left both sides on the draw framebuffer, so the read side is
            // bound on its own before the copy.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(e.states.readFramebuffer));
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(e.states.framebuffer));
            glBlitFramebuffer(b.src[0], b.src[1], b.src[2], b.src[3], b.dst[0], b.dst[1], b.dst[2], b.dst[3], b.mask,
                              b.filter);
            // Both bindings the one the next call compares against.
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(e.states.framebuffer));
            continue;
        }
        if (bound->program != e.program) glUseProgram(GLuint(e.program));
        // Must follow glUseProgram, as the uniforms go to the program in use. The list holds only
        // what prepare found changed since this program's previous draw, and may be empty.
        for (const Uniform& u : e.uniforms) setUniform(u);
        applyBindings(bound, e);
        switch (e.kind) {
        case Event::kArrays: glDrawArrays(e.mode, e.first, e.count); break;
        case Event::kElements: glDrawElements(e.mode, e.count, e.type, e.indices); break;
        // Only kRange reaches the default: uploads, clears and blits have already gone on to the
        // next event.
        default: glDrawRangeElements(e.mode, e.start, e.end, e.count, e.type, e.indices); break;
        }
        // Only draws move this on, because the other kinds leave the program, textures and vertex
        // arrays as the last draw had them.
        bound = &e;
    }
    // Back to the states and bindings the engine frame ends with, so that
    // the device's own record of them holds for its next frame.
    applyStates(*states, r.last, false);
    if (bound->program != r.lastBindings.program) glUseProgram(GLuint(r.lastBindings.program));
    applyBindings(bound, r.lastBindings);
    finishFrame();
}

// glFinish returns once GL has completed the commands issued so far, so a frame's timing includes
// its drawing and not just the issuing of calls.
void finishFrame()
{
    const auto start = std::chrono::steady_clock::now();
    glFinish();
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    finishWait += ms.count();
}

// The total is never reset, so the wait within an interval is the difference between two readings.
double finishWaitMs() { return finishWait; }

void applyBindings(const Event* prev, const Event& e)
{
    // Tracks the unit GL has active during the loop, so that units with unchanged textures cost no
    // switch. Without prev the unit is unknown, and -1 matches no real unit.
    GLint unit = prev ? prev->activeUnit : -1;
    for (int t = 0; t < kUnits; t++) {
        const bool same2D = prev && prev->textures2D[t] == e.textures2D[t];
        const bool sameCube = prev && prev->texturesCube[t] == e.texturesCube[t];
        if (same2D && sameCube) continue;
        if (unit != GLint(GL_TEXTURE0 + t)) glActiveTexture(GLenum(GL_TEXTURE0 + t));
        unit = GLint(GL_TEXTURE0 + t);
        if (!same2D) glBindTexture(GL_TEXTURE_2D, GLuint(e.textures2D[t]));
        if (!sameCube) glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(e.texturesCube[t]));
    }
    if (unit != e.activeUnit) glActiveTexture(GLenum(e.activeUnit));
    // Tracks the bound vertex buffer in the same way. If 5 is bound and two changed attributes use
    // buffer 7, 7 is bound once for both and the recorded binding is restored after the loop.
    GLint array = prev ? prev->arrayBuffer : -1;
    for (int a = 0; a < kAttributes; a++) {
        const Attribute& at = e.attributes[a];
        if (prev && prev->attributes[a] == at) continue;
        // The other fields of a disabled attribute are not sent. That is enough because enabling
        // it later makes it differ from prev, and its pointer is then set in full.
        if (!at.enabled) {
            glDisableVertexAttribArray(GLuint(a));
            continue;
        }
        // glVertexAttribPointer attaches the buffer bound at that moment to the attribute, so the
        // right one has to be bound before the call.
        if (array != at.buffer) glBindBuffer(GL_ARRAY_BUFFER, GLuint(at.buffer));
        array = at.buffer;
        glVertexAttribPointer(GLuint(a), at.size, GLenum(at.type), GLboolean(at.normalised), at.stride, at.pointer);
        if (!prev || !prev->attributes[a].enabled) glEnableVertexAttribArray(GLuint(a));
    }
    // The loop may have left another buffer bound. Both the next comparison and the rebinding
    // after an upload in replayFrame assume that GL holds e.arrayBuffer.
    if (array != e.arrayBuffer) glBindBuffer(GL_ARRAY_BUFFER, GLuint(e.arrayBuffer));
    if (!prev || prev->elementBuffer != e.elementBuffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(e.elementBuffer));
}

}  // namespace glrecord
