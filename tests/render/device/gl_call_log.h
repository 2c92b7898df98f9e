// A counting layer over the GL calls of the render device, for the tests of
// its state caches. It lives in the test programs only: they define the
// fixed-function entry points themselves (an executable's own definitions
// come before libGL's), count each call with its arguments and forward it to
// libGL; the extension entry points, which GLEW holds as pointers, are
// wrapped by installGlCallCounters once a context exists. The device itself
// is built without any of it.
#pragma once

#include <string>
#include <vector>

// Wraps GLEW's pointers of the extension calls the device makes
// (glActiveTexture, the framebuffer and renderbuffer calls, glBindBuffer and
// glVertexAttribPointer).
void installGlCallCounters();

namespace glcalls {

// Forgets every call counted so far.
void reset();
// Calls of one GL function since the last reset, by its name ("glEnable").
int count(const std::string& name);
// Calls of one GL function whose first argument was `first` (glEnable of one cap).
int count(const std::string& name, double first);
// Calls of every counted function since the last reset.
int total();
// The arguments of the last call of a function (GL enums, ints and floats as
// doubles); empty when it was not called since the reset.
std::vector<double> lastArguments(const std::string& name);
// Every call since the reset as "name(arg, arg)", in order, for messages.
std::string log();
// Called with the function's name just before every draw call
// (glDrawArrays, glDrawElements, glDrawRangeElements) reaches GL, while
// the device's state for that draw is in force; null stops it.
using DrawObserver = void (*)(const char* name);
void setDrawObserver(DrawObserver observer);

}  // namespace glcalls
