// The list of family files with built native bodies.
#include "natives/native_bodies.h"

// Gathers the addresses of family records defined in other sources into one fixed table, so that a
// caller can walk them without knowing their names. Control passes through in one step: the entry
// count goes out through `count`, the table through the return value. From there a caller reaches
// each record's `bodies` and its own `count`. `count` is written without a test, so it must point
// to a real int. Nothing is built or copied per call, and repeated calls give the same table.
const NativeFamily* const* nativeFamilies(int* count) {
    // Static storage keeps the table alive after the return; a plain local array would leave the
    // caller with a dangling pointer. The entries are addresses, not copies, so filling the table
    // reads nothing from the family records and does not depend on the order in which their
    // sources are initialised. An extern declaration in the header does not make a family
    // reachable from here: its address has to stand in this list.
    static const NativeFamily* const kFamilies[] = {&platformNativeFamily, &scriptCodeNativeFamily, &scriptThreadsNativeFamily,
                                                     &networkNativeFamily, &sceneCoreNativeFamily, &scriptMemoryNativeFamily,
                                                     &mathNativeFamily, &stringArraysNativeFamily,
                                                     &stringFormatNativeFamily, &textArraysNativeFamily,
                                                     &programServicesNativeFamily, &ruleLinesNativeFamily,
                                                     &engineRoadNativeFamily,
                                                     &objectQueriesNativeFamily, &objectGeometryNativeFamily,
                                                     &filesNativeFamily, &machineStatesNativeFamily,
                                                     &soundsNativeFamily, &musicNativeFamily,
                                                     &quadDrawingNativeFamily,
                                                     &textConsoleNativeFamily, &textDrawingNativeFamily,
                                                     &thunderNativeFamily, &clipboardNativeFamily, &shadowMappingNativeFamily,
                                                     &cameraNativeFamily, &viewTransformsNativeFamily,
                                                     &shaderReferencesNativeFamily,
                                                     &shaderLoadingNativeFamily, &shaderContextsNativeFamily,
                                                     &boneQueriesNativeFamily, &bonePosingNativeFamily,
                                                     &keyframesNativeFamily, &animTracksNativeFamily,
                                                     &sceneVisibilityNativeFamily,
                                                     &propCollisionsNativeFamily,
                                                     &texturePixelsNativeFamily, &imageLoadingNativeFamily, &textureBindingNativeFamily,
                                                     &textureDetailNativeFamily, &dialogBitmapsNativeFamily,
                                                     &inputNativeFamily, &platformQueriesNativeFamily,
                                                     &foldersNativeFamily,
                                                     &drawCallbacksNativeFamily, &effectDrawingNativeFamily,
                                                     &generationCommandsNativeFamily,
                                                     &interfaceStrokesNativeFamily,
                                                     &renderStateNativeFamily, &spritesNativeFamily, &effectConstantsNativeFamily,
                                                     &imagePassesNativeFamily, &frameTexturesNativeFamily,
                                                     &physics2DNativeFamily, &secondarySceneLoadingNativeFamily,
                                                     &secondarySceneRunsNativeFamily, &secondarySceneCallsNativeFamily,
                                                     &objectEditingNativeFamily, &objectTransformsNativeFamily,
                                                     &objectTagsNativeFamily, &floatNativeFamily,
                                                     &addedDrawingNativeFamily, &formNativeFamily, &gaitNativeFamily,
                                                     &text3DBufferNativeFamily, &dialogsNativeFamily,
                                                     &windowingNativeFamily, &objectCreationNativeFamily,
                                                     &vertexBuffersNativeFamily, &actualCloneNativeFamily,
                                                     &visibleLightsNativeFamily};
    *count = (int)(sizeof(kFamilies) / sizeof(kFamilies[0]));
    // The array turns into a bare pointer here and loses its length, which is why the size had to
    // be taken while `kFamilies` was still an array: with 8-byte pointers, 71 entries take 568
    // bytes, and 568 / 8 gives 71. No null entry marks the end, so a loop must stop at `count`.
    return kFamilies;
}
