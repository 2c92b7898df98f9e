// The test-side writer of model chunk streams: tags, little-endian ints and
// floats, NUL-terminated texts. Each test's own chunk kinds derive from it
// (Self is the deriving writer, so the calls chain through its own kinds).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

template <class Self>
struct ModelChunkWriter {
    std::vector<uint8_t> bytes;
    Self& tag(const char* t)
    {
        for (int k = 0; k < 4; k++) bytes.push_back(uint8_t(t[k]));
        return self();
    }
    Self& i(int32_t v) { return raw(&v); }
    Self& f(float v) { return raw(&v); }
    Self& text(const char* s)
    {
        bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
        return self();
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    Self& raw(const void* v)
    {
        uint8_t b[4];
        std::memcpy(b, v, 4);
        bytes.insert(bytes.end(), b, b + 4);
        return self();
    }
};
