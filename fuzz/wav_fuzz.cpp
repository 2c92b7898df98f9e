// libFuzzer target: the WAV sound reader and the resampler on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/sound_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    int count = 0, rate = 0;
    int16_t* samples = readWavSamples(data, int(size), &count, &rate);
    if (!samples) return 0;
    int16_t* resampled = resampleTo44100(samples, count, rate);
    if (resampled && resampledSampleCount > 0) {
        volatile int16_t last = resampled[resampledSampleCount - 1];  // the whole result is readable
        (void)last;
    }
    std::free(resampled);
    std::free(samples);
    return 0;
}
