// Channel rendering: the sample positions of a tick, then the frames.
//
// The position of frame k + 1 is the float sum of frame k's position and
// the step, rounded; that chain of additions is what the output depends on,
// so it is kept exactly. It need not be added frame by frame, though:
// inside one binade [2^(E-1), 2^E) every float is a multiple of u =
// 2^(E-24), so while the sums stay in the binade, position + step rounds to
// position + d, with d the step rounded to a multiple of u (a tie, step / u
// ending in exactly one half, depends on the position's last bit and takes
// the frame-by-frame path). A run of frames then has the positions p + j x
// d, computed independently. Loop wraps, the end of a sample and binade
// crossings are taken one frame at a time by the plain rule. The frames are
// then made from the positions in passes that the compiler vectorises.
#include "audio/module_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kBlock = 256;  // frames per pass

// The plain rule, one frame at a time (used when a loop or sample end lies
// beyond the range where positions are exact integers in a float).
template <ModuleLoopMode Mode>
bool renderPlain(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, int endIndex, float step,
                 float amplitude, float pan)
{
    const int16_t* data = s.data.data();
    const int length = s.length;
    const int ls = s.loopStart, ll = s.loopLength;
    float pos = ch.position;
    if (!(pos >= 0.0f)) pos = 0.0f;
    for (int fr = 0; fr < frames; fr++) {
        if (pos > 2.0e9f) pos = 2.0e9f;
        int i = (int)pos;
        float frac = pos - (float)i;
        int s0, s1;
        if (Mode == ModuleLoopMode::None) {
            if (i >= endIndex) {
                ch.position = 0.0f;
                ch.period = 0;
                memset(out + 2 * fr, 0, sizeof(int16_t) * 2 * (size_t)(frames - fr));
                return true;
            }
            s0 = data[i];  // i == length reads the zeroed padding
            s1 = i + 1 < length ? data[i + 1] : s0;
        } else if (Mode == ModuleLoopMode::Forward) {
            int unwrapped = i;
            if (i >= ls + ll) {
                i = (i - ls) % ll + ls;
                pos = (float)i + frac;
            }
            s0 = data[i];
            int k = unwrapped + 1;
            if (k >= ls + ll) k = (k - ls) % ll + ls;
            s1 = k < length ? data[k] : s0;
        } else {
            int idx = i, next = i + 1;
            if (i > ls) {
                int u = i - ls;
                if (u >= 2 * ll) u %= 2 * ll;
                int m = u < ll ? u : u - ll;
                if (u >= ll) m = ll - m;
                idx = ls + m;
                pos = (float)(ls + u) + frac;
            }
            if (next > ls) {
                int u = next - ls;
                if (u >= 2 * ll) u %= 2 * ll;
                int m = u < ll ? u : u - ll;
                if (u >= ll) m = ll - m;
                next = ls + m;
            }
            s0 = data[idx];  // ls + ll may be length: the zeroed padding
            s1 = next < length ? data[next] : s0;
        }
        int value = (int)(((float)s0 + (float)(s1 - s0) * frac) * amplitude);
        int16_t left = (int16_t)(int)((float)value * pan);
        out[2 * fr] = left;
        out[2 * fr + 1] = (int16_t)((int16_t)value - left);
        pos += step;
    }
    ch.position = pos;
    return true;
}

// Ping-pong index of frame index i (loop start ls, length ll).
inline int pingPongIndex(int i, int ls, int ll)
{
    if (i <= ls) return i;
    int u = i - ls;
    if (u >= 2 * ll) u %= 2 * ll;
    return u < ll ? ls + u : ls + 2 * ll - u;
}

inline uint32_t floatBits(float f)
{
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}
inline float bitsFloat(uint32_t b)
{
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// One pass of frames: the index and fraction each frame reads its sample
// at, i = (int)pos and pos - i, as the plain rule computes them before any
// loop wrap.
struct Pass {
    alignas(16) int index[kBlock + 8];
    alignas(16) float frac[kBlock + 8];
    int count = 0;
    int highest = 0;  // the largest index
};

// A run of frames at positions (q0 + j x du) x 2^-shift, j < m: exact, as
// every q0 + j x du is an integer below 2^24. The index is the integer part
// q >> shift and the fraction the rest, both exact.
inline void fillRun(Pass& pass, int m, int q0, int du, int shift)
{
    int* index = pass.index + pass.count;
    float* frac = pass.frac + pass.count;
    const float unit = bitsFloat((uint32_t)(127 - shift) << 23);
    const int mask = (1 << shift) - 1;
    int j = 0;
#if defined(__SSE2__)
    __m128i v = _mm_setr_epi32(q0, q0 + du, q0 + 2 * du, q0 + 3 * du);
    const __m128i inc = _mm_set1_epi32(4 * du), maskv = _mm_set1_epi32(mask);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128 uv = _mm_set1_ps(unit);
    for (; j + 4 <= m; j += 4) {
        _mm_storeu_si128((__m128i*)(index + j), _mm_srl_epi32(v, count));
        _mm_storeu_ps(frac + j, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(v, maskv)), uv));
        v = _mm_add_epi32(v, inc);
    }
#endif
    for (; j < m; j++) {
        const int q = q0 + j * du;
        index[j] = q >> shift;
        frac[j] = (float)(q & mask) * unit;
    }
    pass.count += m;
    pass.highest = std::max(pass.highest, (q0 + (m - 1) * du) >> shift);
}

// The positions of one pass: up to n frames, moving pos on. Stops early at
// the end of a sample without loop (ended = true).
template <ModuleLoopMode Mode>
void positionPass(Pass& pass, int n, float& pos, float step, int64_t bound, float boundF, const ModuleSample& s,
                  bool& ended)
{
    const int ls = s.loopStart, ll = s.loopLength;
    pass.count = 0;
    pass.highest = 0;
    while (pass.count < n) {
        if (pos >= 1.0f && pos < boundF) {
            // pos = q0 x 2^(x - 150), q0 in [2^23, 2^24): every float of its
            // binade is a multiple of that unit. r = the step in units, exactly.
            const uint32_t bits = floatBits(pos);
            const int x = (int)(bits >> 23);
            const int q0 = (int)((bits & 0x7FFFFF) | 0x800000);
            const float r = step * bitsFloat((uint32_t)(277 - x) << 23);
            if (r < 8388608.0f) {
                const float whole = (float)(int)r;
                const float part = r - whole;
                if (part != 0.5f) {
                    const int du = (int)whole + (part < 0.5f ? 0 : 1);  // the units each add moves
                    int64_t m = n - pass.count;
                    if (du > 0) {
                        // Frame j < m stays below the bound: q0 + j du < bound / unit.
                        // Its sum stays in the binade: q0 + j du + r < 2^24.
                        const int64_t boundUnits = bound << (150 - x);
                        const int64_t top = (int64_t)16777215 - (int64_t)whole;
                        const int64_t limit = std::min(boundUnits - 1, top);
                        m = limit < q0 ? 0 : std::min<int64_t>(m, (limit - q0) / du + 1);
                    }
                    if (m >= 1) {
                        fillRun(pass, (int)m, q0, du, 150 - x);
                        pos = (float)(q0 + (int)m * du) * bitsFloat((uint32_t)(x - 23) << 23);
                        continue;
                    }
                }
            }
        }
        // One frame by the plain rule: the clamp, the loop's wrap, the end.
        if (pos > 2.0e9f) pos = 2.0e9f;
        const int i = (int)pos;
        const float frac = pos - (float)i;
        if (Mode == ModuleLoopMode::None && pos >= boundF) {
            ended = true;
            return;
        }
        pass.index[pass.count] = i;
        pass.frac[pass.count] = frac;
        pass.count++;
        pass.highest = std::max(pass.highest, i);
        if (Mode == ModuleLoopMode::Forward && pos >= boundF) pos = (float)((i - ls) % ll + ls) + frac;
        if (Mode == ModuleLoopMode::PingPong && pos >= boundF) pos = (float)(ls + (i - ls) % (2 * ll)) + frac;
        pos += step;
    }
}

// Frames from their sample values a and b and fractions, 4 at a time.
#if defined(__SSE2__)
inline __m128i valuesOf(__m128i a, __m128i b, __m128 fr, __m128 amp)
{
    const __m128 af = _mm_cvtepi32_ps(a);
    const __m128 df = _mm_cvtepi32_ps(_mm_sub_epi32(b, a));
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(af, _mm_mul_ps(df, fr)), amp));
}

// With the int16 truncations of the plain rule.
inline void storeFrames4(int16_t* out, __m128i value, __m128 pan)
{
    const __m128i left = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(value), pan));
    const __m128i left16 = _mm_srai_epi32(_mm_slli_epi32(left, 16), 16);
    const __m128i value16 = _mm_srai_epi32(_mm_slli_epi32(value, 16), 16);
    const __m128i right16 = _mm_srai_epi32(_mm_slli_epi32(_mm_sub_epi32(value16, left16), 16), 16);
    const __m128i l = _mm_packs_epi32(left16, left16);  // in range: no saturation
    const __m128i r = _mm_packs_epi32(right16, right16);
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(l, r));
}

// For an amplitude at most 1 and a pan within 0..1, when every value, its
// left share and the rest lie within int16 and need no truncation.
inline void storeFrames8(int16_t* out, __m128i value0, __m128i value1, __m128 pan)
{
    const __m128i left0 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(value0), pan));
    const __m128i left1 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(value1), pan));
    const __m128i l = _mm_packs_epi32(left0, left1);
    const __m128i r = _mm_packs_epi32(_mm_sub_epi32(value0, left0), _mm_sub_epi32(value1, left1));
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128((__m128i*)(out + 8), _mm_unpackhi_epi16(l, r));
}
#endif

inline void storeFrame(int16_t* out, int a, int b, float frac, float amplitude, float pan)
{
    const int value = (int)(((float)a + (float)(b - a) * frac) * amplitude);
    const int16_t left = (int16_t)(int)((float)value * pan);
    out[0] = left;
    out[1] = (int16_t)((int16_t)value - left);
}

// The frames of one pass.
template <ModuleLoopMode Mode>
void framePass(int16_t* out, Pass& pass, const ModuleSample& s, float amplitude, float pan)
{
    const int16_t* data = s.data.data();
    const int length = s.length;
    const int ls = s.loopStart, ll = s.loopLength;
    const int n = pass.count;
    const int* index = pass.index;
    const float* frac = pass.frac;
    // Below this index a frame reads data[i] and data[i + 1] (no wrap, no end).
    const int plainLimit = Mode == ModuleLoopMode::None ? length : std::min(ls + ll, length);
    const bool plain = pass.highest + 1 < plainLimit;
    alignas(16) int s0[kBlock + 8];
    alignas(16) int s1[kBlock + 8];
    if (plain) {
        for (int f = 0; f < n; f++) {
            s0[f] = data[index[f]];
            s1[f] = data[index[f] + 1];
        }
    } else {
        // Near a loop's end or the sample's: the loop rule picks both indices.
        for (int f = 0; f < n; f++) {
            const int i = index[f];
            int i0, i1;
            if (Mode == ModuleLoopMode::None) {
                i0 = i;  // i == length reads the zeroed padding
                i1 = i + 1 < length ? i + 1 : i;
            } else if (Mode == ModuleLoopMode::Forward) {
                const int end = ls + ll;
                i0 = i >= end ? (i - ls) % ll + ls : i;
                int k = i + 1;
                if (k >= end) k = (k - ls) % ll + ls;
                i1 = k < length ? k : i0;
            } else {
                i0 = pingPongIndex(i, ls, ll);  // ls + ll may be length: the zeroed padding
                const int k = pingPongIndex(i + 1, ls, ll);
                i1 = k < length ? k : i0;
            }
            s0[f] = data[i0];
            s1[f] = data[i1];
        }
    }
    int f = 0;
#if defined(__SSE2__)
    const __m128 amp = _mm_set1_ps(amplitude), pv = _mm_set1_ps(pan);
    if (amplitude <= 1.0f && pan >= 0.0f && pan <= 1.0f) {
        for (; f + 8 <= n; f += 8) {
            const __m128i v0 = valuesOf(_mm_load_si128((const __m128i*)(s0 + f)),
                                        _mm_load_si128((const __m128i*)(s1 + f)), _mm_load_ps(frac + f), amp);
            const __m128i v1 = valuesOf(_mm_load_si128((const __m128i*)(s0 + f + 4)),
                                        _mm_load_si128((const __m128i*)(s1 + f + 4)), _mm_load_ps(frac + f + 4), amp);
            storeFrames8(out + 2 * f, v0, v1, pv);
        }
    }
    for (; f + 4 <= n; f += 4)
        storeFrames4(out + 2 * f,
                     valuesOf(_mm_load_si128((const __m128i*)(s0 + f)), _mm_load_si128((const __m128i*)(s1 + f)),
                              _mm_load_ps(frac + f), amp),
                     pv);
#endif
    for (; f < n; f++) storeFrame(out + 2 * f, s0[f], s1[f], frac[f], amplitude, pan);
}

template <ModuleLoopMode Mode>
bool renderTick(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, int endIndex, float step,
                float amplitude, float pan)
{
    const int64_t ls = s.loopStart, ll = s.loopLength;
    const int64_t bound =
        Mode == ModuleLoopMode::None ? endIndex : (Mode == ModuleLoopMode::Forward ? ls + ll : ls + 2 * ll);
    // Positions are exact integers in a float below 2^24; beyond, and for
    // steps that are not plain positive numbers, frame by frame.
    if (bound >= (1 << 24) || bound < 1 || !(step > 0.0f) || !(step < 1.0e30f))
        return renderPlain<Mode>(out, frames, ch, s, endIndex, step, amplitude, pan);
    const float boundF = (float)bound;
    const bool write = amplitude != 0.0f;  // amplitude 0 makes every value 0
    float pos = ch.position;
    if (!(pos >= 0.0f)) pos = 0.0f;
    Pass pass;
    int done = 0;
    bool ended = false;
    while (done < frames && !ended) {
        positionPass<Mode>(pass, std::min(kBlock, frames - done), pos, step, bound, boundF, s, ended);
        if (write) framePass<Mode>(out + 2 * (size_t)done, pass, s, amplitude, pan);
        done += pass.count;
    }
    if (ended) {
        ch.position = 0.0f;
        ch.period = 0;
        if (write) memset(out + 2 * (size_t)done, 0, sizeof(int16_t) * 2 * (size_t)(frames - done));
        return write;
    }
    ch.position = pos;
    return write;
}

}  // namespace

bool renderModuleChannel(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, ModuleLoopMode mode,
                         int endIndex, float step, float amplitude, float pan)
{
    switch (mode) {
    case ModuleLoopMode::Forward:
        return renderTick<ModuleLoopMode::Forward>(out, frames, ch, s, endIndex, step, amplitude, pan);
    case ModuleLoopMode::PingPong:
        return renderTick<ModuleLoopMode::PingPong>(out, frames, ch, s, endIndex, step, amplitude, pan);
    default: return renderTick<ModuleLoopMode::None>(out, frames, ch, s, endIndex, step, amplitude, pan);
    }
}
