// The gait natives: walk, run and jump cycles written into the keys of a
// world object's bone tree by the procedural gait generator. The arguments
// pass through as given (at least 2 poses); a world object number outside
// the table, or one without a tree, writes nothing.
#include <algorithm>

#include "mesh/bone_gaits.h"
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

int32_t gait(ScriptVariable* p, int mode)
{
    BoneTree* tree = bonenatives::worldTreeAt(p[0].intValue);
    if (!tree) return 0;
    setupGaitKeys(tree, mode, p[1].intValue, std::max(p[6].intValue, 2), p[7].floatValue, p[8].floatValue,
                  p[9].floatValue, p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue);
    return 0;
}

int32_t setupWalkBiped(ScriptVariable* p) { return gait(p, kGaitWalkBiped); }
int32_t setupWalkQuadriped(ScriptVariable* p) { return gait(p, kGaitWalkQuadruped); }
int32_t setupRunQuadriped(ScriptVariable* p) { return gait(p, kGaitRunQuadruped); }
int32_t setupRunBiped(ScriptVariable* p) { return gait(p, kGaitRunBiped); }
int32_t setupJumpBiped(ScriptVariable* p) { return gait(p, kGaitJumpBiped); }

const NativeBody kGaitBodies[] = {
    {"int setupWalkBiped(int wo,int key,int elbowL,int elbowR,int kneeL,int kneeR,int nbposes,float steplen,float "
     "bassin,float gap)",
     setupWalkBiped, nullptr, nullptr},
    {"int setupWalkQuadriped(int wo,int key,int elbowL,int elbowR,int kneeL,int kneeR,int nbposes,float steplen,float "
     "bassin,float gap)",
     setupWalkQuadriped, nullptr, nullptr},
    {"int setupRunBiped(int wo,int key,int elbowL,int elbowR,int kneeL,int kneeR,int nbposes,float steplen,float "
     "bassin,float gap)",
     setupRunBiped, nullptr, nullptr},
    {"int setupRunQuadriped(int wo,int key,int elbowL,int elbowR,int kneeL,int kneeR,int nbposes,float steplen,float "
     "bassin,float gap)",
     setupRunQuadriped, nullptr, nullptr},
    {"int setupJumpBiped(int wo,int key,int elbowL,int elbowR,int kneeL,int kneeR,int nbposes,float steplen,float "
     "bassin,float gap)",
     setupJumpBiped, nullptr, nullptr},
};

}  // namespace

const NativeFamily gaitNativeFamily = {"natives/gaits.cpp", kGaitBodies,
                                       (int)(sizeof(kGaitBodies) / sizeof(kGaitBodies[0]))};
