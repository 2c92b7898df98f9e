// Fixture files for the sound tests, made with sox, oggenc and oggdec in a
// temporary folder of the test's own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline std::string audioTempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kru_sound_testXXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

inline bool audioToolsPresent() {
  return std::system("command -v sox >/dev/null 2>&1 && command -v oggenc >/dev/null 2>&1 && "
                     "command -v oggdec >/dev/null 2>&1") == 0;
}

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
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
inline std::string makeOggFixture(const std::string& name, int frames, int channels, int rate) {
  std::string dir = audioTempDir();
  std::string wav = dir + "/" + name + ".wav", ogg = dir + "/" + name + ".ogg";
  std::string cmd = "sox -q -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                    " -n -b 16 " + wav + " synth " + std::to_string(frames) +
                    "s sine 440 sine 660 vol 0.6 && oggenc -Q -o " + ogg + " " + wav;
  return std::system(cmd.c_str()) == 0 ? ogg : std::string();
}

// oggdec's raw little-endian signed output of a file with `bits` bits a sample.
inline std::vector<uint8_t> oggdecRaw(const std::string& ogg, int bits) {
  std::string raw = ogg + "." + std::to_string(bits) + ".raw";
  std::string cmd = "oggdec -Q -R -b " + std::to_string(bits) + " -e 0 -s 1 -o " + raw + " " + ogg;
  if (std::system(cmd.c_str()) != 0) return {};
  return readWholeFile(raw);
}
