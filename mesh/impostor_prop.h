// The record by which an impostor takes part in the physics as a prop: its
// placement, the added object that gives it its shape, and the body the
// physics builds for it.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "mesh/prop_body.h"

struct ImpostorProp {
    Vector3 position;    // placement of the prop
    Vector3 rotation;    // Euler angles in degrees
    int16_t addedIndex;  // added object whose mesh gives the prop its shape
    PropBody* body;      // made and owned by the physics; null until then
};

// body := null; returns the record.
ImpostorProp* ImpostorProp_init(ImpostorProp* record);
