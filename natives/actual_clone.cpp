// The actual clone: what a clone's hook script reads and changes while a
// clone pass draws that clone (the scene's actualClone record). Outside a
// clone hook there is no actual clone: each routine acts on none and
// answers 0 (getActualCloneIndex -1), leaving a result vector as it is.
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/scene_context.h"

namespace {

// The scene of the clone being drawn; null outside a clone hook.
SceneContext* drawingScene()
{
    SceneContext* s = currentScene;
    return s && s->actualClone >= 0 && s->actualClone < kSceneClones ? s : nullptr;
}

int32_t actualCloneDoNotDraw(ScriptVariable*)
{
    if (SceneContext* s = drawingScene()) s->actualCloneDoNotDraw = 0;
    return 0;
}

int32_t setActualCloneCull(int32_t mode)
{
    if (SceneContext* s = drawingScene()) s->actualCloneCull = mode;
    return 0;
}
int32_t actualCloneCullCW(ScriptVariable*) { return setActualCloneCull(1); }
int32_t actualCloneCullCCW(ScriptVariable*) { return setActualCloneCull(2); }
int32_t actualCloneCullOFF(ScriptVariable*) { return setActualCloneCull(3); }

int32_t getActualCloneIndex(ScriptVariable*)
{
    const SceneContext* s = drawingScene();
    return s ? s->actualClone : -1;
}

int32_t getActualCloneCoo(ScriptVariable* p)
{
    if (const SceneContext* s = drawingScene()) objectnatives::writeVector(p, 0, s->actualClonePosition);
    return 0;
}

int32_t getActualCloneRot(ScriptVariable* p)
{
    if (const SceneContext* s = drawingScene()) objectnatives::writeVector(p, 0, s->actualCloneRotation);
    return 0;
}

int32_t isDrawingCloneShadows(ScriptVariable*)
{
    const SceneContext* s = drawingScene();
    return s && s->drawingCloneShadows ? 1 : 0;
}

const NativeBody kActualCloneBodies[] = {
    {"int actualCloneDoNotDraw()", actualCloneDoNotDraw, nullptr, nullptr},
    {"int actualCloneCullCW()", actualCloneCullCW, nullptr, nullptr},
    {"int actualCloneCullCCW()", actualCloneCullCCW, nullptr, nullptr},
    {"int actualCloneCullOFF()", actualCloneCullOFF, nullptr, nullptr},
    {"int getActualCloneIndex()", getActualCloneIndex, nullptr, nullptr},
    {"int getActualCloneCoo(vector res)", getActualCloneCoo, nullptr, nullptr},
    {"int getActualCloneRot(vector res)", getActualCloneRot, nullptr, nullptr},
    {"int isDrawingCloneShadows()", isDrawingCloneShadows, nullptr, nullptr},
};

}  // namespace

const NativeFamily actualCloneNativeFamily = {"natives/actual_clone.cpp", kActualCloneBodies,
                                              (int)(sizeof(kActualCloneBodies) / sizeof(kActualCloneBodies[0]))};
