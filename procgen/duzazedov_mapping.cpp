// The generation commands that give objects texture coordinates (the MAPPER
// rows, MAPPING BOUND) and move their vertices at random (RANDOMIZE*).
#include <cstdio>

#include "base/random_table.h"
#include "mesh/chart_mapping.h"
#include "mesh/mesh_object.h"
#include "mesh/texture_mapping.h"
#include "mesh/vertex_randomize.h"
#include "procgen/duzazedov_links.h"
#include "procgen/texture_mapping_forms.h"

namespace {

// Turns the MAPPER, MAPPING BOUND and RANDOMIZE lines into mesh operations on the command's
// targets. Most MAPPER words are looked up in a table of functions that each take one object, and
// mapTargets runs the chosen one on the targets and marks them modified. The automatic planar
// forms are handled before that lookup, because their operations take the scene and an index
// instead of an object.
constexpr float kAutoPlanarScale = 0.5f;

using ObjectMapper = void (*)(MeshObject*);

// The first row that fits wins, so a new row with a second word must stand above a row with the
// same first word and none.
struct MapperRow {
    const char* word1;
    const char* word2;  // null: a two-word row
    // A plain function pointer that takes only the object. An operation with more arguments needs
    // a small wrapper that fixes them, like those below.
    ObjectMapper map;
};

void invertX(MeshObject* o) { mapperInvertX(o); }
void invertY(MeshObject* o) { mapperInvertY(o); }
void rotateLocalLeft45(MeshObject* o) { mapperRotateLocal45(o, 45.0f); }
void rotateLocalRight45(MeshObject* o) { mapperRotateLocal45(o, -45.0f); }
// Planes 0, 1 and 2 are XY, YZ and XZ. MAPPING BOUND passes its number to the same function, so
// MAPPING BOUND 1 does the same as MAPPER YZ.
void planeXY(MeshObject* o) { mapperAxisPlane(o, 0); }
void planeYZ(MeshObject* o) { mapperAxisPlane(o, 1); }
void planeXZ(MeshObject* o) { mapperAxisPlane(o, 2); }
void scale2(MeshObject* o) { mapperScale(o, 2, 2); }
void scale4(MeshObject* o) { mapperScale(o, 4, 4); }
void scale8(MeshObject* o) { mapperScale(o, 8, 8); }
void scaleDiv2(MeshObject* o) { mapperScale(o, 0.5f, 0.5f); }
// Only the second factor differs from 1 here, while SCALEDIV2 passes 0.5 for both.
void scaleYDiv2(MeshObject* o) { mapperScale(o, 1, 0.5f); }
void scaleY2(MeshObject* o) { mapperScale(o, 1, 2); }

// The longer rows first: MAPPER CLOSE RADIAL before MAPPER CLOSE, and so on.
constexpr MapperRow kMapperRows[] = {
    {"SPHERICAL", nullptr, mapperSpherical},
    {"CYLINDRICAL", nullptr, mapCylindrical},
    {"CYLINDRICALORTHO", nullptr, mapCylindricalOrtho},
    {"CLOSE", "RADIAL", mapperCloseRadial},
    {"PLANAR", "RADIAL", mapperPlanarRadial},
    {"CLOSE", nullptr, mapperClose},
    {"PLANAR", nullptr, mapperPlanar},
    {"INVERTX", nullptr, invertX},
    {"INVERTY", nullptr, invertY},
    {"INVERTLOCALX", nullptr, mapperInvertLocalX},
    {"INVERTLOCALY", nullptr, mapperInvertLocalY},
    {"ROTATELEFT90", nullptr, mapperRotateLeft90},
    {"ROTATERIGHT90", nullptr, mapperRotateRight90},
    {"ROTATELOCALLEFT90", nullptr, mapperRotateLocalLeft90},
    {"ROTATELOCALRIGHT90", nullptr, mapperRotateLocalRight90},
    {"ROTATELOCALLEFT45", nullptr, rotateLocalLeft45},
    {"ROTATELOCALRIGHT45", nullptr, rotateLocalRight45},
    {"XY", nullptr, planeXY},
    {"YZ", nullptr, planeYZ},
    {"XZ", nullptr, planeXZ},
    {"SCALE2", nullptr, scale2},
    {"SCALE4", nullptr, scale4},
    {"SCALE8", nullptr, scale8},
    {"SCALEDIV2", nullptr, scaleDiv2},
    {"SCALEYDIV2", nullptr, scaleYDiv2},
    {"SCALEYDIV2ANDHALF", nullptr, mapperScaleYDiv2AndHalf},
    {"SCALEY2", nullptr, scaleY2},
    {"PARADIZE", "HEAVENLY", packFaceGroupsInGrid},
    {"PARADIZE", nullptr, mapParadize},
    {"BOUND", "ORTHO", mapperOrtho},
    {"BOUND", nullptr, mapperBound},
};

// The standard rule: every selected object, or the current object; each
// gets its modified byte.
template <class F>
LineEnd mapTargets(SceneContext* scene, F&& map)
{
    forEachTarget(scene, [&](MeshObject* object, int) {
        // The object is written to again after this call, so a mapper must change it in place and
        // must not delete it.
        map(object);
        object->modified = 1;
    });
    return LineEnd::True;
}

// MAPPER THIS and AUTOMATIC: selected world objects (none while the added
// table is active), or the current object of the active table.
void mapAutoPlanarTargets(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) {
        // Without this test, flags set for added objects would pick world objects at the same
        // indices.
        if (duzAzedovAddedMode != 0) return;
        const ObjectTable table = worldTable(scene);
        // The flag array has its own length, so the index must stay below both limits before the
        // flag is read.
        for (int n = 0; n < tableCount(table) && n < kModellingSelectionFlags; ++n) {
            if (duzAzedovSelectionFlags[n] && table.objects[n]) mapAutoPlanar(scene, n, kAutoPlanarScale);
        }
        return;
    }
    // The operations refuse an index outside their table.
    if (duzAzedovAddedMode != 0) mapAutoPlanarAdded(scene, scene->currentObject, kAutoPlanarScale);
    else mapAutoPlanar(scene, scene->currentObject, kAutoPlanarScale);
}

LineEnd mapper(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(1, "ALL")) {
        mapAutoPlanarAllWorld(scene, kAutoPlanarScale);
        // ALL and THIS do their work here and still leave the line open, so the line returns false
        // unless a later link ends it. AUTOMATIC does the same work as THIS but ends the line as
        // true.
        return LineEnd::Continue;
    }
    if (line.is(1, "THIS")) {
        mapAutoPlanarTargets(scene);
        return LineEnd::Continue;
    }
    if (line.is(1, "AUTOMATIC")) {
        mapAutoPlanarTargets(scene);
        return LineEnd::True;
    }
    for (const MapperRow& row : kMapperRows) {
        if (!line.is(1, row.word1)) continue;
        // A row without a second word ignores what follows: MAPPER CLOSE RADIAL takes the radial
        // row, while MAPPER CLOSE with some other word runs mapperClose.
        if (row.word2 && !line.is(2, row.word2)) continue;
        return mapTargets(scene, row.map);
    }
    // An unknown MAPPER word has changed nothing here and goes on to the later links.
    return LineEnd::Continue;
}

LineEnd randomize(SceneContext* scene, float factor)
{
    resetTableRandom();  // the same line on the same object moves it the same way
    // The reset is made once for the line and not for each object. In a selection the later
    // objects therefore continue the random sequence where the earlier ones left it, and their
    // movement depends on which objects come before them.
    return mapTargets(scene, [&](MeshObject* object) { randomizeVerticesAlongNormals(object, factor); });
}

}  // namespace

LineEnd runMappingCommands(DuzAzedovLine& line)
{
    const std::string& w0 = line.word(0);
    if (w0 == "MAPPER") return mapper(line);
    if (w0 == "MAPPING" && line.is(1, "BOUND")) {
        int plane = 0;
        // A missing or unreadable number means plane 0, the same as MAPPER XY. The number is
        // passed on without a range check here.
        if (std::sscanf(line.word(2).c_str(), "%d", &plane) != 1) plane = 0;
        return mapTargets(line.scene, [&](MeshObject* object) { mapperAxisPlane(object, plane); });
    }
    // The factor is part of the keyword and no later word is read, so RANDOMIZE 4 still runs with
    // factor 1, while RANDOMIZE4 runs with 4.
    if (w0 == "RANDOMIZE") return randomize(line.scene, 1.0f);
    if (w0 == "RANDOMIZE2") return randomize(line.scene, 2.0f);
    if (w0 == "RANDOMIZE4") return randomize(line.scene, 4.0f);
    if (w0 == "RANDOMIZE05") return randomize(line.scene, 0.5f);
    return LineEnd::Continue;
}
