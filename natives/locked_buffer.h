// The vertex buffer the vertex-buffer natives locked for writing: VBlock and
// VIlock set it and the lock flag, VBunlock and VIunlock clear the flag. The
// locked-buffer writers (setVertex, setNormal, setTexCoo, setIndices) write
// into it only while the flag is set. One process-wide record, used by the
// main thread only.
#pragma once

struct VertexBuffer;

struct LockedVertexBuffer {
    VertexBuffer* buffer = nullptr;
    bool locked = false;
};

extern LockedVertexBuffer lockedVertexBuffer;

// The buffer while it is locked, else null.
VertexBuffer* lockedBufferForWriting();

// A buffer about to be freed is no longer locked.
inline void forgetLockedBuffer(const VertexBuffer* buffer)
{
    if (buffer != nullptr && lockedVertexBuffer.buffer == buffer) lockedVertexBuffer = {};
}
