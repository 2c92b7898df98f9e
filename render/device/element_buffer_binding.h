// The element buffer the device's draws keep bound between them.
#pragma once

#include <cstdint>

// The device's draws leave their element buffer bound for the next draw.
// Code that binds GL_ELEMENT_ARRAY_BUFFER itself, or draws with an index
// array in client memory, calls releaseElementBuffer first: the binding is
// 0 afterwards and the device knows it. forgetElementBuffer is for code that
// changed the binding without saying (the next device draw binds again).
void releaseElementBuffer();
void forgetElementBuffer();
// A GL buffer name about to be deleted (GL unbinds it where it is bound).
void elementBufferDeleted(uint32_t name);
// At a frame's end: an element buffer a device draw may have left bound is
// unbound, so that code after the frame finds none bound (no GL call when
// none was bound since the last release).
void unbindDrawElementBuffer();
