// The element and array buffers the device's draws keep bound between them.
#pragma once

#include <cstdint>

// The device's draws leave their element buffer and the array buffer of
// their last attribute pointer bound for the next draw. Code that binds
// GL_ELEMENT_ARRAY_BUFFER or GL_ARRAY_BUFFER itself, or draws with index or
// attribute arrays in client memory, calls releaseElementBuffer first: both
// bindings are 0 afterwards and the device knows it. forgetElementBuffer is
// for code that changed either binding without saying (the next device draw
// binds again).
void releaseElementBuffer();
void forgetElementBuffer();
// The record of device code that has just bound GL_ARRAY_BUFFER to 0
// itself (an upload's end).
void arrayBufferUnbound();
// A GL buffer name about to be deleted (GL unbinds it where it is bound).
void elementBufferDeleted(uint32_t name);
// At a frame's end: an element or array buffer a device draw may have left
// bound is unbound, so that code after the frame finds none bound (no GL
// call for a binding none was made to since the last release).
void unbindDrawElementBuffer();
