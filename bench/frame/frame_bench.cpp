// The player against bare programs under the same driver, each figure the
// median of alternating rounds:
// - start-up: a child process starts the player on the bundled scene up to
//   its first submitted frame, another opens the same SDL window and GL
//   context and submits one cleared frame; their times from the start of the
//   process's own set-up, and their resident memory after it;
// - the frame: the engine frame on the bundled scene, both eyes through the
//   render device (floor grid, virtual screen, blit), the companion window
//   and the submit, with the simulated headset at a fixed eye size and no
//   pacing, against the replay of one recorded player frame issued directly
//   to GL in the player's context (the same programs, buffers, textures,
//   uniforms and states: bench/scene_lights/gl_record.h) and the window's
//   swap; rounds of each alternate, and the spread of the per-round ratios
//   is reported. The frame's buffer uploads are left out of the replay and
//   counted. The pictures are not compared: the bundled scene moves from
//   frame to frame, the replay draws the recorded frame each time. A
//   hand-written minimal frame (four quads offscreen, the grid, the screen
//   and the companion in a GL context of its own) is timed beside them for
//   reference.
// The load average of the machine is printed with the figures.
// START_UP_IN_PROCESS=1 makes the start-up benchmark start the player once
// in the bench's own process instead, print its figures and leave at once
// (no shutdown): for profilers, whose record then ends at the first frame
// (heaptrack's allocations left are those alive after it). With
// START_UP_SMAPS=<path> as well, the process's mappings are copied to that
// file right after the first frame: which of them are resident, and how much.
// START_UP_MALLOC_INFO=<path> writes the allocator's arenas there (glibc's
// malloc_info) after the copy: what each arena holds in use and free.
// START_UP_PAGES=<path> writes there the resident pages of the executable's
// data and zero-filled storage, to be matched with its symbols (nm -S), and
// START_UP_GL_STORAGE=1 prints the GL objects the player holds.
// START_UP_PACKAGE=<path> plays that package instead of the bundled scene.
// START_UP_IN_PROCESS=bare does the same with the bare program, to compare
// its mappings.
// START_UP_FIRST_FRAME_AS_NATIVE=1 (for profilers) holds the engine frame
// gate back before the first VR frame, as a native run finds it.
// START_UP_THEN_FRAMES=<n> runs n more frames after the environment image is
// decoded and prints the resident and peak figures again (before any copy of
// mappings); with START_UP_EACH_FRAME=1 as well, after each of those frames.
// The GL driver keeps the machine code it generates for shaders in an
// on-disk cache (Mesa's, under MESA_SHADER_CACHE_DIR, else XDG_CACHE_HOME or
// ~/.cache); the bare program's cleared frame generates none, the player's
// first frame loads its shaders' code from there when the cache holds it.
// Both sides' children inherit the same environment, and before the rounds
// each side starts once uncounted, so that every round finds the cache as a
// second start of the same binary does, whatever ran before. With
// START_UP_SHADER_CACHE=cold every start instead gets an empty cache folder
// of its own (a first start on a fresh machine), both sides alike.
// START_UP_HOLD_DISPLAY=1 keeps a connection to the display open in the
// bench's own process through the start-up rounds. Each child's connection
// is otherwise the display's only one, and an X server resets when its last
// client leaves (Xvfb reruns its keymap compiler then): the next child's
// connection, inside SDL's start, waits for that reset on both sides. With
// the option neither side waits, as on a desktop whose server has other
// clients.
// START_UP_THREADS=1 (with START_UP_IN_PROCESS) prints, for the window's
// opening (SDL_CreateWindow) and for the GL context's creation, the wall
// time, every thread's CPU time and run-queue wait in it (the kernel's
// schedstat, sampled every 2 ms from a thread of the bench so that threads
// that end inside the step are counted up to their last sample; threads are
// numbered in the order they were created) and the calling thread's user and
// system time, voluntary and involuntary switches and minor faults.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <dirent.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include "app/player_app.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/static_setup.h"
#include "platform/key_input.h"
#include "platform/vr_runtime.h"

#include "bench/bench_rounds.h"
#include "bench/frame/gl_storage.h"
#include "bench/scene_lights/gl_record.h"

namespace {

using benchrounds::largest;
using benchrounds::loadAverage;
using benchrounds::median;
using benchrounds::smallest;
using benchrounds::threadCpuSeconds;

constexpr int kEyeSide = 1000;
constexpr const char* kSettings = "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nwait_ms 0\n";
constexpr int kStartRounds = 5;
constexpr int kFrameRounds = 7;
constexpr int kFramesPerRound = 16;  // the bundled scene stops itself after 300 engine frames

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double peakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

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

// The player finds player.conf and the package (demo.pak, the bundled scene
// unless another is given) in "data" beside itself.
bool placeScene(const std::string& package = KRU_DEMO_PACKAGE)
{
    std::string data = executableFolder() + "/data";
    std::string command = "mkdir -p '" + data + "' && cp '" + package + "' '" + data +
                          "/demo.pak' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + data + "/'";
    return std::system(command.c_str()) == 0;
}

// With START_UP_SMAPS=<path>, the process's mappings are copied there.
void copyMappingsIfAsked()
{
    if (const char* smaps = std::getenv("START_UP_SMAPS"); smaps && *smaps) {
        std::ifstream in("/proc/self/smaps");
        std::ofstream out(smaps);
        out << in.rdbuf();
    }
}

// With START_UP_PAGES=<path>, the resident pages of the executable's own
// writable mappings (its data and zero-filled storage) are written there, one
// line "<offset from the executable's load address, hex> <page frame>" a
// page, to be matched with its symbols (nm -S) and tell which tables the
// start wrote.
void writeResidentPagesIfAsked()
{
    const char* out = std::getenv("START_UP_PAGES");
    if (!out || !*out) return;
    std::ifstream maps("/proc/self/maps");
    std::FILE* pagemap = std::fopen("/proc/self/pagemap", "rb");
    std::FILE* f = std::fopen(out, "w");
    if (!pagemap || !f) {
        if (pagemap) std::fclose(pagemap);
        if (f) std::fclose(f);
        return;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    const long page = sysconf(_SC_PAGESIZE);
    // A page read but never written is present on the shared zero page,
    // which the resident figure does not count: its frame, from a fresh
    // page read once, is left out.
    uint64_t zeroFrame = ~uint64_t(0);
    if (void* probe = mmap(nullptr, size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); probe != MAP_FAILED) {
        volatile const char* at = static_cast<const char*>(probe);
        (void)*at;
        uint64_t entry = 0;
        if (std::fseek(pagemap, long(reinterpret_cast<uintptr_t>(probe) / (unsigned long)page * 8), SEEK_SET) == 0 &&
            std::fread(&entry, 8, 1, pagemap) == 1 && (entry >> 63))
            zeroFrame = entry & ((1ull << 55) - 1);
        munmap(probe, size_t(page));
    }
    unsigned long base = 0, lastEnd = 0;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3) continue;
        const bool ours = line.find(self) != std::string::npos;
        if (ours && base == 0) base = from;
        // The executable's mappings, and the zero-filled one right after them.
        const bool zeroFilled = !ours && base != 0 && from == lastEnd && line.find('/') == std::string::npos &&
                                line.find('[') == std::string::npos;
        if (ours) lastEnd = to;
        if ((!ours && !zeroFilled) || perms[1] != 'w') continue;
        for (unsigned long at = from; at < to; at += (unsigned long)page) {
            uint64_t entry = 0;
            if (std::fseek(pagemap, long(at / (unsigned long)page * 8), SEEK_SET) != 0 ||
                std::fread(&entry, 8, 1, pagemap) != 1)
                continue;
            const uint64_t frame = entry & ((1ull << 55) - 1);
            if ((entry >> 63) && frame != zeroFrame)
                std::fprintf(f, "%lx %llx\n", at - base, (unsigned long long)frame);
        }
    }
    std::fclose(pagemap);
    std::fclose(f);
}

CMainApplication* app = nullptr;

// The calling thread's user and system CPU time and its minor page faults so
// far, for the in-process starts: the kernel's share (fresh pages the driver
// and the engine fill) is not in a profiler's instruction counts.
std::string mainThreadUsage()
{
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return "main thread's usage unknown";
    auto ms = [](const timeval& t) { return 1000.0 * double(t.tv_sec) + double(t.tv_usec) / 1000.0; };
    char text[128];
    std::snprintf(text, sizeof text, "main thread user %.0f ms, system %.0f ms, %ld minor page faults",
                  ms(usage.ru_utime), ms(usage.ru_stime), usage.ru_minflt);
    return text;
}

// Starts the player in this process up to its first submitted frame; the
// milliseconds from the start of the process-wide set-up, or a negative
// number with the reason.
double startPlayer(std::string* why)
{
    std::string error;
    if (!vrSimUseSettingsText(kSettings, &error)) {
        *why = error;
        return -1;
    }
    auto t0 = Clock::now();
    runStaticSetup(StaticSetupHooks{registerScriptBindings});
    setEngineScriptLink({registerScriptBindings, scriptBindingTable});
    char name[] = "bench_frame", flag[] = "-noprintf";
    char* argv[] = {name, flag};
    app = new CMainApplication(2, argv);
    if (!app->BInit()) {
        *why = "the player did not start";
        app = nullptr;
        return -1;
    }
    app->pollVrInput();
    // Under a profiler the start is slow enough for the 10 ms engine frame gate
    // to have passed; with START_UP_FIRST_FRAME_AS_NATIVE=1 the gate starts
    // again here, so that the first VR frame runs no engine frame, as in a
    // native run.
    if (const char* asNative = std::getenv("START_UP_FIRST_FRAME_AS_NATIVE"); asNative && *asNative == '1')
        restartFrameTimer();
    app->presentVrFrame();
    return msSince(t0);
}

// The bare program: the player's SDL window and GL context requests, GLEW,
// no swap interval, then one cleared frame submitted.
double startBareProgram(std::string* why)
{
    auto t0 = Clock::now();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) < 0) {
        *why = SDL_GetError();
        return -1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_Window* window = SDL_CreateWindow("bare", 200, 100, 640, 512, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        *why = SDL_GetError();
        return -1;
    }
    glewExperimental = GL_TRUE;
    glewInit();
    SDL_GL_SetSwapInterval(0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
    return msSince(t0);
}

struct StartFigures {
    double ms = -1, residentMB = 0;
    double cpuMs = 0;  // the child's main thread's CPU time up to its first frame
    // The player's environment image at its first frame (0 still decoding,
    // 1 decoded, 2 handed to its textures); -1 for the bare program.
    int enviroState = -1;
    char why[200] = {};
};

// Where the children's GL driver keeps its shader cache, as their environment
// says (the same for both sides).
std::string shaderCacheFolder()
{
    const char* off = std::getenv("MESA_SHADER_CACHE_DISABLE");
    if (off && (std::strcmp(off, "true") == 0 || std::strcmp(off, "1") == 0)) return "off (MESA_SHADER_CACHE_DISABLE)";
    if (const char* dir = std::getenv("MESA_SHADER_CACHE_DIR"); dir && *dir)
        return std::string(dir) + "/mesa_shader_cache";
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/mesa_shader_cache";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/mesa_shader_cache";
    return "none found";
}

// Runs body in a child process, which writes the figures it returns back to
// this one; the failed figures when the child wrote none.
template <class Figures, class Body>
Figures figuresFromChild(const Figures& failed, Body body)
{
    int fds[2];
    if (pipe(fds) != 0) return failed;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Heap storage: some figures are larger than a thread's stack wants.
        const auto figures = std::make_unique<Figures>(body());
        const char* from = reinterpret_cast<const char*>(figures.get());
        size_t left = sizeof(Figures);
        while (left > 0) {
            const ssize_t written = write(fds[1], from, left);
            if (written <= 0) _exit(1);
            from += written;
            left -= size_t(written);
        }
        _exit(0);
    }
    close(fds[1]);
    Figures figures = failed;
    if (child > 0) {
        char* to = reinterpret_cast<char*>(&figures);
        size_t left = sizeof figures;
        while (left > 0) {
            const ssize_t got = read(fds[0], to, left);
            if (got <= 0) break;
            to += got;
            left -= size_t(got);
        }
        if (left > 0) figures = failed;
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(fds[0]);
    return figures;
}

// Runs one start in a child process, so that each round starts from nothing.
// With coldCache the child's GL driver gets an empty shader cache folder of
// its own, removed after it.
StartFigures startInChild(bool player, bool coldCache)
{
    std::string cacheFolder;
    if (coldCache) {
        char pattern[] = "/tmp/kru_start_cache_XXXXXX";
        if (!mkdtemp(pattern)) return StartFigures{};
        cacheFolder = pattern;
    }
    const StartFigures figures = figuresFromChild(StartFigures{}, [&] {
        StartFigures f;
        // The driver is loaded in the child only, at its window's opening.
        if (coldCache) setenv("MESA_SHADER_CACHE_DIR", cacheFolder.c_str(), 1);
        std::string why;
        f.ms = player ? startPlayer(&why) : startBareProgram(&why);
        f.cpuMs = 1000.0 * threadCpuSeconds();
        f.residentMB = residentMegabytes();
        if (player) f.enviroState = int(enviroImageState.load());
        std::snprintf(f.why, sizeof f.why, "%s", why.c_str());
        return f;
    });
    if (coldCache) {
        std::error_code ignored;
        std::filesystem::remove_all(cacheFolder, ignored);
    }
    return figures;
}

// A connection to the display held open through the rounds
// (START_UP_HOLD_DISPLAY=1), through libX11 loaded here; the children neither
// use nor close it. Null when not asked for or not made.
struct HeldDisplay {
    void* library = nullptr;
    void* display = nullptr;
};

HeldDisplay holdDisplayIfAsked()
{
    HeldDisplay held;
    const char* hold = std::getenv("START_UP_HOLD_DISPLAY");
    if (!hold || std::strcmp(hold, "1") != 0) return held;
    held.library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!held.library) return held;
    using OpenDisplay = void* (*)(const char*);
    if (auto open = reinterpret_cast<OpenDisplay>(dlsym(held.library, "XOpenDisplay"))) held.display = open(nullptr);
    return held;
}

void releaseHeldDisplay(HeldDisplay* held)
{
    if (held->display) {
        using CloseDisplay = int (*)(void*);
        if (auto close = reinterpret_cast<CloseDisplay>(dlsym(held->library, "XCloseDisplay"))) close(held->display);
    }
    if (held->library) dlclose(held->library);
    *held = HeldDisplay{};
}

// The GL storage of the current context: totals, and every object of a
// megabyte or more.
void printGlStorage()
{
    const auto storage = std::make_unique<glstorage::Storage>();
    glstorage::readStorage(storage.get());
    std::printf("GL storage: %d objects, %.1f MB (textures %.1f, renderbuffers %.1f, buffers %.1f), %d programs\n",
                storage->count + storage->missed, double(storage->bytes) / 1048576.0,
                double(storage->textureBytes) / 1048576.0, double(storage->renderbufferBytes) / 1048576.0,
                double(storage->bufferBytes) / 1048576.0, storage->programs);
    for (int i = 0; i < storage->count; i++) {
        const glstorage::Object& o = storage->objects[i];
        if (o.bytes < (1 << 20)) continue;
        std::printf("  %s %d x %d x %d, format 0x%x, %d levels: %.1f MB\n",
                    o.kind == glstorage::Object::kTexture  ? "texture"
                    : o.kind == glstorage::Object::kBuffer ? "buffer"
                                                           : "renderbuffer",
                    o.width, o.height, o.depth, o.internalFormat, o.levels, double(o.bytes) / 1048576.0);
    }
}

void BM_StartUpAgainstBareProgram(benchmark::State& state)
{
    const char* package = std::getenv("START_UP_PACKAGE");
    if (!placeScene(package && *package ? package : KRU_DEMO_PACKAGE)) {
        state.SkipWithError("cannot place the bundled scene");
        return;
    }
    if (const char* once = std::getenv("START_UP_IN_PROCESS"); once && std::strcmp(once, "bare") == 0) {
        // The bare program once in this process, for comparing its mappings.
        std::string why;
        const double ms = startBareProgram(&why);
        const std::string usage = mainThreadUsage();
        std::printf("\nbare program in this process: first frame %.0f ms%s%s, resident after it %.1f MB\n%s\n", ms,
                    why.empty() ? "" : ", ", why.c_str(), residentMegabytes(), usage.c_str());
        copyMappingsIfAsked();
        std::fflush(nullptr);
        _exit(ms < 0 ? 1 : 0);
    }
    if (const char* once = std::getenv("START_UP_IN_PROCESS"); once && std::strcmp(once, "1") == 0) {
        std::string why;
        const double ms = startPlayer(&why);
        const std::string usage = mainThreadUsage();
        // The environment image's state at the first frame: 0 still decoding,
        // 1 decoded, 2 handed to its textures.
        std::printf(
            "\nstart-up in this process: first frame %.0f ms%s%s, resident after it %.1f MB (peak %.1f MB), "
            "environment image state %d\n%s\n",
            ms, why.empty() ? "" : ", ", why.c_str(), residentMegabytes(), peakResidentMegabytes(),
            int(enviroImageState.load()), usage.c_str());
        if (const char* more = std::getenv("START_UP_THEN_FRAMES"); more && std::atoi(more) > 0) {
            // The resident figure once the environment image is in and the
            // scene has run a while (each frame with its engine frame).
            waitEnviroImagePublished(60000);
            const int frames = std::atoi(more);
            const bool each = std::getenv("START_UP_EACH_FRAME") != nullptr;
            for (int f = 0; f < frames; f++) {
                SDL_Delay(11);
                app->pollVrInput();
                app->presentVrFrame();
                if (each)
                    std::printf("  frame %d: resident %.1f MB, peak %.1f MB\n", f + 1, residentMegabytes(),
                                peakResidentMegabytes());
            }
            std::printf("after %d more frames: resident %.1f MB, peak %.1f MB\n", frames, residentMegabytes(),
                        peakResidentMegabytes());
            std::fflush(nullptr);
        }
        if (const char* gl = std::getenv("START_UP_GL_STORAGE"); gl && *gl == '1') printGlStorage();
        copyMappingsIfAsked();
        writeResidentPagesIfAsked();
#if defined(__GLIBC__)
        if (const char* info = std::getenv("START_UP_MALLOC_INFO"); info && *info) {
            if (std::FILE* f = std::fopen(info, "w")) {
                malloc_info(0, f);
                std::fclose(f);
            }
        }
#endif
        std::fflush(nullptr);
        _exit(ms < 0 ? 1 : 0);
    }
    const char* cacheMode = std::getenv("START_UP_SHADER_CACHE");
    const bool coldCache = cacheMode && std::strcmp(cacheMode, "cold") == 0;
    std::vector<double> playerMs, bareMs, playerMB, bareMB, ratios, extra, playerCpu, bareCpu, cpuRatios;
    std::string rounds, warmUp;
    std::string loadBefore = loadAverage();
    HeldDisplay heldDisplay = holdDisplayIfAsked();
    if (!coldCache) {
        // One uncounted start of each side: the rounds then find the shader
        // cache holding what this binary's start puts there.
        const StartFigures player = startInChild(true, false), bare = startInChild(false, false);
        char line[160];
        std::snprintf(line, sizeof line, "  uncounted first starts: player %.0f ms, bare program %.0f ms\n", player.ms,
                      bare.ms);
        warmUp = line;
    }
    for (auto _ : state) {
        for (int round = 0; round < kStartRounds; round++) {
            StartFigures player, bare;
            if (round % 2) {
                player = startInChild(true, coldCache);
                bare = startInChild(false, coldCache);
            } else {
                bare = startInChild(false, coldCache);
                player = startInChild(true, coldCache);
            }
            if (player.ms < 0 || bare.ms < 0) {
                std::string why = std::string("a start failed: ") + player.why + " " + bare.why;
                state.SkipWithError(why.c_str());
                releaseHeldDisplay(&heldDisplay);
                return;
            }
            playerMs.push_back(player.ms);
            bareMs.push_back(bare.ms);
            playerMB.push_back(player.residentMB);
            bareMB.push_back(bare.residentMB);
            ratios.push_back(player.ms / bare.ms);
            extra.push_back(player.residentMB - bare.residentMB);
            playerCpu.push_back(player.cpuMs);
            bareCpu.push_back(bare.cpuMs);
            cpuRatios.push_back(bare.cpuMs > 0 ? player.cpuMs / bare.cpuMs : 0);
            char line[160];
            std::snprintf(line, sizeof line,
                          "  round %d: ratio %.2f (main thread CPU %.0f / %.0f ms), %.1f MB above, environment image "
                          "state %d\n",
                          round, ratios.back(), player.cpuMs, bare.cpuMs, extra.back(), player.enviroState);
            rounds += line;
        }
    }
    const bool displayHeld = heldDisplay.display != nullptr;
    releaseHeldDisplay(&heldDisplay);
    state.counters["player_start_ms"] = median(playerMs);
    state.counters["bare_start_ms"] = median(bareMs);
    state.counters["start_ratio"] = median(ratios);
    state.counters["player_MB"] = median(playerMB);
    state.counters["bare_MB"] = median(bareMB);
    state.counters["extra_MB"] = median(extra);
    state.counters["player_cpu_ms"] = median(playerCpu);
    state.counters["bare_cpu_ms"] = median(bareCpu);
    state.counters["start_cpu_ratio"] = median(cpuRatios);
    std::printf(
        "\nstart-up, median of %d alternating rounds (load average %s, then %s):\n"
        "  first frame: player %.0f ms, bare program %.0f ms, ratio %.2f (goal 1.5 at most; rounds %.2f to %.2f)\n"
        "  resident after it: player %.1f MB, bare program %.1f MB, %.1f MB above (goal 100 at most)\n",
        kStartRounds, loadBefore.c_str(), loadAverage().c_str(), median(playerMs), median(bareMs), median(ratios),
        smallest(ratios), largest(ratios), median(playerMB), median(bareMB), median(extra));
    std::printf(
        "  main thread's CPU time up to the first frame: player %.0f ms, bare program %.0f ms, ratio %.2f\n"
        "  shader cache of both sides: %s, %s\n"
        "  display: %s\n%s",
        median(playerCpu), median(bareCpu), median(cpuRatios),
        coldCache ? "an empty folder of its own for every start" : shaderCacheFolder().c_str(),
        coldCache ? "START_UP_SHADER_CACHE=cold" : "as a second start finds it",
        displayHeld ? "a connection of this process held open (no server reset between starts)"
                    : "each start its only client (the server may reset between starts)",
        warmUp.c_str());
    std::printf("%s", rounds.c_str());
}
BENCHMARK(BM_StartUpAgainstBareProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- A first draw in a context that shares objects with one that drew it ----
//
// The GL driver generates machine code for a program at its first draw in
// each state. Whether a context that shares objects with another gets that
// code from the other's draw decides whether a second context on another
// thread could make the first frame's code ahead: each round starts a child
// that makes a window, context A, a textured-quad program, its texture and
// buffers, and context B sharing them; in one kind of round B draws the quad
// first, in the other it does not; then A draws it twice. The figures are the
// main thread's CPU time of each draw and its glFinish.

const char* kSharedQuadVertex =
    "#version 130\nin vec4 position;\nin vec2 uvIn;\nnoperspective out vec2 uv;\n"
    "void main() { uv = uvIn; gl_Position = position; }\n";
const char* kSharedQuadFragment =
    "#version 130\nuniform sampler2D image;\nnoperspective in vec2 uv;\nout vec4 colour;\n"
    "void main() { colour = texture(image, uv); }\n";

struct SharedQuad {
    GLuint program = 0, texture = 0, vertices = 0, indices = 0;
};

SharedQuad makeSharedQuad()
{
    SharedQuad q;
    q.program = glCreateProgram();
    for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, kSharedQuadVertex},
                              {GL_FRAGMENT_SHADER, kSharedQuadFragment}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(q.program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(q.program, 0, "position");
    glBindAttribLocation(q.program, 1, "uvIn");
    glLinkProgram(q.program);
    std::vector<uint32_t> texels(64 * 64);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = 0xff000000u | uint32_t(i * 2654435761u >> 8);
    glGenTextures(1, &q.texture);
    glBindTexture(GL_TEXTURE_2D, q.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const float corners[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    const uint16_t order[] = {0, 1, 3, 0, 3, 2};
    glGenBuffers(1, &q.vertices);
    glBindBuffer(GL_ARRAY_BUFFER, q.vertices);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glGenBuffers(1, &q.indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, q.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof order, order, GL_STATIC_DRAW);
    glFinish();
    return q;
}

// One draw of the quad in the current context (vertex arrays are not shared:
// each context makes its own over the shared buffers); its CPU milliseconds.
double drawSharedQuad(const SharedQuad& q)
{
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, q.vertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, q.indices);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glUseProgram(q.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, q.texture);
    glViewport(0, 0, 640, 512);
    glDisable(GL_DEPTH_TEST);
    const double t0 = threadCpuSeconds();
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glFinish();
    const double ms = 1000.0 * (threadCpuSeconds() - t0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    return ms;
}

struct SharedDrawFigures {
    double otherFirst = -1, first = -1, second = -1;  // B's draw (when made), A's first and second
};

SharedDrawFigures sharedDrawInChild(bool otherDrawsFirst)
{
    return figuresFromChild(SharedDrawFigures{}, [otherDrawsFirst] {
        SharedDrawFigures figures;
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_Window* window = SDL_CreateWindow("shared", 0, 0, 640, 512, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext a = window ? SDL_GL_CreateContext(window) : nullptr;
        if (a) {
            glewExperimental = GL_TRUE;
            glewInit();
            const SharedQuad quad = makeSharedQuad();
            SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
            SDL_GLContext b = SDL_GL_CreateContext(window);  // current from here
            if (b) {
                if (otherDrawsFirst) figures.otherFirst = drawSharedQuad(quad);
                SDL_GL_MakeCurrent(window, a);
                figures.first = drawSharedQuad(quad);
                figures.second = drawSharedQuad(quad);
            }
        }
        return figures;
    });
}

void BM_FirstDrawInASharedContext(benchmark::State& state)
{
    std::vector<double> alone, afterOther, other, second;
    std::string loadBefore = loadAverage();
    for (auto _ : state) {
        sharedDrawInChild(false);  // uncounted: the shader cache then holds what it can of this draw
        for (int round = 0; round < 2 * kStartRounds; round++) {
            const bool otherFirst = round % 2 != 0;
            const SharedDrawFigures f = sharedDrawInChild(otherFirst);
            if (f.first < 0) {
                state.SkipWithError("no shared context");
                return;
            }
            (otherFirst ? afterOther : alone).push_back(f.first);
            if (otherFirst) other.push_back(f.otherFirst);
            second.push_back(f.second);
        }
    }
    state.counters["first_draw_ms"] = median(alone);
    state.counters["first_draw_after_shared_ms"] = median(afterOther);
    std::printf(
        "\nfirst draw of a textured quad, main thread CPU ms, median of %d rounds each (load average %s, "
        "then %s):\n"
        "  context A alone %.2f; A after the sharing context B drew it %.2f (B's own first draw %.2f); "
        "A's second draw %.2f\n",
        kStartRounds, loadBefore.c_str(), loadAverage().c_str(), median(alone), median(afterOther), median(other),
        median(second));
}
BENCHMARK(BM_FirstDrawInASharedContext)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// The bare frame's objects, made in its own GL context on the player's window.
struct BareFrame {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint colourProgram = 0, textureProgram = 0;
    Target offscreen, eyes[2], resolves[2];
    std::vector<Vertex> quads, lines, screen, companion;
    GLuint quadBuffer = 0, lineBuffer = 0, screenBuffer = 0, companionBuffer = 0;
    GLint colourMatrix = -1, textureMatrix = -1;
    float projection[16] = {};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int windowWidth = 0, windowHeight = 0;

    bool make(SDL_Window* w, int width, int height)
    {
        window = w;
        windowWidth = width;
        windowHeight = height;
        context = SDL_GL_CreateContext(window);
        if (!context) return false;
        colourProgram = compile(kColourVertex, kColourFragment);
        textureProgram = compile(kTextureVertex, kTextureFragment);
        offscreen.make(kScreenTargetWidth, kScreenTargetHeight);
        for (int e = 0; e < 2; e++) {
            eyes[e].make(kEyeSide, kEyeSide);
            resolves[e].make(kEyeSide, kEyeSide);
        }
        // The scene's quads: four quadrants of the offscreen image.
        for (int q = 0; q < 4; q++) {
            float x0 = (q % 2) - 1.0f, y0 = (q / 2) - 1.0f;
            const float xs[4] = {x0, x0 + 1, x0 + 1, x0}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
            Vertex v[4];
            for (int i = 0; i < 4; i++)
                v[i] = Vertex{{xs[i], ys[i], 0.5f}, {float(q & 1), float(q >> 1), 1, 1}, {0, 0}};
            for (int i : {0, 1, 2, 0, 2, 3}) quads.push_back(v[i]);
        }
        // 130 grid segments and the textured screen quad.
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
        const float sx[4] = {-8.25f, 8.25f, 8.25f, -8.25f}, sy[4] = {7.5f, 7.5f, -5.5f, -5.5f};
        const float su[4] = {0.01f, 0.99f, 0.99f, 0.01f}, sv[4] = {0.99f, 0.99f, 0.01f, 0.01f};
        for (int i : {0, 1, 2, 0, 2, 3}) screen.push_back(Vertex{{sx[i], sy[i], -8}, {1, 1, 1, 1}, {su[i], sv[i]}});
        const float cx[4] = {-1, 1, 1, -1}, cy[4] = {-1, -1, 1, 1};
        for (int i : {0, 1, 2, 0, 2, 3})
            companion.push_back(Vertex{{cx[i], cy[i], 0}, {1, 1, 1, 1}, {(cx[i] + 1) / 2, (cy[i] + 1) / 2}});
        quadBuffer = upload(quads);
        lineBuffer = upload(lines);
        screenBuffer = upload(screen);
        companionBuffer = upload(companion);
        // A perspective of tangent 1.5 looking down -z.
        const float n = 0.1f, f = 6666.0f;
        const float p[16] = {
            1 / 1.5f, 0, 0, 0, 0, 1 / 1.5f, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
        std::memcpy(projection, p, sizeof projection);
        colourMatrix = glGetUniformLocation(colourProgram, "m");
        textureMatrix = glGetUniformLocation(textureProgram, "m");
        SDL_GL_SetSwapInterval(0);
        glFinish();
        return true;
    }

    void frame()
    {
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
        glViewport(0, 0, windowWidth, windowHeight);
        glDisable(GL_DEPTH_TEST);
        glUniformMatrix4fv(textureMatrix, 1, GL_FALSE, identity);
        glBindTexture(GL_TEXTURE_2D, resolves[0].colour);
        bindVertices(companionBuffer, true);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(companion.size()));
        SDL_GL_SwapWindow(window);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }

    void release()
    {
        if (context) SDL_GL_DeleteContext(context);
        context = nullptr;
    }
};

void playerFrame()
{
    app->pollVrInput();
    app->presentVrFrame();
    glFinish();
}

// Milliseconds per frame of `count` frames.
template <typename Frame>
double timeFrames(int count, Frame frame)
{
    auto t0 = Clock::now();
    for (int i = 0; i < count; i++) frame();
    return msSince(t0) / count;
}

// The replay of one recorded player frame in the player's own context: its
// draws, clears and blits issued directly to GL, then the window's swap.
void replayedFrame(const glrecord::Replay& replay)
{
    glrecord::replayFrame(replay);
    SDL_GL_SwapWindow(app->window);
}

void BM_FrameAgainstBareGL(benchmark::State& state)
{
    std::string why;
    if (!placeScene() || startPlayer(&why) < 0) {
        state.SkipWithError(why.empty() ? "cannot place the bundled scene" : why.c_str());
        return;
    }
    SDL_GLContext playerContext = SDL_GL_GetCurrentContext();
    // The bare frame: the player's frame recorded once after a few frames
    // and replayed directly to GL with the same programs, buffers, textures,
    // uniforms and states.
    timeFrames(4, playerFrame);
    glrecord::installRecorder();
    glrecord::Replay replay;
    glrecord::recordFrame(playerFrame, &replay);
    glrecord::primeReplay(replay);
    // The earlier hand-written frame (four quads offscreen, the grid, the
    // screen and the companion in a context of its own), for reference.
    BareFrame bare;
    if (!bare.make(app->window, app->windowWidth, app->windowHeight)) {
        state.SkipWithError("no second GL context for the bare frame");
        return;
    }
    SDL_GL_MakeCurrent(app->window, playerContext);
    std::vector<double> playerMs, replayMs, bareMs, ratios;
    std::string loadBefore = loadAverage();
    for (auto _ : state) {
        // One round of each to warm up, then the measured rounds.
        timeFrames(4, playerFrame);
        timeFrames(4, [&] { replayedFrame(replay); });
        SDL_GL_MakeCurrent(app->window, bare.context);
        timeFrames(4, [&] { bare.frame(); });
        SDL_GL_MakeCurrent(app->window, playerContext);
        for (int round = 0; round < kFrameRounds; round++) {
            double p = 0, r = 0;
            for (int half = 0; half < 2; half++) {
                if ((half == 0) == (round % 2 == 0)) p = timeFrames(kFramesPerRound, playerFrame);
                else r = timeFrames(kFramesPerRound, [&] { replayedFrame(replay); });
            }
            SDL_GL_MakeCurrent(app->window, bare.context);
            bareMs.push_back(timeFrames(kFramesPerRound / 4, [&] { bare.frame(); }));
            SDL_GL_MakeCurrent(app->window, playerContext);
            playerMs.push_back(p);
            replayMs.push_back(r);
            ratios.push_back(p / r);
        }
    }
    SDL_GL_MakeCurrent(app->window, bare.context);
    bare.release();
    SDL_GL_MakeCurrent(app->window, playerContext);
    const double lo = smallest(ratios);
    const double hi = largest(ratios);
    state.counters["player_ms"] = median(playerMs);
    state.counters["replay_ms"] = median(replayMs);
    state.counters["hand_written_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = lo;
    state.counters["ratio_max"] = hi;
    std::printf(
        "\nframe, median of %d alternating rounds of %d frames (load average %s, then %s);\n"
        "  the recorded frame: %zu draws, %zu clears, %zu blits, %zu buffer uploads (%zu left out):\n"
        "  player %.2f ms, its replay %.2f ms, ratio %.2f (goal 1.2 at most; rounds %.2f to %.2f)\n"
        "  the hand-written minimal frame (four quads, grid, screen, companion) %.2f ms\n",
        kFrameRounds, kFramesPerRound, loadBefore.c_str(), loadAverage().c_str(), replay.draws(),
        replay.countOf(glrecord::Event::kClear), replay.countOf(glrecord::Event::kBlit),
        replay.countOf(glrecord::Event::kUpload), replay.bufferUploads, median(playerMs), median(replayMs),
        median(ratios), lo, hi, median(bareMs));
    // The player's own shutdown, so that the GL context goes before the display.
    app->shutdownApp();
    delete app;
    app = nullptr;
    releaseStaticSetup();
}

// ---- The gallery's scenes against their replays ----

// Each gallery package (build/demo/gallery/*.pak) played in a child process
// of its own, as the frame above plays the bundled scene: a few frames, one
// recorded, then alternating rounds of the player's frame and the replay of
// the recorded one (the same draws with the same passes, issued directly to
// GL), and the child's peak resident memory; beside them, in a child too,
// the bare program's resident memory after its one cleared frame (the
// player's is read after its first five frames, before the recorder keeps
// copies of what its frame draws with). The rounds
// are short, since some scenes stop themselves after 100 frames.
constexpr int kGalleryRounds = 3;
constexpr int kGalleryFramesPerRound = 8;

struct GalleryFigures {
    double playerMs = -1, replayMs = -1, ratio = -1, ratioLo = -1, ratioHi = -1, peakMB = 0, residentMB = 0;
    int draws = 0, clears = 0;
    int programsDrawn = 0;  // the programs the recorded frame draws with
    char why[200] = {};
    glstorage::Storage storage;  // the GL objects the player holds when its memory is read
};

// The bare program holding the GL storage a scene's player held (its
// textures with their levels, renderbuffers and buffers, each written):
// what the driver needs for that scene's objects alone.
struct BareStorageFigures {
    double peakMB = 0, residentMB = 0;
    char why[200] = {};
};

BareStorageFigures bareWithStorageInChild(const glstorage::Storage& storage)
{
    return figuresFromChild(BareStorageFigures{}, [&] {
        BareStorageFigures f;
        std::string why;
        if (startBareProgram(&why) < 0) {
            std::snprintf(f.why, sizeof f.why, "%s", why.c_str());
            return f;
        }
        glstorage::makeStorage(storage);
        f.peakMB = peakResidentMegabytes();
        f.residentMB = residentMegabytes();
        return f;
    });
}

GalleryFigures galleryFrameFigures(const std::string& package)
{
    GalleryFigures f;
    std::string why;
    if (!placeScene(package) || startPlayer(&why) < 0) {
        std::snprintf(f.why, sizeof f.why, "%s", why.empty() ? "cannot place the scene" : why.c_str());
        return f;
    }
    timeFrames(4, playerFrame);
    // The player's own memory, before the recorder keeps copies of its frame.
    f.peakMB = peakResidentMegabytes();
    f.residentMB = residentMegabytes();
    glstorage::readStorage(&f.storage);
    glrecord::installRecorder();
    glrecord::Replay replay;
    glrecord::recordFrame(playerFrame, &replay);
    glrecord::primeReplay(replay);
    timeFrames(2, playerFrame);
    timeFrames(2, [&] { replayedFrame(replay); });
    std::vector<double> playerMs, replayMs, ratios;
    for (int round = 0; round < kGalleryRounds; round++) {
        double p = 0, r = 0;
        for (int half = 0; half < 2; half++) {
            if ((half == 0) == (round % 2 == 0)) p = timeFrames(kGalleryFramesPerRound, playerFrame);
            else r = timeFrames(kGalleryFramesPerRound, [&] { replayedFrame(replay); });
        }
        playerMs.push_back(p);
        replayMs.push_back(r);
        ratios.push_back(p / r);
    }
    f.playerMs = median(playerMs);
    f.replayMs = median(replayMs);
    f.ratio = median(ratios);
    f.ratioLo = smallest(ratios);
    f.ratioHi = largest(ratios);
    f.draws = int(replay.draws());
    f.clears = int(replay.countOf(glrecord::Event::kClear));
    std::vector<GLint> drawnWith;
    for (const glrecord::Event& e : replay.events)
        if (e.kind == glrecord::Event::kArrays || e.kind == glrecord::Event::kElements ||
            e.kind == glrecord::Event::kRange)
            drawnWith.push_back(e.program);
    std::sort(drawnWith.begin(), drawnWith.end());
    f.programsDrawn = int(std::unique(drawnWith.begin(), drawnWith.end()) - drawnWith.begin());
    return f;  // the child leaves without a shutdown
}

// GALLERY_SCENES=<name>,<name>,... plays only the scenes named.
bool galleryScenePicked(const std::string& name)
{
    const char* picked = std::getenv("GALLERY_SCENES");
    if (!picked || !*picked) return true;
    const std::string list = std::string(",") + picked + ",";
    return list.find("," + name + ",") != std::string::npos;
}

void BM_GalleryFramesAgainstReplay(benchmark::State& state)
{
    std::vector<std::string> packages;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KRU_GALLERY_DIR, error))
        if (entry.path().extension() == ".pak" && galleryScenePicked(entry.path().stem().string()))
            packages.push_back(entry.path().string());
    std::sort(packages.begin(), packages.end());
    if (packages.empty()) {
        state.SkipWithError("no gallery packages in " KRU_GALLERY_DIR);
        return;
    }
    std::string loadBefore = loadAverage();
    double bareMB = 0, worstRatio = 0, worstExtraMB = 0, worstOwnMB = 0;
    for (auto _ : state) {
        const StartFigures bare = startInChild(false, false);
        bareMB = bare.residentMB;
        std::printf(
            "\ngallery frames, player against the replay of its recorded frame, median of %d alternating "
            "rounds of %d frames (load average %s);\n  the bare SDL + GL program: %.1f MB resident\n",
            kGalleryRounds, kGalleryFramesPerRound, loadBefore.c_str(), bareMB);
        std::string table;
        for (const std::string& package : packages) {
            const std::string name = std::filesystem::path(package).stem().string();
            const auto f = std::make_unique<GalleryFigures>(
                figuresFromChild(GalleryFigures{}, [&] { return galleryFrameFigures(package); }));
            if (f->ratio < 0) {
                std::printf("  %-18s failed: %s\n", name.c_str(), f->why[0] ? f->why : "the child wrote nothing");
                continue;
            }
            const BareStorageFigures held = bareWithStorageInChild(f->storage);
            const double glMB = double(f->storage.bytes) / 1048576.0;
            std::printf(
                "  %-18s player %7.2f ms, replay %7.2f ms, ratio %.2f (rounds %.2f to %.2f; goal 2 at most), "
                "%d draws, %d clears;\n  %-18s after 5 frames resident %.1f MB, peak %.1f MB (%+.1f MB over the "
                "bare program; goal 100 at most);\n  %-18s its GL storage %.1f MB in %d objects (textures "
                "%.1f, renderbuffers %.1f, buffers %.1f), %d programs linked, %d drawn with in a frame; the "
                "bare program holding it: peak %.1f MB, the player %+.1f MB over that\n",
                name.c_str(), f->playerMs, f->replayMs, f->ratio, f->ratioLo, f->ratioHi, f->draws, f->clears, "",
                f->residentMB, f->peakMB, f->peakMB - bareMB, "", glMB, f->storage.count + f->storage.missed,
                double(f->storage.textureBytes) / 1048576.0, double(f->storage.renderbufferBytes) / 1048576.0,
                double(f->storage.bufferBytes) / 1048576.0, f->storage.programs, f->programsDrawn, held.peakMB,
                f->peakMB - held.peakMB);
            char row[256];
            std::snprintf(row, sizeof row, "  %-18s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n", name.c_str(), f->peakMB,
                          bareMB, f->peakMB - bareMB, glMB, held.peakMB, f->peakMB - held.peakMB);
            table += row;
            worstRatio = std::max(worstRatio, f->ratio);
            worstExtraMB = std::max(worstExtraMB, f->peakMB - bareMB);
            worstOwnMB = std::max(worstOwnMB, f->peakMB - held.peakMB);
        }
        std::printf(
            "\npeak resident memory in MB (the player after 5 frames; the bare program after its cleared "
            "frame, then holding the scene's GL storage):\n"
            "  %-18s %8s %8s %8s %8s %8s %8s\n%s",
            "scene", "player", "bare", "over", "GL", "bare+GL", "over", table.c_str());
    }
    state.counters["worst_ratio"] = worstRatio;
    state.counters["worst_extra_MB"] = worstExtraMB;
    state.counters["worst_over_bare_with_storage_MB"] = worstOwnMB;
    state.counters["bare_MB"] = bareMB;
}
// Before the frame above, whose player runs in this process: the children
// of this one start from a process that has opened no window.
BENCHMARK(BM_GalleryFramesAgainstReplay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAgainstBareGL)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- START_UP_THREADS: the threads beside the window's opening ----
namespace {

struct ThreadClock {
    unsigned long long runNs = 0, waitNs = 0;
};

std::map<int, ThreadClock> readThreadClocks()
{
    std::map<int, ThreadClock> clocks;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return clocks;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const int tid = std::atoi(e->d_name);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
        if (FILE* f = std::fopen(path, "r")) {
            ThreadClock c;
            if (std::fscanf(f, "%llu %llu", &c.runNs, &c.waitNs) == 2) clocks[tid] = c;
            std::fclose(f);
        }
    }
    closedir(tasks);
    return clocks;
}

std::mutex threadClocksLock;
std::map<int, ThreadClock> lastThreadClocks;  // every thread's last sample, ended ones too
int samplerTid = 0;

bool threadFiguresAsked()
{
    const char* asked = std::getenv("START_UP_THREADS");
    return asked && *asked == '1';
}

// Every thread's clocks now, an ended thread's at its last sample.
std::map<int, ThreadClock> threadClocksNow()
{
    static std::atomic<bool> samplerStarted{false};
    if (!samplerStarted.exchange(true)) {
        std::atomic<int> started{0};
        std::thread([&started] {
            {
                std::lock_guard<std::mutex> hold(threadClocksLock);
                samplerTid = int(gettid());
            }
            started.store(1);
            for (;;) {  // until the in-process start's _exit
                std::map<int, ThreadClock> now = readThreadClocks();
                {
                    std::lock_guard<std::mutex> hold(threadClocksLock);
                    for (const auto& [tid, clock] : now) lastThreadClocks[tid] = clock;
                }
                usleep(2000);
            }
        }).detach();
        while (!started.load()) usleep(100);
    }
    std::map<int, ThreadClock> now = readThreadClocks();
    std::lock_guard<std::mutex> hold(threadClocksLock);
    for (const auto& [tid, clock] : lastThreadClocks) now.emplace(tid, clock);
    return now;
}

struct StepStart {
    std::map<int, ThreadClock> clocks;
    rusage usage{};
    std::chrono::steady_clock::time_point at;
};

StepStart beginStep()
{
    StepStart s;
    s.clocks = threadClocksNow();
    getrusage(RUSAGE_THREAD, &s.usage);
    s.at = std::chrono::steady_clock::now();
    return s;
}

void endStep(const char* step, const StepStart& s)
{
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.at).count();
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const std::map<int, ThreadClock> clocks = threadClocksNow();
    auto ms = [](const timeval& t) { return 1000.0 * double(t.tv_sec) + double(t.tv_usec) / 1000.0; };
    std::printf(
        "%s: %.1f ms; calling thread user %.1f ms, system %.1f ms, %ld voluntary and %ld involuntary "
        "switches, %ld minor faults\n",
        step, wallMs, ms(usage.ru_utime) - ms(s.usage.ru_utime), ms(usage.ru_stime) - ms(s.usage.ru_stime),
        usage.ru_nvcsw - s.usage.ru_nvcsw, usage.ru_nivcsw - s.usage.ru_nivcsw, usage.ru_minflt - s.usage.ru_minflt);
    int sampler = 0;
    {
        std::lock_guard<std::mutex> hold(threadClocksLock);
        sampler = samplerTid;
    }
    int number = 0;
    double othersMs = 0;
    for (const auto& [tid, clock] : clocks) {  // in tid order: the order of creation
        number++;
        ThreadClock before;
        if (auto it = s.clocks.find(tid); it != s.clocks.end()) before = it->second;
        const double runMs = double(clock.runNs - before.runNs) / 1e6;
        const double waitMs = double(clock.waitNs - before.waitNs) / 1e6;
        if (runMs < 0.5 && waitMs < 0.5) continue;
        const char* who = tid == int(getpid()) ? "main thread" : tid == sampler ? "this sampler" : "thread";
        if (tid != int(getpid()) && tid != sampler) othersMs += runMs;
        std::printf("  %-12s #%-3d CPU %6.1f ms, run-queue wait %6.1f ms\n", who, number, runMs, waitMs);
    }
    std::printf("  the other threads' CPU in all %.1f ms\n", othersMs);
}

using CreateWindowFunction = SDL_Window* (*)(const char*, int, int, int, int, Uint32);
using CreateContextFunction = SDL_GLContext (*)(SDL_Window*);

}  // namespace

// The player's and the bare program's calls come here (the executable's
// definitions come first); the library's are called through dlsym.
extern "C" SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags)
{
    static const auto real = reinterpret_cast<CreateWindowFunction>(dlsym(RTLD_NEXT, "SDL_CreateWindow"));
    if (!threadFiguresAsked()) return real(title, x, y, w, h, flags);
    const StepStart s = beginStep();
    SDL_Window* window = real(title, x, y, w, h, flags);
    endStep("the window's opening", s);
    return window;
}

extern "C" SDL_GLContext SDL_GL_CreateContext(SDL_Window* window)
{
    static const auto real = reinterpret_cast<CreateContextFunction>(dlsym(RTLD_NEXT, "SDL_GL_CreateContext"));
    if (!threadFiguresAsked()) return real(window);
    const StepStart s = beginStep();
    SDL_GLContext context = real(window);
    endStep("the GL context's creation", s);
    return context;
}
