// Natives of the object clipboard copy: an added or world object of the main
// scene put on the system clipboard as text. Both return 0 (a refused copy
// leaves the clipboard untouched and is reported by the engine routine).
#include "engine/object_clipboard.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

int32_t addedCopyToClipboard(ScriptVariable* p)
{
    copyObjectToClipboard(1, p[0].intValue);
    return 0;
}

int32_t worldCopyToClipboard(ScriptVariable* p)
{
    copyObjectToClipboard(0, p[0].intValue);
    return 0;
}

const NativeBody kClipboardBodies[] = {
    {"int addedCopyToClipboard(int wo)", addedCopyToClipboard, nullptr, nullptr},
    {"int worldCopyToClipboard(int wo)", worldCopyToClipboard, nullptr, nullptr},
};

}  // namespace

const NativeFamily clipboardNativeFamily = {"natives/clipboard.cpp", kClipboardBodies,
                                            (int)(sizeof(kClipboardBodies) / sizeof(kClipboardBodies[0]))};
