// Fixture files for the sound tests, made with sox, oggenc and oggdec in a
// temporary folder of the test's own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline std::string audioTempDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/kru_sound_testXXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

inline bool audioToolsPresent()
{
    return std::system(
               "command -v sox >/dev/null 2>&1 && command -v oggenc >/dev/null 2>&1 && "
               "command -v oggdec >/dev/null 2>&1") == 0;
}

inline std::vector<uint8_t> readWholeFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
        bytes.resize(size_t(n));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    }
    std::fclose(f);
    return bytes;
}

// An OGG Vorbis file of `frames` frames of two sines; returns its path or "".
inline std::string makeOggFixture(const std::string& name, int frames, int channels, int rate)
{
    std::string dir = audioTempDir();
    std::string wav = dir + "/" + name + ".wav", ogg = dir + "/" + name + ".ogg";
    std::string cmd = "sox -q -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b 16 " + wav +
                      " synth " + std::to_string(frames) + "s sine 440 sine 660 vol 0.6 && oggenc -Q -o " + ogg + " " +
                      wav;
    return std::system(cmd.c_str()) == 0 ? ogg : std::string();
}

// oggdec's raw little-endian signed output of a file with `bits` bits a sample.
inline std::vector<uint8_t> oggdecRaw(const std::string& ogg, int bits)
{
    std::string raw = ogg + "." + std::to_string(bits) + ".raw";
    std::string cmd = "oggdec -Q -R -b " + std::to_string(bits) + " -e 0 -s 1 -o " + raw + " " + ogg;
    if (std::system(cmd.c_str()) != 0) return {};
    return readWholeFile(raw);
}

// A 4-channel "M.K." MOD image: one looping square-wave sample, `patterns`
// patterns of 64 rows in order 0, 1, ...; channel 0 plays C-2 (period 428)
// on the first row of pattern 0 only, so the song holds one long note.
// speed > 0 sets that many ticks a row (effect F) on the first row.
inline std::vector<uint8_t> makeModFixture(int patterns, int speed = 0)
{
    std::vector<uint8_t> m(1084, 0);
    memcpy(m.data(), "kru test song", 13);
    uint8_t* s1 = m.data() + 20;  // sample 1 header
    memcpy(s1, "square", 6);
    s1[22] = 0;
    s1[23] = 32;  // length 32 words
    s1[24] = 0;   // finetune
    s1[25] = 64;  // volume
    s1[26] = 0;
    s1[27] = 0;  // loop start
    s1[28] = 0;
    s1[29] = 32;                                                   // loop length 32 words
    for (int i = 1; i < 31; i++) m[size_t(20 + 30 * i + 29)] = 1;  // empty samples: loop length 1 word
    m[950] = uint8_t(patterns);
    m[951] = 127;
    for (int i = 0; i < patterns; i++) m[size_t(952 + i)] = uint8_t(i);
    memcpy(m.data() + 1080, "M.K.", 4);
    for (int p = 0; p < patterns; p++) {
        std::vector<uint8_t> pat(64 * 4 * 4, 0);
        uint8_t* c = pat.data();
        if (p == 0) {
            c[0] = 428 >> 8;  // sample 1 (high nibble 0), period 428
            c[1] = 428 & 0xFF;
            c[2] = 0x10;  // sample low nibble 1, no effect
            if (speed > 0) {
                c[6] = 0x0F;  // channel 1: set speed
                c[7] = uint8_t(speed);
            }
        }
        m.insert(m.end(), pat.begin(), pat.end());
    }
    for (int i = 0; i < 64; i++) m.push_back(i < 32 ? 0x60 : 0xA0);  // signed 8-bit square
    return m;
}
