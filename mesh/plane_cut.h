// Cutting one MeshObject into two closed halves along a plane. Each half is
// closed by a cap: the part of a large cutting triangle (circumradius 1.732)
// inside the object. Both cuts work in the object's normalised frame, where
// its box (after its placement is baked) becomes the unit cube centred at
// the origin, and hand back halves placed at the mean of their own
// vertices. The input object is never changed; the caller owns the halves.
// Each cut uses its own copies and split context, so cuts of different
// objects run on several threads at once.
#pragma once

#include <atomic>

#include "mesh/mesh_object.h"

// Non-zero while the first two levels of a down-mode break cut: the cut of
// cutObjectByFacePlane then lies 0.2 box heights below the box centre.
extern std::atomic<int> breakDownMode;

// The cut of the piece breaker: plane through the box centre, normal
// -(g x E) normalised, g the normalised local centroid of the given face and
// E the rotation of the Euler angles (a, b, c) in degrees. A plane that
// misses the object (no cap), a face outside the array or a box of zero size
// on an axis leaves the object uncut: first gets a plain duplicate, second
// null. No vertex or face: both null.
void cutObjectByFacePlane(const MeshObject* node, int face, float a, float b, float c, MeshObject** first,
                          MeshObject** second);
// The same cut in two stages, so that its halves can be finished on two
// threads: startFacePlaneCut copies the object into its frame and cuts the
// copy and the cap, and finishPlaneCutHalf then makes one half from the cap
// and that half's part. Between them the stage only reads its source and its
// cap, and each finish frees its own part, so both halves may be finished at
// once. Running both stages in turn is cutObjectByFacePlane.
struct PlaneCutStage {
    const MeshObject* source = nullptr;
    MeshObject* cap = nullptr;
    MeshObject* parts[2] = {nullptr, nullptr};  // null: that half is the cap alone
    Vector3 centre{}, size{};                   // the object's box frame
    bool named = false;                         // the halves take the source's name

    PlaneCutStage() = default;
    PlaneCutStage(const PlaneCutStage&) = delete;
    PlaneCutStage& operator=(const PlaneCutStage&) = delete;
    ~PlaneCutStage() { clear(); }
    void clear();  // frees the cap and any part not finished
};
// The first stage: false when the cut ends there (first and second then set
// as cutObjectByFacePlane sets them for a missed plane or a refused cut),
// true when stage holds the two halves to finish (first and second left as
// they are).
bool startFacePlaneCut(const MeshObject* node, int face, float a, float b, float c, PlaneCutStage* stage,
                       MeshObject** first, MeshObject** second);
// Half 0 (the cap with the first part) or 1 (the reversed cap with the
// second) into *slot, which is left as it is when the half has no face.
void finishPlaneCutHalf(PlaneCutStage* stage, int half, MeshObject** slot);

// The cut by the plane through point (local frame after baking) with normal
// sign x normal. The halves carry the object's name. A box of zero size on
// an axis or a zero normal refuses the cut (both slots null); a plane that
// misses gives first a duplicate, second null.
void splitObjectByPlane(const MeshObject* object, Vector3 point, Vector3 normal, float sign, MeshObject** first,
                        MeshObject** second);

// A new object holding the cap's vertices and faces followed by the part's
// (positions, normals, uv; indices, face normal, textures, group, tag, ref).
MeshObject* mergeCapAndPart(const MeshObject* cap, const MeshObject* part);
// The same with the cap's faces reversed (corners a, c, b, normal negated).
MeshObject* mergeReversedCapAndPart(const MeshObject* cap, const MeshObject* part);

// The box of an object's local positions as centre and size per axis;
// false when a size is zero or not a number (the normalisation would divide
// by it).
bool objectBoxFrame(const MeshObject* object, Vector3* centre, Vector3* size);
// p := (p - centre) / size for every local position.
void normaliseObjectFrame(MeshObject* object, Vector3 centre, Vector3 size);
// Bakes position and rotation into the local geometry (rotation in degrees,
// then position) and sets both to zero.
void bakeObjectPlacement(MeshObject* object);
