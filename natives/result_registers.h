// The result registers of the natives: what the last intersection, ball and
// placement natives found (point, normal, result vector, world object) and
// what the last 3D-quad calculation gave (point, normal, tangent,
// cotangent). Process-wide values written by those natives and read back by
// the math natives; zero until written.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct NativeResultRegisters {
    Vector3 intersectionPoint;
    Vector3 intersectionNormal;
    Vector3 intersectionResult;
    int32_t intersectionWorldObject;
    int32_t intersectionAdded;  // the added object of the last hit, -1 for a world object
    int32_t intersectionFace;   // the face of the last hit
    Vector3 quadPoint;
    Vector3 quadNormal;
    Vector3 quadTangent;
    Vector3 quadCotangent;
};

extern NativeResultRegisters nativeResults;
