// The float natives that formula programs share with scene scripts: the
// bodies live with the formula surfaces (procgen/formula_natives.h), so the
// formula binding table and this one bind the same routines.
#include "natives/native_bodies.h"
#include "procgen/formula_natives.h"

namespace {

// Binds each float signature a scene script can call to the formula routine that computes it, so a
// script's pow(f,e) lands in formulaPow. The routine sits in the third slot of its row, the place
// for bodies that return a float; the second slot, which int natives fill in the other tables,
// stays null here.
const NativeBody kFloatBodies[] = {
    {"float sup(float f,float s)", nullptr, formulaSup, nullptr},
    {"float inf(float f,float s)", nullptr, formulaInf, nullptr},
    {"float interval(float f,float a,float b)", nullptr, formulaInterval, nullptr},
    {"float tanh(float f)", nullptr, formulaTanh, nullptr},
    {"float sinh(float f)", nullptr, formulaSinh, nullptr},
    {"float cosh(float f)", nullptr, formulaCosh, nullptr},
    {"float modf(float f,float m)", nullptr, formulaMod, nullptr},
    {"float fact(float f)", nullptr, formulaFact, nullptr},
    {"float exp(float f)", nullptr, formulaExp, nullptr},
    {"float log(float f)", nullptr, formulaLog, nullptr},
    {"float floor(float f)", nullptr, formulaFloor, nullptr},
    {"float round(float f)", nullptr, formulaRound, nullptr},
    {"float fract(float f)", nullptr, formulaFract, nullptr},
    {"float pow(float f,float e)", nullptr, formulaPow, nullptr},
    {"float inv(float f)", nullptr, formulaInv, nullptr},
    {"float square(float f)", nullptr, formulaSquare, nullptr},
    {"float triangular(float f)", nullptr, formulaTriangular, nullptr},
    {"float Added(float x,float y,float z,int n)", nullptr, formulaAdded, nullptr},
    {"float Scene(float x,float y,float z)", nullptr, formulaScene, nullptr},
    {"float World(float x,float y,float z,int n)", nullptr, formulaWorld, nullptr},
    {"float dirac(float f,float offset,float len)", nullptr, formulaDirac, nullptr},
};

}  // namespace

// The count is the array's size divided by the size of one row, which gives 21 for the rows above,
// so a row can be added or removed without editing a number here.
const NativeFamily floatNativeFamily = {"natives/float_natives.cpp", kFloatBodies,
                                        (int)(sizeof(kFloatBodies) / sizeof(kFloatBodies[0]))};
