// Platform queries, the frame-time reset and the names that exist for
// scripts written for other platforms but do nothing here.
#include "natives/native_bodies.h"
#include "scene/engine_globals.h"

// Binds script-visible signatures to C++ functions through one table, which the family record at
// the end exposes with its row count. Nearly every row shares one of three constant-returning
// stubs, so many names need no body of their own. The stubs never look at their argument cells, so
// a call leaves its arguments as they were. Only the frame-time reset changes state, the shared
// timeDT.
int32_t stubReturnZero(ScriptVariable*) { return 0; }
int32_t stubReturnOne(ScriptVariable*) { return 1; }
float stubReturnOneFloat(ScriptVariable*) { return 1.0f; }

// Sets the step value alone; resetTimer in natives/platform_queries.cpp stores the same 1.0 but
// also restarts the frame timer.
static int32_t resetTIMEDT(ScriptVariable*)
{
    timeDT = 1.0f;
    return 0;
}

// Each row holds the signature, then the function in the second column if it returns int or in the
// third if it returns float, with the unused column null.
static const NativeBody kPlatformBodies[] = {
    {"int resetTIMEDT()", resetTIMEDT, nullptr, nullptr},
    // Platform queries: this player answers as the Windows desktop build.
    {"int isWindows()", stubReturnOne, nullptr, nullptr},
    {"int isGLES30()", stubReturnOne, nullptr, nullptr},
    {"int isGoogleVR()", stubReturnOne, nullptr, nullptr},
    {"int hasRealKeyboard()", stubReturnOne, nullptr, nullptr},
    {"int isiOSorAndroid()", stubReturnZero, nullptr, nullptr},
    {"int isMacOSX()", stubReturnZero, nullptr, nullptr},
    {"int isLinux()", stubReturnZero, nullptr, nullptr},
    {"int isWebASM()", stubReturnZero, nullptr, nullptr},
    {"int isGoogleVROnly()", stubReturnZero, nullptr, nullptr},
    {"int isVR()", stubReturnZero, nullptr, nullptr},
    {"int isVantorelEditor()", stubReturnZero, nullptr, nullptr},
    // Names kept for other builds; they do nothing.
    {"int setGLES30HighPrecision(int toggle)", stubReturnZero, nullptr, nullptr},
    {"int setPublicInt(char *_name)", stubReturnZero, nullptr, nullptr},
    {"int setPublicFloat(char *_name)", stubReturnZero, nullptr, nullptr},
    {"int setPublicVector(char *_name)", stubReturnZero, nullptr, nullptr},
    {"int formsUploadShape()", stubReturnZero, nullptr, nullptr},
    {"int getTextureSelectedIndex()", stubReturnZero, nullptr, nullptr},
    {"int logMachineState()", stubReturnZero, nullptr, nullptr},
    {"int setClipBoard(char *var)", stubReturnZero, nullptr, nullptr},
    {"int toggleClipBoardln(int onoff)", stubReturnZero, nullptr, nullptr},
    {"int setStringClipBoard(char *s)", stubReturnZero, nullptr, nullptr},
    {"int addStringClipBoard(char *s)", stubReturnZero, nullptr, nullptr},
    {"int addStringClipBoardln(char *s)", stubReturnZero, nullptr, nullptr},
    {"int fn_void()", stubReturnZero, nullptr, nullptr},
    {"int generateFBX(char *folder,char *filename,int textures)", stubReturnZero, nullptr, nullptr},
    {"int updateVirtualPad(int scn)", stubReturnZero, nullptr, nullptr},
    {"int forgetVirtualPad()", stubReturnZero, nullptr, nullptr},
    {"int activateVirtualPad(int space,int shift,int view,int pad)", stubReturnZero, nullptr, nullptr},
    {"int waitWorks()", stubReturnZero, nullptr, nullptr},
    {"int debug(char *_s)", stubReturnZero, nullptr, nullptr},
    {"float mulViewProjRHW(vector v)", nullptr, stubReturnOneFloat, nullptr},
};

// The count comes from the array's size, so adding or removing a row needs no other edit here.
const NativeFamily platformNativeFamily = {"natives/platform.cpp", kPlatformBodies,
                                           (int)(sizeof(kPlatformBodies) / sizeof(kPlatformBodies[0]))};
