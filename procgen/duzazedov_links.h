// The links of the generation-command chain, in the order the interpreter
// tests them (see the chain in duzazedov_interpreter.cpp). Each returns
// LineEnd::Continue when the line is not its command.
#pragma once

#include "procgen/duzazedov_frame.h"

LineEnd runSelectionCommands(DuzAzedovLine& line);  // TOGGLE, SETSEL, CONVERT, MAP*, COO*, CLEAR
LineEnd runKindCommands(DuzAzedovLine& line);       // kinds, names, attributes, STYLE, POS
LineEnd runAddShapeCommands(DuzAzedovLine& line);   // ADD
LineEnd runMarkingCommands(DuzAzedovLine& line);    // marks, TEXTURE, REFLECT, ORIENTATION VERTICAL
LineEnd runSelectByCommands(DuzAzedovLine& line);   // selection by name, texture, data text and kind
LineEnd runTransformCommands(DuzAzedovLine& line);  // centring, alignment, ROT, FLIP, SCALE MUL
LineEnd runCleanupCommands(DuzAzedovLine& line);    // DEGEN, REMESH, BEVEL, LINEAR*, SET TO CALC, REDUCE, LOD
LineEnd runPlacementCommands(DuzAzedovLine& line);  // GROUND, TOP, APPLY, ALTER, ADDTOSELECTED, FLATTEN, REPLACE1..4
LineEnd runRebuildCommands(DuzAzedovLine& line);    // tessellation, FACES DEL, breaks, NURBS, CREATEFACE, WOS, XCHG
LineEnd runMappingCommands(DuzAzedovLine& line);    // MAPPER, MAPPING BOUND, RANDOMIZE*
LineEnd runAttributeCommands(DuzAzedovLine& line);  // FACES attributes, SETTAG*, material switches
LineEnd runDelegateCommands(
    DuzAzedovLine& line);  // SORTING, COMPLETE, CUT LOCAL, WARP, PLUME and the other delegating rows
LineEnd runAxisStepCommands(DuzAzedovLine& line);  // SPOSX .. SNEGZ
LineEnd runConversionCommands(
    DuzAzedovLine& line);                       // CONVERT TO ADDED FIRST, IMPORT3D, banks, DETACH, EXTRACT, MOVETO ...
LineEnd runSceneCommands(DuzAzedovLine& line);  // lights, plants, markers, impostors, scene-wide
LineEnd runGeneratorCommands(
    DuzAzedovLine& line);  // BOOLEAN, WAZABOOL, GRID, POPULATED, FRACTAL, SHAPED, SHAPE*, CLOUDS
LineEnd runEditTableCommands(DuzAzedovLine& line);  // the last link: word 0 in the edit-command table
