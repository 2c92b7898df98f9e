// The native routine bodies that are built, one list per family file. The
// binding table takes each body for the record whose signature it names
// (and for every record that shares that record's routine); a record with
// no body here runs a fallback that returns 0.
#pragma once

#include "script/compiler/script_machine.h"  // ScriptVariable, routine types

// One built body: the exact signature it serves and its one routine.
struct NativeBody {
    const char* signature;
    ScriptIntRoutine intRoutine;
    ScriptFloatRoutine floatRoutine;
    ScriptProgramRoutine programRoutine;
};

// The bodies of one family file.
struct NativeFamily {
    const char* file;  // source file under natives/
    const NativeBody* bodies;
    int count;
};

// Every family file with built bodies.
const NativeFamily* const* nativeFamilies(int* count);

// Family files (defined in their own sources). A new family file defines its
// NativeFamily with the exact signatures it serves and is added to the list
// in native_families.cpp (docs/natives.md).
extern const NativeFamily platformNativeFamily;
extern const NativeFamily scriptCodeNativeFamily;
extern const NativeFamily scriptThreadsNativeFamily;
extern const NativeFamily networkNativeFamily;
extern const NativeFamily sceneCoreNativeFamily;
extern const NativeFamily engineRoadNativeFamily;
extern const NativeFamily objectQueriesNativeFamily;
extern const NativeFamily objectGeometryNativeFamily;
extern const NativeFamily filesNativeFamily;
extern const NativeFamily machineStatesNativeFamily;
extern const NativeFamily quadDrawingNativeFamily;
extern const NativeFamily soundsNativeFamily;
extern const NativeFamily musicNativeFamily;
extern const NativeFamily scriptMemoryNativeFamily;
extern const NativeFamily mathNativeFamily;
extern const NativeFamily stringArraysNativeFamily;
extern const NativeFamily stringFormatNativeFamily;
extern const NativeFamily textArraysNativeFamily;
extern const NativeFamily programServicesNativeFamily;
extern const NativeFamily ruleLinesNativeFamily;
extern const NativeFamily thunderNativeFamily;
extern const NativeFamily clipboardNativeFamily;
extern const NativeFamily shadowMappingNativeFamily;
extern const NativeFamily shaderReferencesNativeFamily;
extern const NativeFamily shaderLoadingNativeFamily;
extern const NativeFamily shaderContextsNativeFamily;
extern const NativeFamily sceneVisibilityNativeFamily;
extern const NativeFamily cameraNativeFamily;
extern const NativeFamily viewTransformsNativeFamily;
extern const NativeFamily textConsoleNativeFamily;
extern const NativeFamily textDrawingNativeFamily;
extern const NativeFamily boneQueriesNativeFamily;
extern const NativeFamily bonePosingNativeFamily;
extern const NativeFamily keyframesNativeFamily;
extern const NativeFamily animTracksNativeFamily;
extern const NativeFamily texturePixelsNativeFamily;
extern const NativeFamily imageLoadingNativeFamily;
extern const NativeFamily textureBindingNativeFamily;
extern const NativeFamily textureDetailNativeFamily;
extern const NativeFamily dialogBitmapsNativeFamily;
extern const NativeFamily inputNativeFamily;
extern const NativeFamily platformQueriesNativeFamily;
extern const NativeFamily foldersNativeFamily;
extern const NativeFamily propCollisionsNativeFamily;
extern const NativeFamily physicsEnvNativeFamily;
extern const NativeFamily propBodyNativeFamily;
extern const NativeFamily softPhysicsNativeFamily;
extern const NativeFamily petalsNativeFamily;
extern const NativeFamily quickballNativeFamily;
extern const NativeFamily interfaceStrokesNativeFamily;
extern const NativeFamily drawCallbacksNativeFamily;
extern const NativeFamily effectDrawingNativeFamily;
extern const NativeFamily generationCommandsNativeFamily;
extern const NativeFamily renderStateNativeFamily;
extern const NativeFamily sceneDrawsNativeFamily;
extern const NativeFamily spritesNativeFamily;
extern const NativeFamily effectConstantsNativeFamily;
extern const NativeFamily imagePassesNativeFamily;
extern const NativeFamily frameTexturesNativeFamily;
extern const NativeFamily physics2DNativeFamily;
extern const NativeFamily secondarySceneLoadingNativeFamily;
extern const NativeFamily secondarySceneRunsNativeFamily;
extern const NativeFamily secondarySceneCallsNativeFamily;
extern const NativeFamily secondarySceneValuesNativeFamily;
extern const NativeFamily secondarySceneClonesNativeFamily;
extern const NativeFamily secondarySceneDrawingNativeFamily;
extern const NativeFamily objectEditingNativeFamily;
extern const NativeFamily objectTransformsNativeFamily;
extern const NativeFamily objectTagsNativeFamily;
extern const NativeFamily floatNativeFamily;
extern const NativeFamily addedDrawingNativeFamily;
extern const NativeFamily formNativeFamily;
extern const NativeFamily gaitNativeFamily;
extern const NativeFamily text3DBufferNativeFamily;
extern const NativeFamily dialogsNativeFamily;
extern const NativeFamily windowingNativeFamily;
extern const NativeFamily objectCreationNativeFamily;
extern const NativeFamily vertexBuffersNativeFamily;
extern const NativeFamily actualCloneNativeFamily;
extern const NativeFamily collisionsNativeFamily;
extern const NativeFamily rayHitsNativeFamily;
extern const NativeFamily placementTestsNativeFamily;
extern const NativeFamily pointerNativeFamily;
extern const NativeFamily brushNativeFamily;
extern const NativeFamily patternNativeFamily;
extern const NativeFamily wayPointNativeFamily;
extern const NativeFamily navMeshNativeFamily;
extern const NativeFamily voxelVolumeNativeFamily;
extern const NativeFamily voxelObjectNativeFamily;
extern const NativeFamily fieldSurfaceNativeFamily;
extern const NativeFamily clonePlacementNativeFamily;
extern const NativeFamily cloneShadersNativeFamily;
extern const NativeFamily cloneOptionsNativeFamily;
extern const NativeFamily viewTestsNativeFamily;
extern const NativeFamily cloneMatricesNativeFamily;
extern const NativeFamily visibleLightsNativeFamily;
extern const NativeFamily proceduralPrimitiveNativeFamily;
extern const NativeFamily meshModellingNativeFamily;
extern const NativeFamily objectBufferNativeFamily;
extern const NativeFamily cloneDataNativeFamily;
extern const NativeFamily frameLightHooksNativeFamily;
extern const NativeFamily reflectionNativeFamily;
extern const NativeFamily probeNativeFamily;
extern const NativeFamily glowNativeFamily;
extern const NativeFamily lightNativeFamily;
extern const NativeFamily shadowNativeFamily;
extern const NativeFamily fogGlowWaterNativeFamily;
extern const NativeFamily reflectionsNativeFamily;
extern const NativeFamily dynamicLightNativeFamily;
extern const NativeFamily mirrorNativeFamily;

// Empties the 1,024 pointer slots of the memory natives (a scene start does;
// the buffers they named stay with the variables that share them).
void clearPointerSlots();

// The three routines of the constant stubs (records that only return a
// constant); several names share each.
int32_t stubReturnZero(ScriptVariable* params);
int32_t stubReturnOne(ScriptVariable* params);
float stubReturnOneFloat(ScriptVariable* params);
