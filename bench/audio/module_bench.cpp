// Mixing cost of the module players against libxmp on the same music,
// rendered offline at 44,100 Hz with linear interpolation on both sides:
// two generated files (a 32-channel XM and a 4-channel MOD) and the four
// real songs of tests/audio/data. Counters: core_share = seconds of one core
// per second of music; ratio = our time over libxmp's for the same music,
// both measured in the same iterations.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xmp.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/module_player.h"
#include "tests/audio/audio_test_files.h"
#include "tests/audio/module_fixtures.h"

namespace {

constexpr int kFixtureSeconds = 10;
constexpr int kSongSeconds = 60;  // the first minute of a real song

// tests/audio/data, found from KRU_SOURCE_DIR or above the program's folder.
std::string moduleDataDir()
{
    const char* env = getenv("KRU_SOURCE_DIR");
    if (env) return std::string(env) + "/tests/audio/data";
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string(".");
    while (!dir.empty()) {
        dir = dir.substr(0, dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
        std::string probe = dir + "/tests/audio/data";
        if (access((probe + "/README.md").c_str(), R_OK) == 0) return probe;
    }
    return "tests/audio/data";
}

struct OurPlayer {
    std::unique_ptr<ModuleSong> song = std::make_unique<ModuleSong>();
    std::unique_ptr<MusicPlayerState> st = std::make_unique<MusicPlayerState>();
    explicit OurPlayer(const std::vector<uint8_t>& img)
    {
        if (loadModuleMemory(img.data(), img.size(), song.get()) != 0) fprintf(stderr, "module refused\n");
        allocateModuleBuffers(*st);
    }
    ~OurPlayer() { freeModuleSongData(*song); }
    int64_t render(int seconds)
    {
        startModuleSong(*st, song.get());
        int64_t sum = 0;
        for (int done = 0; done < seconds * 44100; done += 3528) {
            const int16_t* b = mixMusicStep(*st, 3528);
            sum += b[0];
        }
        return sum;
    }
};

struct XmpPlayer {
    xmp_context ctx = xmp_create_context();
    explicit XmpPlayer(const std::vector<uint8_t>& img)
    {
        if (xmp_load_module_from_memory(ctx, (void*)img.data(), (long)img.size()) != 0)
            fprintf(stderr, "libxmp refused the module\n");
    }
    ~XmpPlayer()
    {
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    int64_t render(int seconds)
    {
        xmp_start_player(ctx, 44100, 0);
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_set_player(ctx, XMP_PLAYER_VOICES, 128);
        int64_t frames = 0, sum = 0;
        xmp_frame_info fi;
        while (frames < (int64_t)seconds * 44100 && xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &fi);
            frames += fi.buffer_size / 4;
            sum += ((const int16_t*)fi.buffer)[0];
        }
        xmp_end_player(ctx);
        return sum;
    }
};

struct Music {
    std::string name;
    std::vector<uint8_t> image;
    int seconds;
};

template <class Player>
void renderBench(benchmark::State& state, const Music& music)
{
    Player player(music.image);
    for (auto _ : state) benchmark::DoNotOptimize(player.render(music.seconds));
    state.counters["core_share"] =
        benchmark::Counter(music.seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Renders the same music with both players in each iteration and reports
// our time over libxmp's.
void ratioBench(benchmark::State& state, const Music& music)
{
    OurPlayer ours(music.image);
    XmpPlayer ref(music.image);
    double ourSeconds = 0, refSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ours.render(music.seconds));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ref.render(music.seconds));
        auto t2 = std::chrono::steady_clock::now();
        ourSeconds += std::chrono::duration<double>(t1 - t0).count();
        refSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = refSeconds > 0 ? ourSeconds / refSeconds : 0.0;
    state.counters["ours_core_share"] = ourSeconds / ((double)state.iterations() * music.seconds);
    state.counters["xmp_core_share"] = refSeconds / ((double)state.iterations() * music.seconds);
}

const std::vector<Music>& musicList()
{
    static const std::vector<Music> list = [] {
        std::vector<Music> l;
        l.push_back({"Xm32", fixture::writeXm(fixture::busyModule(32, true)), kFixtureSeconds});
        l.push_back({"Mod4", fixture::writeMod(fixture::busyModule(4, false)), kFixtureSeconds});
        const std::string dir = moduleDataDir();
        const char* songs[][2] = {{"RealXm46", "xm-8ch-46-instruments.xm"},
                                  {"RealS3m", "s3m-long-song.s3m"},
                                  {"RealModJumps", "mod-pattern-jumps.mod"},
                                  {"RealModDense", "mod-dense-effects.mod"}};
        for (auto& s : songs) {
            std::vector<uint8_t> img = readWholeFile(dir + "/" + s[1]);
            if (img.empty()) {
                fprintf(stderr, "module_bench: %s/%s is missing (set KRU_SOURCE_DIR)\n", dir.c_str(), s[1]);
                continue;
            }
            l.push_back({s[0], std::move(img), kSongSeconds});
        }
        return l;
    }();
    return list;
}

// Per music: our player, libxmp, then the ratio of the two in one run.
const bool registered = [] {
    for (const Music& m : musicList()) {
        benchmark::RegisterBenchmark(("BM_ModulePlayer_" + m.name).c_str(), renderBench<OurPlayer>, m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Libxmp_" + m.name).c_str(), renderBench<XmpPlayer>, m)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Music& m : musicList())
        benchmark::RegisterBenchmark(("BM_Ratio_" + m.name).c_str(), ratioBench, m)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
