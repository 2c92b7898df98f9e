// The tests' GL context: a hidden window, GLEW, and the checks that the
// context is the one the device is written for.
#include "tests/render/device/gl_context.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "render/device/render_device.h"
#include "render/device/render_state_record.h"
#include "tests/render/device/gl_call_log.h"

namespace {

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
bool opened = false;
std::string openFailure;

std::string glText(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Keeps the GL driver's modules mapped for the rest of the program: a retry
// closes the display, and a driver unloaded then leaves its own allocations
// to the leak check as frames of no module, which no suppression can name.
void pinGlDriverModules()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "/dri/") || std::strstr(name, "libgallium") ||
                         std::strstr(name, "libLLVM") || std::strstr(name, "libGLX_mesa")))
                dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

bool open()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        openFailure = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    window = SDL_CreateWindow("KRU device tests", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        openFailure = std::string("window: ") + SDL_GetError();
        return false;
    }
    context = SDL_GL_CreateContext(window);
    if (!context) {
        openFailure = std::string("GL context: ") + SDL_GetError();
        return false;
    }
    pinGlDriverModules();
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        openFailure = std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
        return false;
    }
    glGetError();  // GLEW may leave an error behind
    std::string renderer = glText(GL_RENDERER), version = glText(GL_VERSION);
    int major = 0, minor = 0;
    if (renderer.empty() || std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2) {
        openFailure = "no GL renderer or version: '" + renderer + "' '" + version + "'";
        return false;
    }
    if (major < 4 || (major == 4 && minor < 1)) {
        openFailure = "GL " + version + " on " + renderer + " is older than 4.1";
        return false;
    }
    // The device drives fixed-function state: the context must keep it.
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_2D);
    if (glGetError() != GL_NO_ERROR) {
        openFailure = "GL " + version + " on " + renderer + " has no fixed-function state";
        return false;
    }
    installGlCallCounters();
    return true;
}

void closeForRetry()
{
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    context = nullptr;
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

bool openTestGlContext(std::string* failure)
{
    if (!opened) {
        opened = true;
        // Under a loaded display server the window or the first GL calls
        // now and then fail (GLEW then reports an unknown error); a few
        // fresh attempts, each from a closed display connection, ride that out.
        bool ok = false;
        for (int attempt = 0; attempt < 4 && !ok; attempt++) {
            if (attempt > 0) {
                closeForRetry();
                SDL_Delay(100 * attempt);
            }
            openFailure.clear();
            ok = open();
        }
        if (!ok) openFailure = openFailure.empty() ? "GL context" : openFailure;
        else openFailure.clear();
    }
    if (!openFailure.empty() && failure) *failure = openFailure;
    return openFailure.empty();
}

void resetTestGlState()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glDisable(GL_SCISSOR_TEST);
    // A test's stencil pass (its device's or another's) leaves the stencil
    // test on: a later test's device, which asks for no stencil state of
    // its own, would draw nothing.
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFFu);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // A device's start-up culls faces: a later test's own GL draw would lose
    // its quad, so culling is put back to GL's default.
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A test's device can leave blending on (or a disable waiting for its
    // next draw) when it is destroyed; a later test's new device takes GL's
    // blending to be off and would blend its first opaque draw. Blending goes
    // back to GL's default, which settles the blend calls that wait, and the
    // blend records then say nothing, so that any device's next request
    // reaches GL. (Only the records: this file links no device code.)
    glCallsOwed &= uint8_t(~(kOwedBlendDisable | kOwedBlendFactors));
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendRecordsOwner = nullptr;
    glcalls::reset();
}

std::string testGlRenderer() { return glText(GL_RENDERER); }

std::string testGlVersion() { return glText(GL_VERSION); }
