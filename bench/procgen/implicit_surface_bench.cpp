// The implicit-surface polygoniser on a sphere field given as a C++ function
// (through the same field callback the script path uses), over 64^3 and
// 128^3 cubes, against one evaluation of the field at every cube corner (the
// floor any polygoniser pays). The ratio benchmark times both in alternating
// rounds of one run and reports polygoniser / floor (goal: at most 3) with
// the time per million cubes of each; the same with the sphere as a script
// field function, for reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "bindings/script_bindings.h"
#include "procgen/implicit_surface.h"
#include "scene/scene_context.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

constexpr float kBox = 1.0f;
constexpr float kRadius = 0.8f;

float sphereField(void*, Vector3 p) { return kRadius * kRadius - (p.x * p.x + p.y * p.y + p.z * p.z); }

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A builder over the box -1..1 with `cubes` cubes along each axis.
ImplicitSurfaceBuilder* makeBuilder(int cubes)
{
    auto* b = new ImplicitSurfaceBuilder;
    ImplicitSurfaceBuilder_construct(b);
    setImplicitField(b, sphereField, nullptr);
    // Cells of a power of two, so that the box divides exactly.
    setImplicitGrid(b, 2.0f * kBox / float(cubes) / 7.0f, 0.0f);
    b->cell = 2.0f * kBox / float(cubes);
    b->lower = {-kBox, -kBox, -kBox};
    b->upper = {kBox, kBox, kBox};
    return b;
}

void deleteBuilder(ImplicitSurfaceBuilder* b)
{
    MeshObject_release(&b->mesh);
    MeshObject_destruct(&b->mesh);
    delete b;
}

struct ScriptField {
    ScriptMachine* machine = nullptr;
    ScriptField()
    {
        installScriptRuntime();
        registerScriptBindings();
        machine = newScriptMachine();
        setCompileReportMode(kCompileReportSilent);
        compileScriptText(machine,
                          "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"
                          "void ball()\n{\nNURB = 0.64 - (X*X + Y*Y + Z*Z);\n}\n");
        linkScriptProgram(machine, scriptBindingTable(), scriptBindingExtraTable());
        clearCompileMessages();
    }
    ~ScriptField() { deleteScriptMachine(machine); }
};

// FNV-1a over the result's vertices (every byte), the faces' corners and
// normals and the mesh's position: a change of any point, normal, uv or
// order shows as another value (32 bits, exact in a counter).
uint32_t meshHash(const MeshObject& mesh)
{
    uint32_t h = 2166136261u;
    auto add = [&h](const void* data, size_t n) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
    };
    for (int i = 0; i < mesh.vertexCount; i++) add(&mesh.vertices[i], sizeof(MeshVertex));
    for (int i = 0; i < mesh.faceCount; i++) {
        add(mesh.faces[i].v, sizeof mesh.faces[i].v);
        add(&mesh.faces[i].normal, sizeof mesh.faces[i].normal);
    }
    add(&mesh.position, sizeof mesh.position);
    return h;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ratio(benchmark::State& state, bool script)
{
    ImplicitSurfaceBuilder* b = makeBuilder(int(state.range(0)));
    ScriptField* field = nullptr;
    if (script) {
        field = new ScriptField;
        if (!setImplicitScriptField(b, field->machine->loopFunction, "ball")) state.SkipWithError("no field function");
    }
    std::vector<double> ratios, poly, floor;
    int64_t cubes = 0, evaluations = 0, plainEvaluations = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        cubes = buildImplicitSurface(b);
        const double a = cpuSeconds() - start;
        evaluations = b->evaluations;
        start = cpuSeconds();
        plainEvaluations = evaluateImplicitGridPlain(b);
        const double c = cpuSeconds() - start;
        ratios.push_back(a / c);
        poly.push_back(a);
        floor.push_back(c);
    }
    const double millions = double(cubes) * 1e-6;
    state.counters["polygoniser_over_floor"] = median(ratios);
    state.counters["polygoniser_ms_per_million_cubes"] = median(poly) * 1e3 / millions;
    state.counters["floor_ms_per_million_cubes"] = median(floor) * 1e3 / millions;
    state.counters["cubes"] = double(cubes);
    state.counters["triangles"] = b->mesh.faceCount;
    state.counters["evaluations"] = double(evaluations);
    state.counters["floor_evaluations"] = double(plainEvaluations);
    state.counters["mesh_hash"] = double(meshHash(b->mesh));
    deleteBuilder(b);
    delete field;
}

void implicitSphereRatio(benchmark::State& state) { ratio(state, false); }
BENCHMARK(implicitSphereRatio)->Arg(64)->Arg(128)->Iterations(5)->Unit(benchmark::kMillisecond);

void implicitScriptSphereRatio(benchmark::State& state) { ratio(state, true); }
BENCHMARK(implicitScriptSphereRatio)->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
