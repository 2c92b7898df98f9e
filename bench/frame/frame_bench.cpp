// One VR frame of the player, measured in-process: the engine frame on the
// bundled scene, both eyes through the render device (floor grid, virtual
// screen, blit), the companion window and the submit, with the simulated
// headset at a fixed eye size and no pacing. Beside it, a bare GL frame that
// makes the same draws with hand-written programs and buffers, and their
// ratio. The start-up time to the first frame and the resident memory after
// start-up are reported as counters of the player's benchmark.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/player_app.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/static_setup.h"
#include "platform/vr_runtime.h"
#include "bindings/script_bindings.h"

namespace {

constexpr int kEyeSide = 1000;
constexpr const char* kSettings = "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nwait_ms 0\n";

double playerFrameMs = 0, bareFrameMs = 0;
double startupMs = 0, residentMB = 0, residentSetUpMB = 0;
CMainApplication* app = nullptr;
bool started = false;

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::string executableFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p(path);
    return p.substr(0, p.rfind('/'));
}

// The player finds player.conf and the package in "data" beside itself.
bool placeScene()
{
    std::string data = executableFolder() + "/data";
    std::string command = "mkdir -p '" + data + "' && cp '" KRU_DEMO_PACKAGE "' '" KRU_SOURCE_DIR
                          "/app/main/player.conf' '" + data + "/'";
    return std::system(command.c_str()) == 0;
}

bool startPlayer(std::string* why)
{
    if (started) return app != nullptr;
    started = true;
    if (!placeScene()) {
        *why = "cannot place the bundled scene";
        return false;
    }
    std::string error;
    if (!vrSimUseSettingsText(kSettings, &error)) {
        *why = error;
        return false;
    }
    runStaticSetup(StaticSetupHooks{registerScriptBindings});
    setEngineScriptLink({registerScriptBindings, scriptBindingTable});
    residentSetUpMB = residentMegabytes();  // the process-wide set-up, before the window and GL
    char name[] = "bench_frame", flag[] = "-noprintf";
    char* argv[] = {name, flag};
    auto t0 = std::chrono::steady_clock::now();
    app = new CMainApplication(2, argv);
    if (!app->BInit()) {
        *why = "the player did not start";
        app = nullptr;
        return false;
    }
    app->pollVrInput();
    app->presentVrFrame();
    startupMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    residentMB = residentMegabytes();
    return true;
}

void BM_PlayerFrame(benchmark::State& state)
{
    std::string why;
    if (!startPlayer(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    glFinish();
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        app->pollVrInput();
        app->presentVrFrame();
        glFinish();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    playerFrameMs = state.iterations() ? total * 1000.0 / double(state.iterations()) : 0;
    state.counters["startup_ms"] = startupMs;
    state.counters["resident_MB"] = residentMB;
    state.counters["resident_setup_MB"] = residentSetUpMB;
    state.counters["eye_side"] = kEyeSide;
}

// ---- The bare GL frame ----

const char* kColourVertex =
    "attribute vec3 p; attribute vec4 c; uniform mat4 m; varying vec4 v;"
    "void main() { gl_Position = m * vec4(p, 1.0); v = c; }";
const char* kColourFragment = "varying vec4 v; void main() { gl_FragColor = v; }";
const char* kTextureVertex =
    "attribute vec3 p; attribute vec4 c; attribute vec2 t; uniform mat4 m; varying vec4 v; varying vec2 uv;"
    "void main() { gl_Position = m * vec4(p, 1.0); v = c; uv = t; }";
const char* kTextureFragment =
    "uniform sampler2D s; varying vec4 v; varying vec2 uv; void main() { gl_FragColor = texture2D(s, uv) * v; }";

GLuint compile(const char* vs, const char* fs)
{
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
    }
    glBindAttribLocation(program, 0, "p");
    glBindAttribLocation(program, 1, "c");
    glBindAttribLocation(program, 2, "t");
    glLinkProgram(program);
    return program;
}

struct Target {
    GLuint framebuffer = 0, colour = 0, depth = 0;
    void make(int w, int h)
    {
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

// Vertices of position (3), colour (4) and texture coordinates (2).
struct Vertex {
    float p[3], c[4], t[2];
};

GLuint upload(const std::vector<Vertex>& vertices)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_DYNAMIC_DRAW);
    return buffer;
}

void bindVertices(GLuint buffer, bool textured)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
    if (textured) {
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(28));
    } else {
        glDisableVertexAttribArray(2);
    }
}

void BM_BareGLFrame(benchmark::State& state)
{
    if (!app) {
        state.SkipWithError("no GL context (the player did not start)");
        return;
    }
    GLuint colourProgram = compile(kColourVertex, kColourFragment);
    GLuint textureProgram = compile(kTextureVertex, kTextureFragment);
    Target offscreen, eyes[2], resolves[2];
    offscreen.make(kScreenTargetWidth, kScreenTargetHeight);
    for (int e = 0; e < 2; e++) {
        eyes[e].make(kEyeSide, kEyeSide);
        resolves[e].make(kEyeSide, kEyeSide);
    }
    // The scene's quads: four quadrants of the offscreen image.
    std::vector<Vertex> quads;
    for (int q = 0; q < 4; q++) {
        float x0 = (q % 2) - 1.0f, y0 = (q / 2) - 1.0f;
        const float xs[4] = {x0, x0 + 1, x0 + 1, x0}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
        Vertex v[4];
        for (int i = 0; i < 4; i++) v[i] = Vertex{{xs[i], ys[i], 0.5f}, {float(q & 1), float(q >> 1), 1, 1}, {0, 0}};
        for (int i : {0, 1, 2, 0, 2, 3}) quads.push_back(v[i]);
    }
    // 130 grid segments and the textured screen quad.
    std::vector<Vertex> lines;
    auto segment = [&](float x1, float z1, float x2, float z2, float g) {
        lines.push_back(Vertex{{x1, -7, z1}, {g, g, g, 1}, {0, 0}});
        lines.push_back(Vertex{{x2, -7, z2}, {g, g, g, 1}, {0, 0}});
    };
    for (int i = -8; i <= 7; i++)
        for (int k : {4, 8, 12}) {
            float c = float(16 * i + k);
            segment(c, -128, c, 128, 0.25f);
            segment(-128, c, 128, c, 0.25f);
        }
    for (int i = -8; i <= 8; i++) {
        float c = float(16 * i);
        segment(c, 128, c, -128, 0.4f);
        segment(-128, c, 128, c, 0.4f);
    }
    std::vector<Vertex> screen;
    const float sx[4] = {-8.25f, 8.25f, 8.25f, -8.25f}, sy[4] = {7.5f, 7.5f, -5.5f, -5.5f};
    const float su[4] = {0.01f, 0.99f, 0.99f, 0.01f}, sv[4] = {0.99f, 0.99f, 0.01f, 0.01f};
    for (int i : {0, 1, 2, 0, 2, 3}) screen.push_back(Vertex{{sx[i], sy[i], -8}, {1, 1, 1, 1}, {su[i], sv[i]}});
    std::vector<Vertex> companion;
    const float cx[4] = {-1, 1, 1, -1}, cy[4] = {-1, -1, 1, 1};
    for (int i : {0, 1, 2, 0, 2, 3}) companion.push_back(Vertex{{cx[i], cy[i], 0}, {1, 1, 1, 1}, {(cx[i] + 1) / 2, (cy[i] + 1) / 2}});
    GLuint quadBuffer = upload(quads), lineBuffer = upload(lines), screenBuffer = upload(screen),
           companionBuffer = upload(companion);
    // A perspective of tangent 1.5 looking down -z.
    const float n = 0.1f, f = 6666.0f;
    const float projection[16] = {1 / 1.5f, 0, 0, 0, 0, 1 / 1.5f, 0, 0, 0, 0, -(f + n) / (f - n), -1,
                                  0, 0, -2 * f * n / (f - n), 0};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLint colourMatrix = glGetUniformLocation(colourProgram, "m");
    GLint textureMatrix = glGetUniformLocation(textureProgram, "m");
    SDL_Window* window = app->window;
    glFinish();
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // The engine's frame: the offscreen clear and the scene's quads.
        glBindFramebuffer(GL_FRAMEBUFFER, offscreen.framebuffer);
        glViewport(0, 0, kScreenTargetWidth, kScreenTargetHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glUseProgram(colourProgram);
        glUniformMatrix4fv(colourMatrix, 1, GL_FALSE, identity);
        bindVertices(quadBuffer, false);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size()));
        // Both eyes: clear, grid, screen, blit.
        for (int e = 0; e < 2; e++) {
            glBindFramebuffer(GL_FRAMEBUFFER, eyes[e].framebuffer);
            glViewport(0, 0, kEyeSide, kEyeSide);
            glEnable(GL_DEPTH_TEST);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            glUseProgram(colourProgram);
            glUniformMatrix4fv(colourMatrix, 1, GL_FALSE, projection);
            bindVertices(lineBuffer, false);
            glDrawArrays(GL_LINES, 0, GLsizei(lines.size()));
            glUseProgram(textureProgram);
            glUniformMatrix4fv(textureMatrix, 1, GL_FALSE, projection);
            glBindTexture(GL_TEXTURE_2D, offscreen.colour);
            bindVertices(screenBuffer, true);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(screen.size()));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, eyes[e].framebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolves[e].framebuffer);
            glBlitFramebuffer(0, 0, kEyeSide, kEyeSide, 0, 0, kEyeSide, kEyeSide, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        // The companion window.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, app->windowWidth, app->windowHeight);
        glDisable(GL_DEPTH_TEST);
        glUniformMatrix4fv(textureMatrix, 1, GL_FALSE, identity);
        glBindTexture(GL_TEXTURE_2D, resolves[0].colour);
        bindVertices(companionBuffer, true);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(companion.size()));
        SDL_GL_SwapWindow(window);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    bareFrameMs = state.iterations() ? total * 1000.0 / double(state.iterations()) : 0;
    for (int i = 0; i < 3; i++) glDisableVertexAttribArray(GLuint(i));
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The two frames' ratio, from the times the two benchmarks above measured.
void BM_PlayerOverBareRatio(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(playerFrameMs);
    state.counters["player_ms"] = playerFrameMs;
    state.counters["bare_gl_ms"] = bareFrameMs;
    state.counters["ratio"] = bareFrameMs > 0 ? playerFrameMs / bareFrameMs : 0;
    std::printf("\nplayer frame %.2f ms, bare GL frame %.2f ms, ratio %.2f (goal 1.2 at most); start-up to the "
                "first frame %.0f ms; resident after start-up %.1f MB (goal 150 at most; %.1f MB before the window and GL)\n",
                playerFrameMs, bareFrameMs, bareFrameMs > 0 ? playerFrameMs / bareFrameMs : 0.0, startupMs, residentMB, residentSetUpMB);
    // The player's own shutdown, so that the GL context goes before the display.
    if (app) {
        app->shutdownApp();
        delete app;
        app = nullptr;
        releaseStaticSetup();
    }
}

constexpr int kFrames = 100;  // the bundled scene stops itself after 300 engine frames
BENCHMARK(BM_PlayerFrame)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGLFrame)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerOverBareRatio)->Iterations(1);

}  // namespace
