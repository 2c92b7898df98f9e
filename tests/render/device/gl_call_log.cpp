// The counting GL entry points of the test programs and their record.
#include "tests/render/device/gl_call_log.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>

namespace {

// Records GL calls in one list, in call order, and passes each on to the real implementation. The
// GL 1.x functions are caught by defining the same symbols in the program and finding the next
// definition with dlsym, while extension functions are caught by swapping GLEW's pointers in
// installGlCallCounters, which has to run once GLEW has filled them. Draw calls also notify an
// optional observer before they are carried out. The glcalls functions search, print and clear the
// list. Nothing locks it, so the counted calls must all come from one thread at a time.
struct Call {
    std::string name;
    std::vector<double> args;
};

// The list is built on first use, so a GL call made while another source file's globals are being
// initialised still finds a live vector.
std::vector<Call>& calls()
{
    static std::vector<Call> all;
    return all;
}

glcalls::DrawObserver drawObserver = nullptr;

// Arguments are kept as doubles, which hold every 32-bit integer and every float exactly, so enums
// and object names can later be compared with ==.
void record(const char* name, std::vector<double> args) { calls().push_back({name, std::move(args)}); }

// The call is logged before the observer runs, so the observer finds this draw already in the
// list. The real draw has not happened yet, and GL state is still what the draw will use. An
// observer that issued a counted draw itself would re-enter this function.
void recordDraw(const char* name, std::vector<double> args)
{
    record(name, std::move(args));
    if (drawObserver) drawObserver(name);
}

// RTLD_NEXT searches the libraries after this one, so it finds the GL library's function. An
// ordinary lookup could return the forwarder itself, which would then call itself without end.
// Without a real function there is nothing to forward to, so the program aborts.
template <typename Fn>
Fn realEntry(const char* name)
{
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        std::fprintf(stderr, "gl_call_log: no %s in the GL library\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

}  // namespace

// Forwarders of the GL 1.x entry points: count, then call libGL's own.
#define KRU_COUNTED(name, params, args, ...)                           \
    extern "C" void GLAPIENTRY name params                             \
    {                                                                  \
        record(#name, {__VA_ARGS__});                                  \
        static auto real = realEntry<void(GLAPIENTRY*) params>(#name); \
        real args;                                                     \
    }

// The arguments after the call list choose what is recorded, and it is not always the full GL
// list. glTexImage2D records level, internal format, width and height but not its target, and
// glTexSubImage2D starts at x. glGenTextures records only the number requested, since the names do
// not exist until the real call returns. glDeleteTextures adds the first name, or 0 when n is 0,
// so that an empty array is not read. Each real function is looked up once, on the forwarder's
// first call.
KRU_COUNTED(glEnable, (GLenum cap), (cap), double(cap))
KRU_COUNTED(glDisable, (GLenum cap), (cap), double(cap))
KRU_COUNTED(glBlendFunc, (GLenum s, GLenum d), (s, d), double(s), double(d))
KRU_COUNTED(glDepthMask, (GLboolean flag), (flag), double(flag))
KRU_COUNTED(glDepthFunc, (GLenum func), (func), double(func))
KRU_COUNTED(glFrontFace, (GLenum mode), (mode), double(mode))
KRU_COUNTED(glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units), double(factor), double(units))
KRU_COUNTED(glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask), double(func), double(ref),
            double(mask))
KRU_COUNTED(glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass), double(fail), double(zfail),
            double(zpass))
KRU_COUNTED(glStencilMask, (GLuint mask), (mask), double(mask))
KRU_COUNTED(glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a), double(r), double(g),
            double(b), double(a))
KRU_COUNTED(glShadeModel, (GLenum mode), (mode), double(mode))
KRU_COUNTED(glTexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param), double(target),
            double(pname), double(param))
KRU_COUNTED(glTexEnvfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params), double(target),
            double(pname))
KRU_COUNTED(glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h), double(x), double(y), double(w),
            double(h))
KRU_COUNTED(glClear, (GLbitfield mask), (mask), double(mask))
KRU_COUNTED(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a), double(r), double(g),
            double(b), double(a))
KRU_COUNTED(glClearStencil, (GLint s), (s), double(s))
KRU_COUNTED(glBindTexture, (GLenum target, GLuint texture), (target, texture), double(target), double(texture))
KRU_COUNTED(glGenTextures, (GLsizei n, GLuint* textures), (n, textures), double(n))
KRU_COUNTED(glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures), double(n),
            double(n > 0 ? textures[0] : 0))
KRU_COUNTED(glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param), double(target),
            double(pname), double(param))
KRU_COUNTED(glPixelStorei, (GLenum pname, GLint param), (pname, param), double(pname), double(param))
KRU_COUNTED(glTexImage2D,
            (GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border, GLenum format,
             GLenum type, const void* pixels),
            (target, level, internalFormat, w, h, border, format, type, pixels), double(level), double(internalFormat),
            double(w), double(h))
KRU_COUNTED(glTexSubImage2D,
            (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,
             const void* pixels),
            (target, level, x, y, w, h, format, type, pixels), double(x), double(y), double(w), double(h))

// The draw calls: counted, shown to the draw observer, then drawn.
extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    recordDraw("glDrawArrays", {double(mode), double(first), double(count)});
    static auto real = realEntry<void(GLAPIENTRY*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    real(mode, first, count);
}
extern "C" void GLAPIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    // Only mode and count are logged; the index type and pointer are forwarded but cannot be
    // checked from the list.
    recordDraw("glDrawElements", {double(mode), double(count)});
    static auto real = realEntry<void(GLAPIENTRY*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
    real(mode, count, type, indices);
}

namespace {

// Wrappers of GLEW's extension pointers, each with the pointer it replaced.
#define KRU_COUNTED_POINTER(pointer, type, name, params, args, ...) \
    type real_##pointer = nullptr;                                  \
    void GLAPIENTRY counted_##pointer params                        \
    {                                                               \
        record(name, {__VA_ARGS__});                                \
        real_##pointer args;                                        \
    }

// Written out instead of using the macro below because a draw has to go through recordDraw to
// reach the observer.
PFNGLDRAWRANGEELEMENTSPROC real___glewDrawRangeElements = nullptr;
void GLAPIENTRY counted___glewDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                                const void* indices)
{
    recordDraw("glDrawRangeElements", {double(mode), double(start), double(end), double(count)});
    real___glewDrawRangeElements(mode, start, end, count, type, indices);
}

// Each real_ pointer is null until installGlCallCounters fills it, and the wrapper is put in place
// only after that, so a call through GLEW always has a target. glVertexAttribPointer records
// index, size and the pointer as a number: with a buffer bound, a byte offset of 12 is logged as
// 12.
KRU_COUNTED_POINTER(__glewActiveTexture, PFNGLACTIVETEXTUREPROC, "glActiveTexture", (GLenum unit), (unit), double(unit))
KRU_COUNTED_POINTER(__glewBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, "glBindFramebuffer", (GLenum target, GLuint fb),
                    (target, fb), double(target), double(fb))
KRU_COUNTED_POINTER(__glewGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC, "glGenFramebuffers", (GLsizei n, GLuint* fb),
                    (n, fb), double(n))
KRU_COUNTED_POINTER(__glewDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC, "glDeleteFramebuffers",
                    (GLsizei n, const GLuint* fb), (n, fb), double(n), double(n > 0 ? fb[0] : 0))
KRU_COUNTED_POINTER(__glewGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC, "glGenRenderbuffers", (GLsizei n, GLuint* rb),
                    (n, rb), double(n))
KRU_COUNTED_POINTER(__glewDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC, "glDeleteRenderbuffers",
                    (GLsizei n, const GLuint* rb), (n, rb), double(n), double(n > 0 ? rb[0] : 0))
KRU_COUNTED_POINTER(__glewBindBuffer, PFNGLBINDBUFFERPROC, "glBindBuffer", (GLenum target, GLuint buffer),
                    (target, buffer), double(target), double(buffer))
KRU_COUNTED_POINTER(__glewVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC, "glVertexAttribPointer",
                    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),
                    (index, size, type, normalized, stride, pointer), double(index), double(size),
                    double(reinterpret_cast<uintptr_t>(pointer)))
KRU_COUNTED_POINTER(__glewEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC, "glEnableVertexAttribArray",
                    (GLuint index), (index), double(index))
KRU_COUNTED_POINTER(__glewDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC, "glDisableVertexAttribArray",
                    (GLuint index), (index), double(index))

}  // namespace

// Call this after glewInit. The flag makes later calls do nothing: a second pass would save the
// wrappers as the real functions, and each would then call itself forever. It also means that a
// pointer still null on the first call is not wrapped later.
void installGlCallCounters()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
// The original is saved before the wrapper replaces it. A null pointer stays null, so code that
// tests it for support still sees the function as absent.
#define KRU_WRAP(pointer)            \
    if (pointer) {                   \
        real_##pointer = pointer;    \
        pointer = counted_##pointer; \
    }
    KRU_WRAP(__glewActiveTexture)
    KRU_WRAP(__glewBindFramebuffer)
    KRU_WRAP(__glewGenFramebuffers)
    KRU_WRAP(__glewDeleteFramebuffers)
    KRU_WRAP(__glewGenRenderbuffers)
    KRU_WRAP(__glewDeleteRenderbuffers)
    KRU_WRAP(__glewDrawRangeElements)
    KRU_WRAP(__glewBindBuffer)
    KRU_WRAP(__glewVertexAttribPointer)
    KRU_WRAP(__glewEnableVertexAttribArray)
    KRU_WRAP(__glewDisableVertexAttribArray)
#undef KRU_WRAP
}

namespace glcalls {

// Replaces any earlier observer; null turns the notification off.
void setDrawObserver(DrawObserver observer) { drawObserver = observer; }

// Empties the list only. The observer and the installed wrappers stay in place.
void reset() { calls().clear(); }

int count(const std::string& name)
{
    int n = 0;
    for (const Call& c : calls()) n += c.name == name;
    return n;
}

// Compares the first recorded argument, which may not be the first GL argument: for glTexImage2D
// it is the level, so a first of 0 counts uploads of the base level. The emptiness check comes
// before args[0] is read.
int count(const std::string& name, double first)
{
    int n = 0;
    for (const Call& c : calls()) n += c.name == name && !c.args.empty() && c.args[0] == first;
    return n;
}

int total() { return int(calls().size()); }

// Searches from the newest call backwards. The result is empty when the function was not called,
// so check its size before indexing. It is a copy and stays valid after reset.
std::vector<double> lastArguments(const std::string& name)
{
    for (auto it = calls().rbegin(); it != calls().rend(); ++it)
        if (it->name == name) return it->args;
    return {};
}

// Puts the whole list on one line for failure messages: glViewport(0, 0, 8, 8) appears in just
// that form, followed by a space. Enums print as decimal numbers, so enabling GL_BLEND gives
// glEnable(3042). The %g format keeps six significant digits, so 1234567 prints as 1.23457e+06 and
// large values may look equal when they are not.
std::string log()
{
    std::string text;
    for (const Call& c : calls()) {
        text += c.name + "(";
        for (size_t k = 0; k < c.args.size(); k++) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%g", k ? ", " : "", c.args[k]);
            text += number;
        }
        text += ") ";
    }
    return text;
}

}  // namespace glcalls
