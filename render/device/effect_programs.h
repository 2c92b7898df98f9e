// Effects whose GL programs are made when they are first drawn. A scene
// compiles over a hundred built-in effects at its start and draws few of
// them; compiling their scripts and program texts is cheap, while the
// driver's programs cost memory and time. Inside a deferral the compile
// stops after the program texts and marks the effect pending; the draw core
// builds a pending effect's programs before its first pass.
#pragma once

struct VertexBuffer;

// Compiles on this thread keep their programs pending while the deferral is
// on (between the two calls).
void beginEffectProgramDeferral();
void endEffectProgramDeferral();

// Whether the effect's programs wait to be made.
bool effectProgramsPending(const VertexBuffer* buffer);
// Makes the GL programs of a pending effect (a borrower takes its owner's,
// made for both); false when a pass fails to build, the message then going
// to stderr and the device trace. True for an effect that is not pending.
bool ensureEffectPrograms(VertexBuffer* buffer);
// The buffer is released or constructed again: it is no longer pending.
void forgetPendingEffectPrograms(VertexBuffer* buffer);
