// getGFLOPS on the GL test device: both benchmark effects compile, the
// benchmark draws its four passes, answers a positive score and leaves
// PRIMARY as the target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "natives/gpu_benchmark.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

struct GpuBenchmark : SurfaceTest {};

TEST_F(GpuBenchmark, BothEffectsCompile)
{
    for (bool second : {false, true}) {
        VertexBuffer e;
        VertexBuffer_construct(&e);
        e.device = &renderDevice;
        fillVertexBufferUnitCube(&e);
        char* message = compileEffect(&e, gpuBenchmarkEffectText(second).c_str());
        EXPECT_EQ(message, nullptr) << (message ? message : "") << "\n" << gpuBenchmarkEffectText(second);
        std::free(message);
        releaseVertexBuffer(&e);
    }
}

TEST_F(GpuBenchmark, ScoresAndRestoresThePrimaryTarget)
{
    RenderDevice* d = &renderDevice;
    // A small square keeps the software renderer's four passes short.
    const int savedSide = d->surfaceSize[0];
    d->surfaceSize[0] = 8;
    const auto callsBefore = d->drawCounters[kStatDrawCalls];
    ScriptRunCapture r = runOpenBody("", "echoInt(getGFLOPS());\n");
    d->surfaceSize[0] = savedSide;
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_GT(std::atoi(r.output.c_str()), 0) << r.output;
    EXPECT_EQ(d->drawCounters[kStatDrawCalls] - callsBefore, 4 * (1024 + 480));  // four passes of 1,504 draws
    EXPECT_EQ(d->currentTargetIndex, -1);  // PRIMARY again after drawing into SECONDARY1
}

}  // namespace
