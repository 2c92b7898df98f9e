// GL as code handed the GL state after the device's calls finds it: the
// calls that wait for the next draw sent first. For the device tests that
// read GL's state or count the calls that reached it.
#pragma once

#include <GL/glew.h>

#include <string>

#include "render/device/render_state_record.h"
#include "tests/render/device/gl_call_log.h"

// GL's integer value of a state, after the waiting calls.
inline GLint glInt(GLenum name)
{
    settleOwedGlCalls();
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// Counting starts with GL holding what the records say.
inline void countFromHere()
{
    settleOwedGlCalls();
    glcalls::reset();
}

// What reached GL of one call once the waiting calls are sent, as a draw
// would find it.
inline int sentCount(const std::string& name)
{
    settleOwedGlCalls();
    return glcalls::count(name);
}
