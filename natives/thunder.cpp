// Natives of the thunder banks: bolts of the current bank made, moved, faded,
// read and deleted, the bank switch and reset. Every bolt number is checked
// against the current bank's count and every bank number against 0..15: a
// bad one gives -1 and changes nothing.
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/thunder_banks.h"

namespace {

using objectnatives::readVector;

// The cell at p[i] is turned into three writable floats through the running function. If that
// gives null, nothing is written and the script gets -1.
int32_t writeVector(ScriptVariable* p, int i, const Vector3& v)
{
    float* f = nativeCellFloats(nativeRunningFunction(), &p[i], 3);
    if (!f) return -1;
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
    return 0;
}

// The bank number is not tested here; the result of the switch goes back to the script unchanged.
int32_t thunderSwitchBank(ScriptVariable* p) { return switchThunderBank(p[0].intValue); }
int32_t thunderGetBank(ScriptVariable*) { return thunderBank; }

int32_t thunderReset(ScriptVariable*)
{
    resetThunderBank();
    return 0;
}

int32_t thunderDelete(ScriptVariable* p) { return deleteThunderBolt(p[0].intValue); }
int32_t thunderNB(ScriptVariable*) { return getThunderCount(); }
int32_t thunderSetAlpha(ScriptVariable* p) { return setThunderAlpha(p[0].intValue, p[1].floatValue); }
// The one body here that returns a float, so its table row fills the third column and leaves the
// second null.
float thunderGetAlpha(ScriptVariable* p) { return getThunderAlpha(p[0].intValue); }

int32_t thunderSet(ScriptVariable* p)
{
    Vector3 a, b;
    // Both vectors are read before the bolt is touched, so an unreadable one leaves it as it was.
    // A vector takes one argument cell, which is why nt is p[3].
    if (!readVector(p, 1, &a) || !readVector(p, 2, &b)) return -1;
    return setThunderBolt(p[0].intValue, a, b, p[3].intValue);
}

int32_t thunderNew(ScriptVariable* p)
{
    Vector3 a, b;
    // With no bolt number in front, the arguments sit one cell lower than in thunderSet.
    if (!readVector(p, 0, &a) || !readVector(p, 1, &b)) return -1;
    return addThunderBolt(a, b, p[2].intValue);
}

int32_t thunderGetA(ScriptVariable* p)
{
    Vector3 v;
    // The point goes into a local first, so the script's vector is written only when the bolt
    // exists.
    if (!getThunderStart(p[0].intValue, &v)) return -1;
    return writeVector(p, 1, v);
}

int32_t thunderGetB(ScriptVariable* p)
{
    Vector3 v;
    if (!getThunderEnd(p[0].intValue, &v)) return -1;
    return writeVector(p, 1, v);
}

// The parameter order in each signature must match the p[] indexes its body reads.
const NativeBody kThunderBodies[] = {
    {"int thunderSwitchBank(int bank)", thunderSwitchBank, nullptr, nullptr},
    {"int thunderGetBank()", thunderGetBank, nullptr, nullptr},
    {"int thunderReset()", thunderReset, nullptr, nullptr},
    {"int thunderDelete(int n)", thunderDelete, nullptr, nullptr},
    {"int thunderNB()", thunderNB, nullptr, nullptr},
    {"int thunderSetAlpha(int n,float alpha)", thunderSetAlpha, nullptr, nullptr},
    {"float thunderGetAlpha(int n)", nullptr, thunderGetAlpha, nullptr},
    {"int thunderSet(int n,vector a,vector b,int nt)", thunderSet, nullptr, nullptr},
    {"int thunderNew(vector a,vector b,int nt)", thunderNew, nullptr, nullptr},
    {"int thunderGetA(int n,vector v)", thunderGetA, nullptr, nullptr},
    {"int thunderGetB(int n,vector v)", thunderGetB, nullptr, nullptr},
};

}  // namespace

const NativeFamily thunderNativeFamily = {"natives/thunder.cpp", kThunderBodies,
                                          (int)(sizeof(kThunderBodies) / sizeof(kThunderBodies[0]))};
