// A record of the GL calls of one engine frame and its replay issued
// directly to GL. The record is taken at every draw call, clear and
// framebuffer blit: the program and the value of each of its active
// uniforms, the textures of every unit, the vertex arrays and index buffer,
// the depth, blend, cull, polygon-offset, stencil (both faces) and
// colour-mask states, the framebuffer and viewport. The replay sets what
// changed from one call to the next (a uniform only when its program last
// had another value) and issues the call.
//
// The program's draw, clear and blit entry points are wrapped in
// gl_record.cpp (the program's own definitions come before libGL's; the
// GLEW ones are swapped by installRecorder): with no record being taken a
// wrapper is one test and the call to libGL.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace glrecord {

constexpr int kUnits = 8, kAttributes = 16;

struct Uniform {
    GLint location;
    GLenum type;
    std::vector<float> f;
    std::vector<GLint> i;
};

struct Attribute {
    GLint enabled = 0, buffer = 0, size = 4, type = GL_FLOAT, normalised = 0, stride = 0;
    void* pointer = nullptr;
    bool operator==(const Attribute& o) const
    {
        return enabled == o.enabled && buffer == o.buffer && size == o.size && type == o.type &&
               normalised == o.normalised && stride == o.stride && pointer == o.pointer;
    }
};

// One face's stencil test and operations.
struct StencilFace {
    GLint func = GL_ALWAYS, ref = 0, mask = -1, fail = GL_KEEP, zFail = GL_KEEP, pass = GL_KEEP, write = -1;
    bool operator==(const StencilFace& o) const
    {
        return func == o.func && ref == o.ref && mask == o.mask && fail == o.fail && zFail == o.zFail &&
               pass == o.pass && write == o.write;
    }
};

struct States {
    GLint framebuffer = 0, readFramebuffer = 0, viewport[4] = {};
    GLboolean depthTest = 0, depthMask = 0, blend = 0, cull = 0, offset = 0, stencil = 0;
    GLint depthFunc = 0, blendSrc = 0, blendDst = 0, blendSrcA = 0, blendDstA = 0, cullMode = 0, frontFace = 0;
    GLfloat offsetFactor = 0, offsetUnits = 0;
    StencilFace front, back;
    GLboolean colourMask[4] = {};
    GLfloat clearColour[4] = {};
    GLfloat clearDepth = 1;
    GLint clearStencil = 0;
};

struct Blit {
    GLint src[4] = {}, dst[4] = {};
    GLbitfield mask = 0;
    GLenum filter = GL_NEAREST;
};

struct Event {
    enum Kind { kClear, kArrays, kElements, kRange, kBlit, kUpload } kind = kClear;
    GLenum mode = 0, type = 0;
    GLint first = 0;
    GLsizei count = 0;
    GLuint start = 0, end = 0;
    const void* indices = nullptr;
    GLbitfield clearMask = 0;
    Blit blit;
    // An upload (kUpload): into the buffer bound to `target` then, at
    // `offset` (glBufferSubData) or as its whole new storage of `usage`
    // (glBufferData, `wholeStorage`); `bytes` the data, empty for none.
    GLenum target = 0, usage = 0;
    GLint buffer = 0;
    GLintptr offset = 0;
    GLsizeiptr size = 0;
    bool wholeStorage = false;
    std::vector<unsigned char> bytes;
    GLint program = 0, elementBuffer = 0, arrayBuffer = 0, activeUnit = GL_TEXTURE0;
    GLint textures2D[kUnits] = {}, texturesCube[kUnits] = {};
    Attribute attributes[kAttributes];
    States states;
    std::vector<Uniform> uniforms;
};

// One frame's record made into the list of GL calls the replay issues: the
// uniforms that differ from their program's previous values are kept, the
// others dropped, once, when the record is made.
struct Replay {
    std::vector<Event> events;
    States last;         // the states after the engine frame
    Event lastBindings;  // and its bindings
    // Every program's values at the frame's end, set once before the first
    // replayed frame.
    std::vector<std::pair<GLint, std::vector<Uniform>>> firstValues;
    // Buffer uploads the replay leaves out: those into a target other than
    // the vertex and index arrays (a replay that skips them is only fair
    // when there are none). Uploads into those two are events of the
    // record and replayed where the frame made them, with its data.
    size_t bufferUploads = 0;

    size_t countOf(Event::Kind kind) const;
    size_t draws() const;
};

// Swaps the GLEW entry points the recorder wraps (after glewInit).
void installRecorder();
// The states GL holds now.
States snapshotStates();
// Runs frame() once with the record on and makes the replay of what it
// called.
template <typename Frame>
void recordFrame(Frame frame, Replay* replay);
// The replay's first frame: every program's uniforms set to the values the
// engine frame left, then the frame.
void primeReplay(const Replay& r);
// The recorded frame issued to GL, back to the engine frame's end states,
// then finishFrame.
void replayFrame(const Replay& r);
// The bindings of e set, where they differ from prev's (all without one).
void applyBindings(const Event* prev, const Event& e);
// glFinish, timed: the frames of both sides end with it, and the time the
// calling thread waits in it for the driver's raster threads is added to a
// total the side-by-side rounds read (calling thread only).
void finishFrame();
// Milliseconds waited in finishFrame since the start of the program.
double finishWaitMs();

// The record's switch and list, for recordFrame.
void startRecord();
void finishRecord(Replay* replay);

template <typename Frame>
void recordFrame(Frame frame, Replay* replay)
{
    startRecord();
    frame();
    finishRecord(replay);
}

}  // namespace glrecord
