// The stream buffer shared in form by the music and OGG stream players.
#include "audio/stream_buffer.h"

#include "platform/platform.h"

std::atomic<int> streamLevelLeft{0}, streamLevelRight{0};

int createStreamBuffer(StreamBuffer& stream, SoundOutputDevice* device, int frames)
{
    releaseStreamBuffer(stream);
    stream.buffer = soundBufferCreate(device, 2, frames * 4);  // created silent
    stream.writeOffset = 0;
    stream.blocksWritten = 0;
    return stream.buffer ? 0 : -1;
}

void releaseStreamBuffer(StreamBuffer& stream)
{
    if (!stream.buffer) return;
    soundBufferStop(stream.buffer);
    soundBufferRelease(stream.buffer);
    stream.buffer = nullptr;
}

int streamRoom(int cursor, int writeOffset, int size)
{
    return writeOffset < cursor ? cursor - writeOffset : cursor - writeOffset + size;
}

static bool cancelled(const std::atomic<int>* cancel) { return cancel && cancel->load() != 0; }

int writeStreamBuffer(StreamBuffer& stream, const int16_t* data, int bytes, const std::atomic<int>* cancel)
{
    if (!stream.buffer || !data || bytes <= 0) return -1;
    int size = soundBufferSize(stream.buffer);
    int needed = 4 * bytes;  // keep four to five blocks queued ahead of the cursor
    for (;;) {
        int room = streamRoom(soundBufferPosition(stream.buffer), stream.writeOffset, size);
        if (room >= needed) break;
        if (cancelled(cancel)) return -1;
        platformSleep(1);
    }
    // A block that cannot be written is dropped; the offset advances all the same
    // so the stream stays in step.
    soundBufferWrite(stream.buffer, stream.writeOffset, data, bytes);
    stream.writeOffset = (stream.writeOffset + bytes) % size;
    stream.blocksWritten++;
    return 0;
}

int startStreamPlayback(StreamBuffer& stream, const std::atomic<int>* cancel)
{
    if (!stream.buffer) return -1;
    soundBufferSetPosition(stream.buffer, 0);
    soundBufferPlay(stream.buffer, 1);
    stream.writeOffset = 0;
    int half = soundBufferSize(stream.buffer) / 2;
    while (soundBufferPosition(stream.buffer) < half) {
        if (cancelled(cancel)) return -1;  // a stop during start-up must not hang
        platformSleep(1);
    }
    return 0;
}
