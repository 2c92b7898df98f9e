// Small MOD, S3M and XM images written by the tests themselves.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

struct Sample {
  int length = 0;       // frames
  int loopStart = 0;    // frames
  int loopLength = 0;   // frames, 0 none
  int volume = 64;
  int finetune = 0;     // MOD nibble -8..7, XM -128..127
  int c2spd = 8363;     // S3M
  int relativeNote = 0; // XM
  int panning = 128;    // XM
  bool pingPong = false;  // XM
  bool sixteenBit = false;  // XM
  int cycle = 32;       // frames per cycle of the generated sine
  std::vector<int> data;  // signed values (-128..127, or 16-bit); generated when empty
  std::vector<int> values() const {
    if (!data.empty()) return data;
    std::vector<int> v(length);
    double amp = sixteenBit ? 30000.0 : 120.0;
    for (int i = 0; i < length; i++) v[i] = (int)std::lround(amp * std::sin(2.0 * M_PI * i / cycle));
    return v;
  }
};

// XM instrument extras.
struct Envelope {
  std::vector<std::pair<int, int>> points;
  int sustain = 0, loopStart = 0, loopEnd = 0, type = 0;
};

struct Cell {
  int pattern, row, channel;
  int note;    // MOD: Amiga period (0 none); S3M: note byte (255 none); XM: note byte (0 none)
  int sample;  // 0 none
  int volume;  // -1 none (S3M volume byte, XM volume column)
  int effect;  // MOD/XM effect number, S3M letter number
  int param;
};

struct Module {
  int channels = 4;
  std::vector<int> orders = {0};
  int patterns = 1;
  int rows = 64;  // XM
  int speed = 6, tempo = 125;
  std::vector<Sample> samples;
  std::vector<Cell> cells;
  Envelope volumeEnvelope, panningEnvelope;  // XM, every instrument
  int fadeout = 0;  // XM
  std::vector<int> channelSettings;  // S3M, default 0..7 left/right pairs
  std::string name = "fixture";
};

inline void put8(std::vector<uint8_t>& b, int v) { b.push_back((uint8_t)v); }
inline void put16le(std::vector<uint8_t>& b, int v) {
  put8(b, v & 255);
  put8(b, (v >> 8) & 255);
}
inline void put16be(std::vector<uint8_t>& b, int v) {
  put8(b, (v >> 8) & 255);
  put8(b, v & 255);
}
inline void put32le(std::vector<uint8_t>& b, uint32_t v) {
  put16le(b, (int)(v & 0xFFFF));
  put16le(b, (int)(v >> 16));
}
inline void putText(std::vector<uint8_t>& b, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; i++) put8(b, i < s.size() ? s[i] : 0);
}
inline void pad16(std::vector<uint8_t>& b) {
  while (b.size() % 16) put8(b, 0);
}

inline const Cell* findCell(const Module& m, int p, int r, int c) {
  for (const Cell& x : m.cells)
    if (x.pattern == p && x.row == r && x.channel == c) return &x;
  return nullptr;
}

// MOD with signature sig ("" for a 15-sample module).
inline std::vector<uint8_t> writeMod(const Module& m, const char* sig = "M.K.") {
  std::vector<uint8_t> b;
  const bool noSig = sig[0] == 0;
  putText(b, m.name, 20);
  const int ns = noSig ? 15 : 31;
  for (int i = 0; i < ns; i++) {
    Sample s = i < (int)m.samples.size() ? m.samples[i] : Sample{};
    putText(b, "smp" + std::to_string(i + 1), 22);
    put16be(b, s.length / 2);
    put8(b, s.finetune & 15);
    put8(b, s.volume);
    put16be(b, s.loopStart / 2);
    put16be(b, s.loopLength ? s.loopLength / 2 : 1);
  }
  put8(b, (int)m.orders.size());
  put8(b, 127);
  for (int i = 0; i < 128; i++) put8(b, i < (int)m.orders.size() ? m.orders[i] : 0);
  if (!noSig) b.insert(b.end(), sig, sig + 4);
  for (int p = 0; p < m.patterns; p++)
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < m.channels; c++) {
        const Cell* x = findCell(m, p, r, c);
        int per = x ? x->note : 0, smp = x ? x->sample : 0, eff = x ? x->effect : 0, par = x ? x->param : 0;
        put8(b, (smp & 0xF0) | ((per >> 8) & 15));
        put8(b, per & 255);
        put8(b, ((smp & 15) << 4) | (eff & 15));
        put8(b, par);
      }
  for (int i = 0; i < ns && i < (int)m.samples.size(); i++)
    for (int v : m.samples[i].values()) put8(b, v);
  return b;
}

inline std::vector<uint8_t> writeS3m(const Module& m) {
  std::vector<uint8_t> b;
  putText(b, m.name, 28);
  put8(b, 0x1A);
  put8(b, 16);
  put16le(b, 0);
  std::vector<int> orders = m.orders;
  if (orders.size() % 2) orders.push_back(255);
  put16le(b, (int)orders.size());
  put16le(b, (int)m.samples.size());
  put16le(b, m.patterns);
  put16le(b, 0);       // flags
  put16le(b, 0x1320);  // tracker version
  put16le(b, 2);       // unsigned samples
  b.insert(b.end(), {'S', 'C', 'R', 'M'});
  put8(b, 64);
  put8(b, m.speed);
  put8(b, m.tempo);
  put8(b, 0xB0);
  put8(b, 0);
  put8(b, 0);
  for (int i = 0; i < 10; i++) put8(b, 0);
  for (int c = 0; c < 32; c++) {
    int setting = c < (int)m.channelSettings.size() ? m.channelSettings[c]
                                                    : (c < m.channels ? ((c & 1) ? 8 + c / 2 : c / 2) : 255);
    put8(b, setting);
  }
  for (int o : orders) put8(b, o);
  const size_t insPtrAt = b.size();
  for (size_t i = 0; i < m.samples.size(); i++) put16le(b, 0);
  const size_t patPtrAt = b.size();
  for (int p = 0; p < m.patterns; p++) put16le(b, 0);
  pad16(b);
  std::vector<size_t> headerAt;
  for (size_t i = 0; i < m.samples.size(); i++) {
    const Sample& s = m.samples[i];
    b[insPtrAt + 2 * i] = (uint8_t)((b.size() / 16) & 255);
    b[insPtrAt + 2 * i + 1] = (uint8_t)((b.size() / 16) >> 8);
    headerAt.push_back(b.size());
    put8(b, 1);
    putText(b, "file", 12);
    put8(b, 0);
    put16le(b, 0);  // memseg, patched below
    put32le(b, (uint32_t)s.length);
    put32le(b, (uint32_t)s.loopStart);
    put32le(b, (uint32_t)(s.loopStart + s.loopLength));
    put8(b, s.volume);
    put8(b, 0);
    put8(b, 0);
    put8(b, s.loopLength ? 1 : 0);
    put32le(b, (uint32_t)s.c2spd);
    for (int k = 0; k < 12; k++) put8(b, 0);
    putText(b, "smp" + std::to_string(i + 1), 28);
    b.insert(b.end(), {'S', 'C', 'R', 'S'});
  }
  for (int p = 0; p < m.patterns; p++) {
    pad16(b);
    b[patPtrAt + 2 * p] = (uint8_t)((b.size() / 16) & 255);
    b[patPtrAt + 2 * p + 1] = (uint8_t)((b.size() / 16) >> 8);
    std::vector<uint8_t> packed;
    for (int r = 0; r < 64; r++) {
      for (int c = 0; c < m.channels; c++) {
        const Cell* x = findCell(m, p, r, c);
        if (!x) continue;
        int f = c;
        if (x->note != 255 || x->sample) f |= 0x20;
        if (x->volume >= 0) f |= 0x40;
        if (x->effect) f |= 0x80;
        packed.push_back((uint8_t)f);
        if (f & 0x20) {
          packed.push_back((uint8_t)x->note);
          packed.push_back((uint8_t)x->sample);
        }
        if (f & 0x40) packed.push_back((uint8_t)x->volume);
        if (f & 0x80) {
          packed.push_back((uint8_t)x->effect);
          packed.push_back((uint8_t)x->param);
        }
      }
      packed.push_back(0);
    }
    put16le(b, (int)packed.size() + 2);
    b.insert(b.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < m.samples.size(); i++) {
    pad16(b);
    size_t seg = b.size() / 16;
    b[headerAt[i] + 13] = (uint8_t)(seg >> 16);
    b[headerAt[i] + 14] = (uint8_t)(seg & 255);
    b[headerAt[i] + 15] = (uint8_t)((seg >> 8) & 255);
    for (int v : m.samples[i].values()) put8(b, (v + 128) & 255);
  }
  return b;
}

inline void putEnvelope(std::vector<uint8_t>& b, const Envelope& e) {
  for (int k = 0; k < 12; k++) {
    int x = k < (int)e.points.size() ? e.points[k].first : 0;
    int y = k < (int)e.points.size() ? e.points[k].second : 0;
    put16le(b, x);
    put16le(b, y);
  }
}

// XM with one instrument per fixture sample (instrument i+1 holds sample i
// for every key).
inline std::vector<uint8_t> writeXm(const Module& m) {
  std::vector<uint8_t> b;
  putText(b, "Extended Module: ", 17);
  putText(b, m.name, 20);
  put8(b, 0x1A);
  putText(b, "fixture", 20);
  put16le(b, 0x0104);
  put32le(b, 276);
  put16le(b, (int)m.orders.size());
  put16le(b, 0);
  put16le(b, m.channels);
  put16le(b, m.patterns);
  put16le(b, (int)m.samples.size());
  put16le(b, 0);  // Amiga frequency table
  put16le(b, m.speed);
  put16le(b, m.tempo);
  for (int i = 0; i < 256; i++) put8(b, i < (int)m.orders.size() ? m.orders[i] : 0);
  for (int p = 0; p < m.patterns; p++) {
    std::vector<uint8_t> packed;
    for (int r = 0; r < m.rows; r++)
      for (int c = 0; c < m.channels; c++) {
        const Cell* x = findCell(m, p, r, c);
        if (!x) {
          packed.push_back(0x80);
          continue;
        }
        int mask = 0x80;
        if (x->note) mask |= 1;
        if (x->sample) mask |= 2;
        if (x->volume >= 0) mask |= 4;
        if (x->effect) mask |= 8;
        if (x->param) mask |= 16;
        packed.push_back((uint8_t)mask);
        if (mask & 1) packed.push_back((uint8_t)x->note);
        if (mask & 2) packed.push_back((uint8_t)x->sample);
        if (mask & 4) packed.push_back((uint8_t)x->volume);
        if (mask & 8) packed.push_back((uint8_t)x->effect);
        if (mask & 16) packed.push_back((uint8_t)x->param);
      }
    put32le(b, 9);
    put8(b, 0);
    put16le(b, m.rows);
    put16le(b, (int)packed.size());
    b.insert(b.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < m.samples.size(); i++) {
    const Sample& s = m.samples[i];
    const size_t start = b.size();
    put32le(b, 263);
    putText(b, "ins" + std::to_string(i + 1), 22);
    put8(b, 0);
    put16le(b, 1);
    put32le(b, 40);
    for (int k = 0; k < 96; k++) put8(b, 0);
    putEnvelope(b, m.volumeEnvelope);
    putEnvelope(b, m.panningEnvelope);
    put8(b, (int)m.volumeEnvelope.points.size());
    put8(b, (int)m.panningEnvelope.points.size());
    put8(b, m.volumeEnvelope.sustain);
    put8(b, m.volumeEnvelope.loopStart);
    put8(b, m.volumeEnvelope.loopEnd);
    put8(b, m.panningEnvelope.sustain);
    put8(b, m.panningEnvelope.loopStart);
    put8(b, m.panningEnvelope.loopEnd);
    put8(b, m.volumeEnvelope.type);
    put8(b, m.panningEnvelope.type);
    for (int k = 0; k < 4; k++) put8(b, 0);
    put16le(b, m.fadeout);
    put16le(b, 0);
    while (b.size() < start + 263) put8(b, 0);
    const int bytes = s.sixteenBit ? 2 : 1;
    put32le(b, (uint32_t)(s.length * bytes));
    put32le(b, (uint32_t)(s.loopStart * bytes));
    put32le(b, (uint32_t)(s.loopLength * bytes));
    put8(b, s.volume);
    put8(b, s.finetune & 255);
    put8(b, (s.loopLength ? (s.pingPong ? 2 : 1) : 0) | (s.sixteenBit ? 16 : 0));
    put8(b, s.panning);
    put8(b, s.relativeNote & 255);
    put8(b, 0);
    putText(b, "smp" + std::to_string(i + 1), 22);
    int prev = 0;
    for (int v : s.values()) {
      int d = v - prev;
      prev = v;
      if (s.sixteenBit)
        put16le(b, d & 0xFFFF);
      else
        put8(b, d & 255);
    }
  }
  return b;
}

}  // namespace fixture
