// Formula surfaces: a script expression f(x, y, z) wrapped in a fixed program
// text, compiled into its own ScriptMachine against the small formula binding
// table (PI, then 40 math, texture and inside-test natives), evaluated at the
// corners of a grid over the box -16..16 and cut by marching tetrahedra into
// the mesh "Surfaces"; createFormulaSurfaceAdded welds it into an added
// object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/script_machine.h"

struct SceneContext;

constexpr int kFormulaNativeCount = 40;
constexpr int kFormulaNativeStart = 3;  // the reserved record, PI, the end record
constexpr int kFormulaMaxHalvings = 32;
constexpr float kFormulaBoxHalf = 16.0f;
constexpr float kFormulaWeldDistanceSquared = 0.00001f;

// The formula programs' binding table: the reserved empty record every table
// starts with, float global PI = 3.1415927, an end record, the 40 natives in
// table order, an end record.
ScriptBindingTable* formulaBindingTable();

struct FormulaTriangle {
    int32_t v[3];
};

struct FormulaSurface {
    ScriptMachine* machine;
    float tolerance;
    float iso;
    ScriptVariable* x;  // the program's globals, null until a compile succeeded
    ScriptVariable* y;
    ScriptVariable* z;
    ScriptVariable* f;
    uint8_t bufferFlag;
    uint8_t envmapFlag;
    MeshObject mesh;  // the result, "Surfaces"
    Vector3 centre;
    int32_t minCell[3], maxCell[3];
    Vector3 minBound, maxBound;
    int32_t parity;
    int32_t orientation;
    int32_t cornerX[8], cornerY[8], cornerZ[8];
    Vector3 cornerPosition[8];
    float cornerValue[8];
    std::vector<Vector3> outVertices;
    std::vector<FormulaTriangle> outTriangles;
    float cellSize;
    int32_t meshBuilt;
    int32_t searchWindow;  // output vertices a new edge vertex is compared with
    std::string message;   // the first compile message of a failed compile
};

// Construction (a new machine, both flags 1, empty mesh) and destruction
// (surface released, machine deleted).
void FormulaSurface_construct(FormulaSurface* surface);
void FormulaSurface_destruct(FormulaSurface* surface);

// Compiles the template around the formula and the extra code. False when any
// message was collected: the machine is cleared, the first message kept in
// `message`, nothing else changes.
bool compileFormulaProgram(FormulaSurface* surface, const char* formula, const char* extraCode);
// Writes x, y and z, runs LOOP() once and returns f; 0 when the program did
// not compile.
float evaluateFormulaAt(FormulaSurface* surface, Vector3 p);
// iso value = iso, tolerance = second x 0.01.
void setSurfacePotential(FormulaSurface* surface, float iso, float second);
// Builds the result mesh over the current scene; returns the number of cells.
int polygonizeFormulaSurface(FormulaSurface* surface, SceneContext* scene);
void releaseFormulaSurface(FormulaSurface* surface);

// What createSurfaceAdded does: compiles the formula, polygonises it at a
// cell size of coef1 x 7.5 / 100 + 0.5 (at least 0.5) and iso coef2 / 100,
// welds the mesh (0.001) into added object `add`, turns it inside out, gives
// its faces textures nt and ntenv and recalculates it. 0 on success; -1, with
// the object untouched, when add is not an added object of the scene or the
// formula does not compile (its first message in *message when given).
int createFormulaSurfaceAdded(SceneContext* scene, int add, float coef1, float coef2, int nt, int ntenv,
                              const char* formula, const char* extraCode, std::string* message);
