// Formula surfaces: the formula program, its binding table, the grid walk
// and the result mesh.
#include "procgen/formula_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "mesh/grid_merge.h"
#include "mesh/mesh_orientation.h"
#include "mesh/vertex_normals.h"
#include "procgen/formula_natives.h"
#include "procgen/tetra_cut.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

namespace {

// Not const because the table record for PI holds a pointer to this variable.
float formulaPi = 3.1415927f;

// The three pieces surround two inserted texts. The extra code lands after the declarations of f,
// x, y and z and before OPEN, at the level of the functions, so it can declare its own variables
// and helpers. The formula lands after "f=" inside LOOP, so it has to be an expression: x*x+y*y
// becomes f=x*x+y*y; in the program.
const char* const kFormulaTemplateHead = "{\nfloat f;\nfloat x;\nfloat y;\nfloat z;\n";
const char* const kFormulaTemplateMiddle = "\nvoid OPEN()\n{\n\n}\nvoid CLOSE()\n{\n\n}\nvoid LOOP()\n{\nf=";
const char* const kFormulaTemplateTail = ";\n}\n}\n";

// A binding record has separate slots for int and float routines. This helper and floatNative each
// fill one and leave the other null, so the helper chosen must match the return type written in
// the declaration text.
ScriptBinding intNative(const char* text, ScriptIntRoutine r)
{
    return {kBindingNative, text, nullptr, nullptr, r, nullptr, nullptr};
}
ScriptBinding floatNative(const char* text, ScriptFloatRoutine r)
{
    return {kBindingNative, text, nullptr, nullptr, nullptr, r, nullptr};
}

// Fills the table in two passes: every record is first made an end record, then the used ones are
// overwritten. Record 2 is never overwritten and so remains the end mark of the globals, and the
// record after the last native ends the natives. The records array must hold at least 44 entries.
void fillFormulaTable(ScriptBindingTable* table)
{
    ScriptBinding* r = table->records;
    for (ScriptBinding& record : table->records)
        record = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Record 0 is the table layout's reserved empty name; PI follows it.
    r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    r[1] = {kBindingFloatGlobal, "PI", nullptr, &formulaPi, nullptr, nullptr, nullptr};
    // The order here fixes each native's record number: rand is record 3, sup record 4, and dirac,
    // the last of the 40, record 42. Adding an entry means raising kFormulaNativeCount as well,
    // since a longer list does not compile and a shorter one leaves zeroed records at the end.
    const ScriptBinding natives[kFormulaNativeCount] = {
        intNative("int rand(int n)", formulaRand),
        floatNative("float sup(float f,float s)", formulaSup),
        floatNative("float inf(float f,float s)", formulaInf),
        floatNative("float interval(float f,float a,float b)", formulaInterval),
        floatNative("float tanh(float f)", formulaTanh),
        floatNative("float sinh(float f)", formulaSinh),
        floatNative("float cosh(float f)", formulaCosh),
        intNative("int bump(float x,float y)", formulaBump),
        intNative("int bumpnt(int nt,float x,float y)", formulaBumpnt),
        intNative("int textureR(float x,float y)", formulaTextureR),
        intNative("int textureG(float x,float y)", formulaTextureG),
        intNative("int textureB(float x,float y)", formulaTextureB),
        intNative("int textureA(float x,float y)", formulaTextureA),
        intNative("int textureRnt(int nt,float x,float y)", formulaTextureRnt),
        intNative("int textureGnt(int nt,float x,float y)", formulaTextureGnt),
        intNative("int textureBnt(int nt,float x,float y)", formulaTextureBnt),
        intNative("int textureAnt(int nt,float x,float y)", formulaTextureAnt),
        intNative("int texture3DR(int nt,float x,float y,float z)", formulaTexture3DR),
        intNative("int texture3DG(int nt,float x,float y,float z)", formulaTexture3DG),
        intNative("int texture3DB(int nt,float x,float y,float z)", formulaTexture3DB),
        intNative("int texture3DA(int nt,float x,float y,float z)", formulaTexture3DA),
        intNative("int rgb(int r,int g,int b)", formulaRgb),
        intNative("int setAlpha(int a)", formulaSetAlpha),
        floatNative("float clamp(float f,float a,float b)", formulaClamp),
        floatNative("float mod(float f,float m)", formulaMod),
        floatNative("float fact(float f)", formulaFact),
        floatNative("float exp(float f)", formulaExp),
        floatNative("float log(float f)", formulaLog),
        floatNative("float abs(float f)", formulaAbs),
        floatNative("float floor(float f)", formulaFloor),
        floatNative("float fract(float f)", formulaFract),
        floatNative("float pow(float f,float e)", formulaPow),
        floatNative("float inv(float f)", formulaInv),
        floatNative("float sat(float f,float s)", formulaSat),
        floatNative("float square(float f)", formulaSquare),
        floatNative("float triangular(float f)", formulaTriangular),
        floatNative("float Added(float x,float y,float z,int n)", formulaAdded),
        floatNative("float Scene(float x,float y,float z)", formulaScene),
        floatNative("float World(float x,float y,float z,int n)", formulaWorld),
        floatNative("float dirac(float f,float offset,float len)", formulaDirac),
    };
    for (int i = 0; i < kFormulaNativeCount; i++) r[kFormulaNativeStart + i] = natives[i];
}

// The linker call takes a second native table. This one holds just an end record, so formula
// programs get their natives from formulaBindingTable alone.
ScriptBindingExtraTable noExtraNatives = {{{kBindingEnd, nullptr}}};

// Gives each corner number its unmirrored offsets, with bit 2 as x, bit 1 as y and bit 0 as z.
// Corner 6 (binary 110) is therefore at offset (1, 1, 0). cutCell overwrites the offsets for every
// cell it visits, but leaves the orientation as set here.
void resetCornerTables(FormulaSurface* s)
{
    for (int c = 0; c < 8; c++) {
        s->cornerX[c] = (c >> 2) & 1;
        s->cornerY[c] = (c >> 1) & 1;
        s->cornerZ[c] = c & 1;
    }
    s->orientation = 1;
}

Vector3 lerpMid(Vector3 a, Vector3 b) { return Vector3{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

// The grid walk of one polygonisation.
struct FormulaWalk {
    FormulaSurface* s;
    // Output vertex index per pair of corner numbers of the current cell, -1 while not computed.
    // Corner numbers are local to a cell, so entries mean nothing in the next one.
    int edgeCache[8][8];
    TetraCell cell;

    // Returns the index of a recent output vertex closer than about 0.00316 (the root of 0.00001)
    // to p, or appends p. The search runs from the newest vertex backwards, since neighbouring
    // cells tend to produce the same points shortly after one another.
    int weld(Vector3 p)
    {
        const int count = int(s->outVertices.size());
        // The window bounds the cost of each search. With 5000 vertices and a window of 4096,
        // vertices 4999 down to 904 are compared. A window of 0 or less compares nothing, so p is
        // appended.
        const int from = std::max(0, count - std::max(s->searchWindow, 0));
        for (int v = count - 1; v >= from; v--) {
            const Vector3 q = s->outVertices[size_t(v)];
            const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
            if (dx * dx + dy * dy + dz * dz < kFormulaWeldDistanceSquared) return v;
        }
        s->outVertices.push_back(p);
        return count;
    }

    // Gives the output vertex for the edge between corners i and j. It looks in the cell's cache,
    // otherwise halves the edge by running the formula at midpoints, and passes the point through
    // weld. The result is stored under both corner orders, so the edge is worked out once per cell
    // whichever way round it is asked for.
    int edgeVertex(int i, int j)
    {
        if (edgeCache[i][j] >= 0) return edgeCache[i][j];
        const float iso = s->iso;
        int in = i, out = j;
        // After the swap, pIn starts at the corner whose value is at or above iso. The halving
        // relies on this order.
        if (s->cornerValue[i] < iso) std::swap(in, out);
        Vector3 pIn = s->cornerPosition[in], pOut = s->cornerPosition[out];
        const float vIn = s->cornerValue[in], vOut = s->cornerValue[out];
        // Unless the corner values lie strictly on both sides of iso there is no interval to
        // halve, and the vertex stays on the corner picked as "in".
        Vector3 p = pIn;
        if ((vIn > iso && iso > vOut) || (vOut > iso && iso > vIn)) {
            // Each step keeps pIn at a value of at least iso and pOut below it, at the price of
            // one script run. The limit of 32 ends the loop for formulas that jump across iso and
            // never come within the tolerance.
            for (int k = 0; k < kFormulaMaxHalvings; k++) {
                const Vector3 m = lerpMid(pIn, pOut);
                const float f = evaluateFormulaAt(s, m);
                if (f >= iso) pIn = m;
                else pOut = m;
                if (std::fabs(f - iso) <= s->tolerance) break;
            }
            p = lerpMid(pIn, pOut);
        }
        const int index = weld(p);
        edgeCache[i][j] = edgeCache[j][i] = index;
        return index;
    }

    // Welding can give two corners of a small triangle the same index, as in (12, 12, 15). Such a
    // triangle has no area and is dropped.
    void triangle(int a, int b, int c)
    {
        if (a == b || b == c || a == c) return;
        s->outTriangles.push_back(FormulaTriangle{{a, b, c}});
    }

    // Samples the formula at the cell's eight corners and, if the surface passes through, has
    // TetraCutter cut the cell. The cutter gets the corner values but no positions. It obtains
    // vertices through the edge callback and hands triangles to the emit callback, which stores
    // them as output vertex indices.
    void cutCell(int x, int y, int z)
    {
        const int mirror = cellMirror(x, y, z, &s->parity);
        int above = 0;
        const float size = s->cellSize;
        for (int c = 0; c < 8; c++) {
            // The mirror bits flip the cell along the matching axes: with mirror 1, corner 0 takes
            // the offset (0, 0, 1) instead of (0, 0, 0). Positions and values are both stored
            // under c, so they stay consistent for edgeVertex and the cutter.
            const int r = c ^ mirror;
            s->cornerX[c] = (r >> 2) & 1;
            s->cornerY[c] = (r >> 1) & 1;
            s->cornerZ[c] = r & 1;
            s->cornerPosition[c] = Vector3{float(x + s->cornerX[c]) * size, float(y + s->cornerY[c]) * size,
                                           float(z + s->cornerZ[c]) * size};
            // Corners shared with neighbouring cells are evaluated again for each cell, so a walk
            // costs eight script runs per cell before any edge is halved.
            s->cornerValue[c] = evaluateFormulaAt(s, s->cornerPosition[c]);
            if (s->cornerValue[c] > s->iso) above++;
        }
        // With all corners on one side there is nothing to cut. A value equal to iso counts as not
        // above. A feature that lies wholly between the corners goes unnoticed.
        if (above == 0 || above == 8) return;
        // Must happen before the cutter asks for an edge, or it would be given vertices of an
        // earlier cell.
        for (auto& row : edgeCache)
            for (int& e : row) e = -1;
        cell.iso = s->iso;
        cell.parity = s->parity;
        cell.orientation = s->orientation;
        cell.finiteOnly = true;
        std::memcpy(cell.value, s->cornerValue, sizeof cell.value);
        auto edge = [this](int i, int j) { return edgeVertex(i, j); };
        auto emit = [this](int a, int b, int c) { triangle(a, b, c); };
        TetraCutter<decltype(edge), decltype(emit)> cutter(cell, edge, emit);
        cutter.cutCell();
    }
};

// Moves the collected vertices and triangles into the mesh, replacing an earlier result. Vertices
// are stored relative to their average, which becomes the mesh position, so position plus vertex
// gives back the grid coordinates. With no vertices the centre is the origin and the mesh is
// empty.
void buildResultMesh(FormulaSurface* s)
{
    if (s->meshBuilt) MeshObject_release(&s->mesh);
    const int n = int(s->outVertices.size()), m = int(s->outTriangles.size());
    MeshObject_allocate(&s->mesh, n, m);
    s->meshBuilt = 1;
    // Summed in double, because a float sum over many thousands of vertices would lose digits and
    // shift the centre.
    double sx = 0, sy = 0, sz = 0;
    for (const Vector3& p : s->outVertices) sx += p.x, sy += p.y, sz += p.z;
    s->centre = n > 0 ? Vector3{float(sx / n), float(sy / n), float(sz / n)} : Vector3{0, 0, 0};
    for (int i = 0; i < n; i++) {
        const Vector3 p = s->outVertices[size_t(i)];
        s->mesh.vertices[i].pos = Vector3{p.x - s->centre.x, p.y - s->centre.y, p.z - s->centre.z};
    }
    for (int t = 0; t < m; t++)
        for (int c = 0; c < 3; c++) s->mesh.faces[t].v[c] = s->outTriangles[size_t(t)].v[c];
    refreshFaceVertexPointers(&s->mesh);
    computeVertexNormals(&s->mesh, -1);
    for (int i = 0; i < n; i++) {
        MeshVertex& v = s->mesh.vertices[i];
        // Texture coordinates come from the normal, so computeVertexNormals has to run first. For
        // a unit normal u spans 0 to 1 and v spans -0.5 to 0.5; the normal (0, 1, 0) gives (0.5,
        // 0.5).
        v.uv = Vector2{v.normal.x / 2.0f + 0.5f, v.normal.y / 2.0f};
    }
    s->mesh.position = s->centre;
    std::strcpy(s->mesh.name, "Surfaces");
    refreshFaceVertexPointers(&s->mesh);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Vector3>().swap(s->outVertices);
    std::vector<FormulaTriangle>().swap(s->outTriangles);
}

}  // namespace

ScriptBindingTable* formulaBindingTable()
{
    // One table shared by all formula surfaces. call_once makes the first caller fill it while
    // concurrent callers wait, so nobody links against a half-filled table.
    static ScriptBindingTable table;
    static std::once_flag filled;
    std::call_once(filled, [] { fillFormulaTable(&table); });
    return &table;
}

// Has to run before any other function sees the surface, because new leaves the plain fields
// unset. The null f marks "no program": evaluateFormulaAt then returns 0 and
// polygonizeFormulaSurface skips the walk.
void FormulaSurface_construct(FormulaSurface* s)
{
    s->machine = newScriptMachine();
    s->tolerance = 0.0f;
    s->iso = 0.0f;
    s->x = s->y = s->z = s->f = nullptr;
    s->bufferFlag = s->envmapFlag = 1;
    MeshObject_construct(&s->mesh);
    s->centre = Vector3{0, 0, 0};
    for (int a = 0; a < 3; a++) s->minCell[a] = s->maxCell[a] = 0;
    s->minBound = s->maxBound = Vector3{0, 0, 0};
    s->parity = 0;
    resetCornerTables(s);
    std::memset(s->cornerPosition, 0, sizeof s->cornerPosition);
    std::memset(s->cornerValue, 0, sizeof s->cornerValue);
    s->cellSize = 0.5f;
    s->meshBuilt = 0;
    s->searchWindow = 0;
}

void FormulaSurface_destruct(FormulaSurface* s)
{
    releaseFormulaSurface(s);
    MeshObject_destruct(&s->mesh);
    if (s->machine) deleteScriptMachine(s->machine);
    s->machine = nullptr;
}

// Builds the program text, compiles and links it into the surface's machine, then looks up the
// four globals through which evaluateFormulaAt talks to the program. Null for the formula or the
// extra code counts as empty text.
bool compileFormulaProgram(FormulaSurface* s, const char* formula, const char* extraCode)
{
    if (!s || !s->machine) return false;
    std::string text = kFormulaTemplateHead;
    text += extraCode ? extraCode : "";
    text += kFormulaTemplateMiddle;
    text += formula ? formula : "";
    text += kFormulaTemplateTail;

    // The report mode, message list and error count are shared by all compiles, so the lock is
    // held from saving the mode until the function returns. Clearing messages and count first
    // ensures that whatever is found afterwards belongs to this compile.
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    const int32_t previousMode = compileReportMode;
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    resetCompileErrorCount();
    ScriptSourceStream stream;
    bool ok = text.size() < size_t(INT32_MAX) && openScriptSourceFromBytes(&stream, text.data(), int32_t(text.size()));
    if (ok) {
        compileScriptSource(s->machine, &stream);
        linkScriptProgram(s->machine, formulaBindingTable(), &noExtraNatives);
        closeScriptSource(&stream);
        // Any collected message fails the compile, even when the error count is still zero.
        ok = compileMessageAt(0) == nullptr && compileErrorCount == 0;
    }
    if (!ok) {
        const char* first = compileMessageAt(0);
        // Copied into the surface's own string before clearCompileMessages discards the list.
        s->message = first ? first : "the formula does not compile";
        setCompileReportMode(kCompileReportSilent);
        clearScriptMachine(s->machine);
        clearCompileMessages();
        setCompileReportMode(previousMode);
        // The variables belonged to the program just cleared, so keeping the pointers would leave
        // them dangling.
        s->x = s->y = s->z = s->f = nullptr;
        return false;
    }
    clearCompileMessages();
    setCompileReportMode(previousMode);
    ScriptFunction* loop = s->machine->loopFunction;
    s->x = findScriptVariable(loop, "x");
    s->y = findScriptVariable(loop, "y");
    s->z = findScriptVariable(loop, "z");
    s->f = findScriptVariable(loop, "f");
    resetCornerTables(s);
    s->outVertices.clear();
    s->outTriangles.clear();
    return s->x && s->y && s->z && s->f;
}

// Arguments and result travel through the program's globals, so one surface cannot be evaluated by
// two threads at once. Variables declared by the extra code are not reset here between points.
float evaluateFormulaAt(FormulaSurface* s, Vector3 p)
{
    if (!s || !s->f || !s->machine || !s->machine->loopFunction) return 0.0f;
    s->x->floatValue = p.x;
    s->y->floatValue = p.y;
    s->z->floatValue = p.z;
    runScriptInt(s->machine->loopFunction, nullptr);
    return s->f->floatValue;
}

// With second = 0.0001, as createFormulaSurfaceAdded passes, the halving in edgeVertex may stop
// once the value is within 0.000001 of iso.
void setSurfacePotential(FormulaSurface* s, float iso, float second)
{
    if (!s) return;
    s->iso = iso;
    s->tolerance = second * 0.01f;
}

// Walks all cells of the box, x outermost, and builds the mesh. Without a compiled program the
// mesh comes out empty, yet the cell count is still returned, so the count does not show success.
int polygonizeFormulaSurface(FormulaSurface* s, SceneContext* scene)
{
    // Written as a negated comparison so that a NaN cell size is refused too.
    if (!s || !(s->cellSize > 0.0f)) return 0;
    for (int a = 0; a < 3; a++) {
        // Truncation keeps whole cells inside the box. Size 0.5 gives cells -32 to 31, or 64 per
        // axis; size 1.25 gives 16 / 1.25 = 12.8, cut to 12, so 24 per axis covering -15 to 15.
        s->minCell[a] = int32_t(std::trunc(-kFormulaBoxHalf / s->cellSize));
        s->maxCell[a] = int32_t(std::trunc(kFormulaBoxHalf / s->cellSize));
    }
    s->minBound = Vector3{-kFormulaBoxHalf, -kFormulaBoxHalf, -kFormulaBoxHalf};
    s->maxBound = Vector3{kFormulaBoxHalf, kFormulaBoxHalf, kFormulaBoxHalf};
    const int n = s->maxCell[0] - s->minCell[0];
    s->outVertices.clear();
    s->outTriangles.clear();
    // The inside tests behind Added, Scene and World read world vertices, so these must be current
    // before the first evaluation.
    refreshSceneWorldVertices(scene);
    if (s->f) {
        FormulaWalk walk{};
        walk.s = s;
        for (int x = s->minCell[0]; x < s->maxCell[0]; x++) {
            // The window is one layer's worth of cells, 64 x 64 = 4096 at the finest size
            // createFormulaSurfaceAdded uses, enough to reach back towards the previous x layer
            // without searching the whole output.
            s->searchWindow = n * n;
            for (int y = s->minCell[1]; y < s->maxCell[1]; y++)
                for (int z = s->minCell[2]; z < s->maxCell[2]; z++) walk.cutCell(x, y, z);
        }
    }
    buildResultMesh(s);
    return n * n * n;
}

// Frees the geometry but keeps the compiled program, so the surface can be polygonised again.
// Clearing meshBuilt stops buildResultMesh from releasing the mesh a second time.
void releaseFormulaSurface(FormulaSurface* s)
{
    if (!s) return;
    std::vector<Vector3>().swap(s->outVertices);
    std::vector<FormulaTriangle>().swap(s->outTriangles);
    s->meshBuilt = 0;
    MeshObject_release(&s->mesh);
}

int createFormulaSurfaceAdded(SceneContext* scene, int add, float coef1, float coef2, int nt, int ntenv,
                              const char* formula, const char* extraCode, std::string* message)
{
    MeshObject* target = sceneAddedObject(scene, add);
    if (!target) {
        if (message) *message = "no such added object";
        return -1;
    }
    FormulaSurface* s = new FormulaSurface;
    FormulaSurface_construct(s);
    int result = -1;
    if (compileFormulaProgram(s, formula, extraCode)) {
        // A coef1 of 0 gives 0.5 and 10 gives 1.25; negative values are raised to 0.5, which caps
        // the grid at 64 cells per axis.
        s->cellSize = std::max(coef1 * 7.5f / 100.0f + 0.5f, 0.5f);
        // std::max returns its first argument when that is NaN, so NaN gets past the lower limit,
        // as does infinity. Both are caught here.
        if (!std::isfinite(s->cellSize)) s->cellSize = 0.5f;
        setSurfacePotential(s, coef2 / 100.0f, 0.0001f);
        s->bufferFlag = 0;
        polygonizeFormulaSurface(s, scene);
        MeshObject* welded = mergeVerticesOnGrid(&s->mesh, 0.001f);
        if (welded) {
            // Read before adoptMeshArrays is given welded, which is not touched after that call.
            const Vector3 position = welded->position;
            adoptMeshArrays(target, welded);
            target->position = position;
            inverseObjectOrientation(target);
            for (int f = 0; f < target->faceCount; f++) {
                target->faces[f].texture = int16_t(nt);
                target->faces[f].texture2 = int16_t(ntenv);
            }
            target->modified = 1;
            recalculateAddedObjects(scene, add);
            result = 0;
        }
    } else if (message) {
        *message = s->message;
    }
    // The destruct function handles the mesh and the machine; delete then runs the destructors of
    // the vectors and the message string. Both are needed, in this order.
    FormulaSurface_destruct(s);
    delete s;
    return result;
}
