// The base image of the frame render driver against a replay of its own
// draw list: a fixture of 1,000 world objects (two smooth EXTERIOR cubes in
// daylight to one ambient-lit cube) and 2,000 added objects (small boxes
// that take the daylight) at 640 x 400, drawn by renderSceneFrame in each
// render mode; and the same frame issued directly to GL from a record of
// it. The record is taken at every draw call and clear of one engine frame:
// the program and the value of each of its active uniforms, the textures
// of every unit, the vertex arrays and index buffer, the depth, blend,
// cull, polygon-offset, stencil and colour-mask states, the framebuffer and
// viewport. The replay sets what changed from one draw to the next (a
// uniform only when its program last had another value) and draws. Median
// of five alternating rounds in one run, wall time and the calling thread's
// CPU time. BASE_IMAGE_ONLY=engine or =replay (with BASE_IMAGE_MODE=m) runs
// one side alone, for callgrind.
//
// Its own program's draw entry points are wrapped here (the program's own
// definitions come before libGL's): with no record being taken the wrapper
// is one test and the call to libGL.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "bench/bench_rounds.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/renderers/daylit_world.h"

namespace {

using benchrounds::loadAverage;
using benchrounds::median;
using benchrounds::threadCpuSeconds;

// The viewport, the SDL window and the projection's aspect ratio are all taken from this size, so
// a change here reaches each of them; the timing output prints it too.
constexpr int kWidth = 640, kHeight = 400;
// kFrames is the number of frames averaged within one round, and kRounds the number of rounds per
// side, so the comparison times 20 frames of each side after its warm-up.
constexpr int kWorld = 1000, kAdded = 2000, kFrames = 4, kRounds = 5;
// Texture units from 8 up and vertex attributes from 16 up are neither recorded nor replayed. Both
// the snapshot and the replay loops run to these limits, so they have to change together.
constexpr int kUnits = 8, kAttributes = 16;
constexpr uint32_t kAddedFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;

// ---- The record ----

struct Uniform {
    // Locations belong to one linked program, so a value can only be set again while that same
    // program is current.
    GLint location;
    GLenum type;
    // One of f and i holds the components and the other stays empty, chosen by uniformComponents
    // from the type. Comparing both vectors therefore works for either kind.
    std::vector<float> f;
    std::vector<GLint> i;
};

// The defaults are GL's own initial values for an attribute array.
struct Attribute {
    GLint enabled = 0, buffer = 0, size = 4, type = GL_FLOAT, normalised = 0, stride = 0;
    // With a buffer bound this is a byte offset into it; with buffer 0 it is an address in client
    // memory, which must still be valid when the replay draws.
    void* pointer = nullptr;
    bool operator==(const Attribute& o) const
    {
        return enabled == o.enabled && buffer == o.buffer && size == o.size && type == o.type &&
               normalised == o.normalised && stride == o.stride && pointer == o.pointer;
    }
};

// The fixed-function state that a draw or a clear depends on. snapshotStates fills it and
// applyStates compares two of them, so a new field needs a line in both or its change is lost in
// the replay.
struct States {
    GLint framebuffer = 0, viewport[4] = {};
    GLboolean depthTest = 0, depthMask = 0, blend = 0, cull = 0, offset = 0, stencil = 0;
    GLint depthFunc = 0, blendSrc = 0, blendDst = 0, blendSrcA = 0, blendDstA = 0, cullMode = 0, frontFace = 0;
    GLfloat offsetFactor = 0, offsetUnits = 0;
    GLint stencilFunc = 0, stencilRef = 0, stencilMask = 0, stencilFail = 0, stencilZFail = 0, stencilPass = 0,
          stencilWrite = 0;
    GLboolean colourMask[4] = {};
    GLfloat clearColour[4] = {};
    GLfloat clearDepth = 1;
    GLint clearStencil = 0;
};

// One draw call or clear with everything in force when it was issued. Which arguments are
// meaningful depends on kind: first for kArrays, type and indices for the two indexed kinds, start
// and end for kRange, clearMask for kClear. The rest keep their defaults.
struct Event {
    enum Kind { kClear, kArrays, kElements, kRange } kind = kClear;
    GLenum mode = 0, type = 0;
    GLint first = 0;
    GLsizei count = 0;
    GLuint start = 0, end = 0;
    // Kept as the raw argument: an offset when elementBuffer is not 0, otherwise a client address
    // that has to outlive the replay.
    const void* indices = nullptr;
    GLbitfield clearMask = 0;
    GLint program = 0, elementBuffer = 0, activeUnit = GL_TEXTURE0;
    GLint textures2D[kUnits] = {}, texturesCube[kUnits] = {};
    Attribute attributes[kAttributes];
    States states;
    std::vector<Uniform> uniforms;
};

// Only recordFrame turns this on, around a single engine frame. While it is off, the wrappers pass
// their calls straight on, which is also how the replay's own draws go through them without being
// recorded.
bool recording = false;
std::vector<Event> recorded;

States snapshotStates()
{
    States s;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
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
    glGetIntegerv(GL_STENCIL_FUNC, &s.stencilFunc);
    glGetIntegerv(GL_STENCIL_REF, &s.stencilRef);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.stencilMask);
    glGetIntegerv(GL_STENCIL_FAIL, &s.stencilFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.stencilZFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.stencilPass);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &s.stencilWrite);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colourMask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clearDepth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s.clearStencil);
    return s;
}

// Returns how many values glGetUniform writes for the type, and through integer whether they are
// read as GLint. A GL_FLOAT_MAT3 gives 9 floats, for example, and a GL_BOOL_VEC2 gives 2 ints.
// setUniform switches over the same types, so the two lists must agree.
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
    // A sampler's value is the number of the texture unit it reads, so one integer restores it.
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
        std::string base = name;
        // GL may report an array by the name of its first element. "lights[0]" of size 3 is cut to
        // "lights" here, and the loop below then asks for "lights[0]", "lights[1]" and "lights[2]"
        // one by one.
        if (const size_t b = base.find('['); b != std::string::npos) base.resize(b);
        for (GLint e = 0; e < size; e++) {
            const std::string element = size > 1 ? base + "[" + std::to_string(e) + "]" : base;
            const GLint location = glGetUniformLocation(program, element.c_str());
            // Built-in uniforms such as gl_ModelViewMatrix are counted as active but have no
            // location, and glUniform cannot set them.
            if (location < 0) continue;
            bool integer = false;
            const int n = uniformComponents(type, &integer);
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

// Completes the event by querying GL, before the wrapper passes the call on, so it sees exactly
// the state that the call will use. It issues no draw or clear itself, so it does not re-enter the
// wrappers while recording is on.
void recordEvent(Event e)
{
    glGetIntegerv(GL_CURRENT_PROGRAM, &e.program);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &e.elementBuffer);
    // Read before the loop below selects other units, because texture bindings can only be queried
    // for the active one.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &e.activeUnit);
    for (int u = 0; u < kUnits; u++) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &e.textures2D[u]);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &e.texturesCube[u]);
    }
    // The engine frame carries on after this call, and its next glBindTexture must reach the unit
    // it had selected.
    glActiveTexture(GLenum(e.activeUnit));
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
    e.states = snapshotStates();
    // A clear does not read uniforms, and with program 0 there are none to ask for, so both leave
    // the list empty.
    if (e.program && e.kind != Event::kClear) e.uniforms = snapshotUniforms(GLuint(e.program));
    recorded.push_back(std::move(e));
}

// RTLD_NEXT looks for the symbol in the objects after this one in the search order. A plain lookup
// by name could find the wrapper defined here, which would then call itself without end. A missing
// symbol aborts, as no draw could be passed on.
template <typename Fn>
Fn realEntry(const char* name)
{
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        std::fprintf(stderr, "base image bench: no %s in the GL library\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

// glDrawRangeElements is reached through GLEW's function pointer and not through a linked symbol,
// so it is wrapped by swapping that pointer in setUp. This keeps the pointer that GLEW had loaded.
PFNGLDRAWRANGEELEMENTSPROC realDrawRange = nullptr;

void GLAPIENTRY drawRangeWrapper(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                 const void* indices)
{
    if (recording) {
        Event e;
        e.kind = Event::kRange;
        e.mode = mode, e.start = start, e.end = end, e.count = count, e.type = type, e.indices = indices;
        recordEvent(std::move(e));
    }
    realDrawRange(mode, start, end, count, type, indices);
}

}  // namespace

extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    // Looked up on the first call and kept, so later calls pay only for the check of the static
    // and the test of recording.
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
    // Clears are recorded along with the draws because their place between the draws matters to
    // the picture.
    static auto real = realEntry<void(GLAPIENTRY*)(GLbitfield)>("glClear");
    if (recording) {
        Event e;
        e.kind = Event::kClear;
        e.clearMask = mask;
        recordEvent(std::move(e));
    }
    real(mask);
}

namespace {

// ---- The replay ----

void enable(GLenum cap, GLboolean on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// The state changes from a to b.
void applyStates(const States& a, const States& b, bool all)
{
    if (all || a.framebuffer != b.framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, GLuint(b.framebuffer));
    if (all || std::memcmp(a.viewport, b.viewport, sizeof a.viewport))
        glViewport(b.viewport[0], b.viewport[1], b.viewport[2], b.viewport[3]);
    if (all || a.depthTest != b.depthTest) enable(GL_DEPTH_TEST, b.depthTest);
    if (all || a.depthMask != b.depthMask) glDepthMask(b.depthMask);
    if (all || a.depthFunc != b.depthFunc) glDepthFunc(GLenum(b.depthFunc));
    if (all || a.blend != b.blend) enable(GL_BLEND, b.blend);
    // One GL call sets all four factors, so a change in any of them sends the four together.
    // Polygon offset and the stencil function and operations below are grouped in the same way.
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
    if (all || a.stencilFunc != b.stencilFunc || a.stencilRef != b.stencilRef || a.stencilMask != b.stencilMask)
        glStencilFunc(GLenum(b.stencilFunc), b.stencilRef, GLuint(b.stencilMask));
    if (all || a.stencilFail != b.stencilFail || a.stencilZFail != b.stencilZFail || a.stencilPass != b.stencilPass)
        glStencilOp(GLenum(b.stencilFail), GLenum(b.stencilZFail), GLenum(b.stencilPass));
    if (all || a.stencilWrite != b.stencilWrite) glStencilMask(GLuint(b.stencilWrite));
    if (all || std::memcmp(a.colourMask, b.colourMask, sizeof a.colourMask))
        glColorMask(b.colourMask[0], b.colourMask[1], b.colourMask[2], b.colourMask[3]);
    // The comparison is by bytes, so 0.0 and -0.0 count as different; that costs one redundant
    // call and does no harm.
    if (all || std::memcmp(a.clearColour, b.clearColour, sizeof a.clearColour))
        glClearColor(b.clearColour[0], b.clearColour[1], b.clearColour[2], b.clearColour[3]);
    if (all || a.clearDepth != b.clearDepth) glClearDepth(b.clearDepth);
    if (all || a.clearStencil != b.clearStencil) glClearStencil(b.clearStencil);
}

// Writes to the program that is current, so the caller must have made the uniform's own program
// current first. Array elements were recorded with a location each, hence the count of 1
// throughout.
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

bool sameValue(const Uniform& a, const Uniform& b) { return a.f == b.f && a.i == b.i; }

// One frame's record made into the list of GL calls the replay issues: the
// uniforms that differ from their program's previous values are kept, the
// others dropped, once, when the record is made.
struct Replay {
    // Each event here keeps only the uniforms to be sent before its draw, and not the full set
    // that recordEvent stored.
    std::vector<Event> events;
    States last;  // the states after the engine frame

    // Walks the events in order while keeping the last value of each uniform per program. If three
    // draws of one program carry the values 1, 1 and 2 for a uniform, the first and third keep it
    // and the second drops it. A program starts with no known values, so its first draw keeps its
    // full set, and every replayed frame therefore starts from the same values whatever the frame
    // before it left.
    void prepare(std::vector<Event> from, const States& end)
    {
        last = end;
        std::vector<std::pair<GLint, std::vector<Uniform>>> values;  // per program, its last values
        for (Event& e : from) {
            // Found anew for each event, since adding a program to values can move the lists that
            // an older pointer referred to.
            std::vector<Uniform>* known = nullptr;
            for (auto& [p, v] : values)
                if (p == e.program) known = &v;
            if (!known) {
                values.push_back({e.program, {}});
                known = &values.back().second;
            }
            std::vector<Uniform> changed;
            for (Uniform& u : e.uniforms) {
                Uniform* k = nullptr;
                for (Uniform& x : *known)
                    if (x.location == u.location) k = &x;
                // Same location and same value as this program last had, so the draw needs no call
                // for it.
                if (k && sameValue(*k, u)) continue;
                if (k)
                    *k = u;
                else
                    known->push_back(u);
                // The value has been copied into known by now; only then may it be moved out of
                // the event.
                changed.push_back(std::move(u));
            }
            e.uniforms = std::move(changed);
        }
        events = std::move(from);
        // Every program's uniforms are set again on the first round.
        firstValues.clear();
        for (auto& [p, v] : values) firstValues.push_back({p, std::move(v)});
    }
    // Despite the name, these are the values each program holds at the end of the recorded frame,
    // because the lists have been updated through all the events by the time they are moved here.
    std::vector<std::pair<GLint, std::vector<Uniform>>> firstValues;
};

// Issues the events in order, each compared with the one before it. GL must hold the states in
// r.last on entry, as it does after an engine frame or an earlier replay. The programs, buffers
// and textures named in the record must still exist.
__attribute__((noinline)) void replayFrame(const Replay& r)
{
    const Event* prev = nullptr;
    for (const Event& e : r.events) {
        // Done before the clear as well as before a draw: glClear uses the clear values and obeys
        // the colour, depth and stencil write masks.
        applyStates(prev ? prev->states : r.last, e.states, false);
        if (e.kind == Event::kClear) {
            glClear(e.clearMask);
            prev = &e;
            continue;
        }
        if (!prev || prev->program != e.program) glUseProgram(GLuint(e.program));
        // Must come after glUseProgram, as glUniform acts on the current program.
        for (const Uniform& u : e.uniforms) setUniform(u);
        for (int t = 0; t < kUnits; t++) {
            const bool same2D = prev && prev->textures2D[t] == e.textures2D[t];
            const bool sameCube = prev && prev->texturesCube[t] == e.texturesCube[t];
            if (same2D && sameCube) continue;
            glActiveTexture(GLenum(GL_TEXTURE0 + t));
            if (!same2D) glBindTexture(GL_TEXTURE_2D, GLuint(e.textures2D[t]));
            if (!sameCube) glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(e.texturesCube[t]));
        }
        // The loop may have left another unit selected, so the recorded one is put back before the
        // draw.
        glActiveTexture(GLenum(e.activeUnit));
        for (int a = 0; a < kAttributes; a++) {
            const Attribute& at = e.attributes[a];
            if (prev && prev->attributes[a] == at) continue;
            // A disabled array is not read by the draw, so its buffer and pointer are not sent. An
            // event that later enables it differs in enabled, and the full setup is sent then.
            if (!at.enabled) {
                glDisableVertexAttribArray(GLuint(a));
                continue;
            }
            // glVertexAttribPointer takes its buffer from the GL_ARRAY_BUFFER binding at the
            // moment of the call, so the bind has to come first.
            glBindBuffer(GL_ARRAY_BUFFER, GLuint(at.buffer));
            glVertexAttribPointer(GLuint(a), at.size, GLenum(at.type), GLboolean(at.normalised), at.stride,
                                  at.pointer);
            glEnableVertexAttribArray(GLuint(a));
        }
        if (!prev || prev->elementBuffer != e.elementBuffer)
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(e.elementBuffer));
        switch (e.kind) {
        case Event::kArrays: glDrawArrays(e.mode, e.first, e.count); break;
        case Event::kElements: glDrawElements(e.mode, e.count, e.type, e.indices); break;
        // Clears have already gone on to the next event above, so what is left here is kRange.
        default: glDrawRangeElements(e.mode, e.start, e.end, e.count, e.type, e.indices); break;
        }
        prev = &e;
    }
    // Back to the states the engine frame ends with, so that the device's
    // own record of them holds for its next frame.
    if (prev) applyStates(prev->states, r.last, false);
    // Waits until GL has finished the frame, as engineFrame does, so that the wall times of both
    // sides include the drawing itself.
    glFinish();
}

// ---- The fixture ----

struct Fixture {
    RenderDevice* device = nullptr;
    SceneContextPtr scene;
    // Set at the very end of setUp, so a failure at any earlier step leaves it false.
    bool ready = false;
};

void solid(RenderDevice* d, int nt, uint8_t r, uint8_t g, uint8_t b)
{
    // 4 x 4 texels of four bytes each, 64 bytes in all, every texel the same opaque colour.
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    setTextureImage(d, nt, 4, 4, px.data(), 4, 4, 1);
}

// A closed box of half side h around c, each face its own vertices.
daylit::Faces box(Vector3 c, float h)
{
    daylit::Faces f;
    const float x0 = c.x - h, x1 = c.x + h, y0 = c.y - h, y1 = c.y + h, z0 = c.z - h, z1 = c.z + h;
    // Four sides are made, at z0, y1, x0 and x1, each with its normal pointing out of the box.
    f.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}}, {0, 0, -1});
    f.quad({{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 1, 0});
    f.quad({{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}}, {-1, 0, 0});
    f.quad({{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}}, {1, 0, 0});
    return f;
}

// Builds the window, device and scene once, and gives the same fixture to every benchmark run in
// the process. The first outcome is remembered: after a failure later calls return null at once
// without trying again, and the benchmarks report an error and skip.
Fixture* setUp()
{
    static Fixture fx;
    static bool tried = false;
    if (tried) return fx.ready ? &fx : nullptr;
    tried = true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* window =
        SDL_CreateWindow("base image", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window)) return nullptr;
    // Makes GLEW load entry points even where the driver does not list the matching extension.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return nullptr;
    // Has to follow glewInit, which fills the pointer. The old value is saved before the wrapper
    // takes its place, because glDrawRangeElements is itself a read of that pointer and the
    // wrapper would otherwise call itself.
    realDrawRange = glDrawRangeElements;
    __glewDrawRangeElements = drawRangeWrapper;
    RenderDevice* d = new RenderDevice;
    // The frame draws into a secondary surface (a square one as wide as the
    // picture) through a 640 x 400 viewport.
    setSecondarySurfaceSize(d, kSecondary1, kWidth);
    setRenderState(d, 8, kSecondary1);
    if (initRenderDevice(d, kWidth, kHeight) != 1) return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!beginScene(d)) return nullptr;
    setRenderState(d, 9, kSecondary1);
    glViewport(0, 0, kWidth, kHeight);
    solid(d, 0, 255, 255, 255);
    solid(d, 448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2]);
    fx.device = d;
    fx.scene = makeSceneContext();
    SceneContext* s = fx.scene.get();
    s->device = d;
    s->cameraEye = {0, 0, 0};
    s->cameraTarget = {0, 0, 1};
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    // A vertical field of view of 60 degrees: f is 1 / tan(30 degrees), about 1.732, and p[0]
    // scales it by 400 / 640 to about 1.083 so that the picture is not stretched.
    const float f = 1.0f / std::tan(3.14159265f / 6.0f), n = 0.5f, far = 200.0f;
    Matrix4 p{};
    p[0] = f * float(kHeight) / float(kWidth);
    p[5] = f;
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
    d->projectionCopy = p;
    d->matrices[kProjectionMatrix] = p;
    // 1,000 world cubes on a 40 x 25 wall of rows going away from the camera.
    for (int j = 0; j < kWorld; j++) {
        // Each 40 cubes make a row, five rows make a layer of 200, and there are five layers from
        // z 12 to 24. Cube 245, for example, is column 5, row 1, layer 1, at (-14.5, -1.8, 15).
        const Vector3 c = {float(j % 40) - 19.5f, float((j / 40) % 5) * 1.2f - 3.0f, 12.0f + float(j / 200) * 3.0f};
        const float h = 0.4f;
        if (!daylit::addWorld(s, d, box(c, h), {c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}))
            return nullptr;
        // Takes every third cube, 333 of the 1,000, and leaves two daylit ones for each.
        if (j % 3 == 2) s->worldObjects[j]->kind = 0;  // ambient-lit
    }
    // 2,000 added boxes nearer the camera, placed by their world matrices.
    for (int k = 0; k < kAdded; k++) {
        MeshObject* o = newMeshObject();
        const daylit::Faces f = box({0, 0, 0}, 0.15f);
        MeshObject_allocate(o, int(f.points.size()), int(f.triangles.size()));
        // The box is built around the origin, so the world position can start equal to the local
        // one; the box's place comes from worldMatrix further down.
        for (size_t v = 0; v < f.points.size(); v++) {
            o->vertices[v].pos = o->vertices[v].world = f.points[v];
            o->vertices[v].normal = o->vertices[v].worldNormal = f.normals[v];
            o->vertices[v].uv = {0.5f, 0.5f};
        }
        for (size_t t = 0; t < f.triangles.size(); t++)
            for (int c = 0; c < 3; c++) o->faces[t].v[c] = f.triangles[t][size_t(c)];
        refreshFaceVertexPointers(o);
        const int n = appendSceneAddedObject(s, o);
        if (n < 0) return nullptr;
        s->addedVertexBuffers[n] = buildSceneVertexBuffer(d, o, kAddedFormat);
        if (!s->addedVertexBuffers[n]) return nullptr;
        for (int l = 0; l < 16; l++) o->lightLinks[l] = o->lightLinks2[l] = -1;
        o->drawFlags = 2;  // takes the daylight
        o->containerIndex = -1;
        mat4Identity(&o->worldMatrix);
        // 50 boxes to a row, eight rows to a layer of 400, five layers from z 6 to 10. Box 455 is
        // column 5, row 1, layer 1, at (-7.8, -1.2, 7).
        mat4AddTranslation(&o->worldMatrix, float(k % 50) * 0.4f - 9.8f, float((k / 50) % 8) * 0.4f - 1.6f,
                           6.0f + float(k / 400) * 1.0f);
        s->addedVisible[n] = 1;
    }
    s->ambient = {0.15f, 0.1f, 0.05f, 1.0f};
    s->ambientSecond = {0.3f, 0.3f, 0.3f, 1.0f};
    s->dayLightColor = {0.7f, 0.6f, 0.5f, 0.0f};
    s->dayLightVector = daylit::normalised({0.8f, -0.3f, 0.25f});
    fx.ready = true;
    return &fx;
}

// The scene render's link-depth walk leaves every reached object marked
// visible; the frame's visibility keeps the marks in view.
__attribute__((noinline)) void engineFrame(Fixture* fx)
{
    SceneContext* s = fx->scene.get();
    for (int j = 0; j < s->worldCount; j++) setObjectFrameVisible(s->worldObjects[j], 1);
    for (int k = 0; k < s->addedCount; k++) setObjectFrameVisible(s->addedObjects[k], 1);
    glClearColor(0, 0, 0, 0);
    // Goes through the glClear wrapper, so a recorded frame holds this clear and the replay clears
    // as well.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    renderSceneFrame(s, {0, 0, 0}, {0, 0, 1}, float(kWidth), float(kHeight), 0, 0, 1, 0, 1, 0, 0);
    applyPendingBlend(fx->device);  // the frame's end: the device's deferred blend reaches GL
    glFinish();
}

// The effects are released before the mode changes and created again after it. A Replay refers to
// programs and uniform locations by number, so it has to be recorded after this call and is of no
// use once the mode is switched again.
void useMode(Fixture* fx, int mode)
{
    SceneContext* s = fx->scene.get();
    releaseBuiltInEffects(s);
    s->renderMode = mode;
    createBuiltInEffects(s);
}

// One engine frame recorded, the replay made of it.
size_t recordFrame(Fixture* fx, Replay* replay)
{
    recorded.clear();
    recording = true;
    engineFrame(fx);
    recording = false;
    // Taken after applyPendingBlend has run inside engineFrame, so these are the states that the
    // next engine frame starts from, and the ones each replay must return to.
    const States end = snapshotStates();
    size_t draws = 0;
    for (const Event& e : recorded) draws += e.kind != Event::kClear;
    replay->prepare(std::move(recorded), end);
    // A vector that has been moved from is only guaranteed to be in a valid state, so it is
    // emptied explicitly.
    recorded.clear();
    return draws;
}

// The replay's first frame sets every program's uniforms to the values the
// engine frame left.
void primeReplay(const Replay& r)
{
    for (const auto& [program, values] : r.firstValues) {
        glUseProgram(GLuint(program));
        for (const Uniform& u : values) setUniform(u);
    }
    replayFrame(r);
}

// A sample of the picture (sum of the red channel of every 8th pixel of
// the viewport), to show the replay draws what the engine draws.
double pictureSum()
{
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    double sum = 0;
    // 32 bytes are 8 pixels of RGBA, so 32,000 of the 256,000 pixels are added up, and the sum can
    // reach 8,160,000. It reads whichever framebuffer the frame left bound.
    for (size_t i = 0; i < px.size(); i += 32) sum += px[i];
    return sum;
}

struct RoundMs {
    double wall = 0, thread = 0;
};

// Averages over the frames: 4 frames in 20 ms give 5 ms. The thread clock is read outside the wall
// clock at both ends, so its cost stays out of the wall time.
template <typename Frame>
RoundMs roundMs(Frame frame, int frames)
{
    const double t0 = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < frames; k++) frame();
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    return {ms.count() / frames, (threadCpuSeconds() - t0) * 1e3 / frames};
}

void BM_BaseImageAgainstReplay(benchmark::State& state)
{
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const int mode = int(state.range(0));
    useMode(fx, mode);
    // A frame is drawn before the one recorded, so that the record starts from the states an
    // engine frame leaves, which are also those the replay starts from.
    engineFrame(fx);
    Replay replay;
    const size_t draws = recordFrame(fx, &replay);
    // Must be read before primeReplay draws over the picture.
    const double engineSum = pictureSum();
    primeReplay(replay);
    const double replaySum = pictureSum();
    std::vector<double> engine, bare, engineThread, bareThread, ratios, threadRatios;
    const std::string loadBefore = loadAverage();
    for (auto _ : state) {
        for (int r = 0; r < kRounds; r++) {
            RoundMs e, b;
            auto E = [&] { engineFrame(fx); };
            auto B = [&] { replayFrame(replay); };
            // Rounds 0, 2 and 4 time the engine first and rounds 1 and 3 the replay, so that
            // neither side always has the earlier place. They can follow each other in any order
            // because the replay puts back the states that the engine frame ends with.
            if (r % 2) {
                b = roundMs(B, kFrames);
                e = roundMs(E, kFrames);
            } else {
                e = roundMs(E, kFrames);
                b = roundMs(B, kFrames);
            }
            engine.push_back(e.wall);
            bare.push_back(b.wall);
            engineThread.push_back(e.thread);
            bareThread.push_back(b.thread);
            // The ratio is formed within each round and the median taken over the ratios, so load
            // that slows both sides of one round largely cancels out. It can differ from the ratio
            // of the two printed medians. A zero time gives 0 instead of a division by zero.
            ratios.push_back(b.wall > 0 ? e.wall / b.wall : 0);
            threadRatios.push_back(b.thread > 0 ? e.thread / b.thread : 0);
        }
    }
    state.counters["engine_ms"] = median(engine);
    state.counters["replay_ms"] = median(bare);
    state.counters["ratio"] = median(ratios);
    state.counters["thread_cpu_ratio"] = median(threadRatios);
    state.counters["draws"] = double(draws);
    std::printf("\nbase image, render mode %d, %d world + %d added objects at %d x %d, %zu draws;\n"
                "median of %d alternating rounds of %d frames (load average %s, then %s):\n"
                "  engine %.3f ms, replay %.3f ms, ratio %.2f (goal 1.2 at most)\n"
                "  calling thread's CPU: engine %.3f ms, replay %.3f ms, ratio %.2f\n"
                "  picture sample: engine %.0f, replay %.0f\n",
                mode, kWorld, kAdded, kWidth, kHeight, draws, kRounds, kFrames, loadBefore.c_str(),
                loadAverage().c_str(), median(engine), median(bare), median(ratios), median(engineThread),
                median(bareThread), median(threadRatios), engineSum, replaySum);
}
// Runs render modes 0 to 3. One iteration is enough because the body does its own rounds; the
// results are in the counters and the printed text, as the library's own time covers both sides
// together.
BENCHMARK(BM_BaseImageAgainstReplay)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// One side alone, for callgrind: with BASE_IMAGE_ONLY=engine|replay (and
// the mode in BASE_IMAGE_MODE) this one runs in place of the comparison
// (--benchmark_filter=OneSide): 5 frames after a warm-up.
// The 5 frames callgrind collects (--toggle-collect='*measuredFrames*').
__attribute__((noinline)) void measuredFrames(Fixture* fx, const Replay& replay, bool engineSide)
{
    for (int k = 0; k < 5; k++) {
        if (engineSide)
            engineFrame(fx);
        else
            replayFrame(replay);
    }
}

void BM_BaseImageOneSide(benchmark::State& state)
{
    // Not null here, because this benchmark is registered only when the variable is set.
    const char* only = std::getenv("BASE_IMAGE_ONLY");
    Fixture* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const char* m = std::getenv("BASE_IMAGE_MODE");
    // Only the low two bits count, which keeps the mode within 0 to 3: a value of 5 runs mode 1.
    // Text that is not a number gives 0.
    useMode(fx, m ? std::atoi(m) & 3 : 0);
    engineFrame(fx);
    Replay replay;
    const size_t draws = recordFrame(fx, &replay);
    primeReplay(replay);
    engineFrame(fx);
    // Any value other than "engine" selects the replay.
    const bool engineSide = std::strcmp(only, "engine") == 0;
    for (auto _ : state) measuredFrames(fx, replay, engineSide);
    state.counters["draws"] = double(draws);
}
// Registration happens while this constant is initialised, before main runs, so the variable must
// be in the environment at start. The comparison stays registered too, which is why the filter is
// needed to run this one alone.
[[maybe_unused]] const bool oneSideRegistered = std::getenv("BASE_IMAGE_ONLY") &&
                                benchmark::RegisterBenchmark("BM_BaseImageOneSide", BM_BaseImageOneSide)
                                    ->Iterations(1)
                                    ->Unit(benchmark::kMillisecond);

}  // namespace
