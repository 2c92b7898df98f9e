// The generation commands that combine two world objects (BOOLEAN ADD,
// BOOLEAN SUB, WAZABOOL), place copies of a template (GRID, POPULATED,
// FRACTAL, SHAPED), keep the shape path (SHAPE, RESETSHAPE, BACKUPSHAPE,
// RESTORESHAPE) and make clouds (CLOUDS).
#include <algorithm>
#include <cstdio>

#include "procgen/boolean_commands.h"
#include "procgen/duzazedov_links.h"
#include "procgen/edit_commands.h"
#include "procgen/modelling_state.h"
#include "procgen/placement_generators.h"
#include "scene/scene_context.h"

namespace {

// Matches the first word of a line against the combining, placing, shape and cloud commands and
// passes the line's numbers to the generators. Some numbers are written to shared settings, such
// as bankSlot and fractalSettings, and stay in force for later lines; others are arguments with a
// fixed default that count for this line only. Shape points gather in shapePoints over several
// SHAPE lines. A matched first word ends the line as true whatever the generator did, and any
// other word leaves the line to the later links.
constexpr int kCodeBooleanAdd = 22;
constexpr int kCodeBooleanSub = 23;

// The word's "%d", or `fallback` when it holds none.
int readInt(const DuzAzedovLine& line, int n, int fallback)
{
    int value = fallback;
    // An empty word makes sscanf return EOF and not 0, so only a result of exactly 1 counts as
    // read. Reading stops at the first character that does not fit: "12abc" gives 12 and "3.7"
    // gives 3.
    if (std::sscanf(line.word(n).c_str(), "%d", &value) != 1) value = fallback;
    return value;
}

// The current value is the fallback, so a word without a number keeps what an earlier line set.
void readSetting(const DuzAzedovLine& line, int n, int32_t* setting) { *setting = readInt(line, n, *setting); }

LineEnd boolean(DuzAzedovLine& line)
{
    // In selection mode the line is consumed without any boolean being run.
    if (duzAzedovSelectionMode == 1) return LineEnd::True;
    // The two constants must stay equal to the codes findEditCommandPair returns for these word
    // pairs.
    const int code = findEditCommandPair(line.word(0), line.word(1));
    if (code == kCodeBooleanAdd) booleanAddWorldObjects(line.scene);
    else if (code == kCodeBooleanSub) booleanSubWorldObjects(line.scene);
    // BOOLEAN with an unknown second word also ends here, so no later link sees it.
    return LineEnd::True;
}

LineEnd shape(DuzAzedovLine& line)
{
    Vector3 p = {0, 0, 0};
    float* c[3] = {&p.x, &p.y, &p.z};
    for (int k = 0; k < 3; ++k) {
        // Each coordinate is read on its own: SHAPE 5 x 2 appends (5, 0, 2).
        if (std::sscanf(line.word(1 + k).c_str(), "%f", c[k]) != 1) *c[k] = 0.0f;
    }
    shapePointsAppend(&shapePoints, p);
    return LineEnd::True;
}

}  // namespace

LineEnd runGeneratorCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "BOOLEAN") return boolean(line);
    if (w0 == "WAZABOOL") {
        if (duzAzedovSelectionMode != 1) wazaboolWorldObjects(scene);
        return LineEnd::True;
    }
    if (w0 == "GRID") {
        // The slot is stored before the call so that the generator runs with this line's value.
        // Words 1 and 5 are not read.
        readSetting(line, 7, &bankSlot);
        generateGrid(scene, readInt(line, 2, 0), readInt(line, 3, 0), readInt(line, 4, 0), readInt(line, 6, 0));
        return LineEnd::True;
    }
    if (w0 == "POPULATED") {
        readSetting(line, 1, &populatedSettings.gap);
        readSetting(line, 2, &populatedSettings.cells);
        readSetting(line, 3, &populatedSettings.fill);
        readSetting(line, 4, &populatedSettings.skip);
        readSetting(line, 5, &bankSlot);
        generatePopulated(scene);
        return LineEnd::True;
    }
    if (w0 == "FRACTAL") {
        readSetting(line, 1, &fractalSettings.depth);
        // Deeper than the world table is long, no further node is placed.
        fractalSettings.depth = std::clamp(fractalSettings.depth, 0, kSceneWorldObjects + 1);
        readSetting(line, 2, &fractalSettings.branches);
        // The clamp follows the read, so it also covers a value kept from before; -4 becomes 0.
        fractalSettings.branches = std::clamp(fractalSettings.branches, 0, kFractalChildren);
        readSetting(line, 3, &fractalSettings.percent);
        readSetting(line, 4, &fractalSettings.skip);
        // Unlike the settings around it, the spread is not kept: without a number it is 0 again.
        const int spread = readInt(line, 5, 0);
        readSetting(line, 6, &bankSlot);
        generateFractal(scene, spread);
        return LineEnd::True;
    }
    if (w0 == "SHAPED") {
        readSetting(line, 1, &bankSlot);
        // Word 3 is passed before word 2.
        generateShaped(scene, readInt(line, 3, 0), readInt(line, 2, 0));
        return LineEnd::True;
    }
    if (w0 == "SHAPE") return shape(line);
    if (w0 == "RESETSHAPE") {
        shapePointsClear(&shapePoints);
        return LineEnd::True;
    }
    if (w0 == "BACKUPSHAPE") {
        backupShapePoints();
        return LineEnd::True;
    }
    if (w0 == "RESTORESHAPE") {
        restoreShapePoints();
        return LineEnd::True;
    }
    if (w0 == "CLOUDS") {
        // Nothing is kept between CLOUDS lines, so a missing number takes the default written
        // here. Words 1 and 6 are not read.
        generateClouds(scene, readInt(line, 2, 64), readInt(line, 3, 64), readInt(line, 4, 70), readInt(line, 5, 130),
                       readInt(line, 7, 666), readInt(line, 8, 0), readInt(line, 9, 1));
        return LineEnd::True;
    }
    return LineEnd::Continue;
}
