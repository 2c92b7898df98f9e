// Fuzzes the text-parameter formatter: up to 40 records of ints, floats and
// texts from the input, then a format of the input's last bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/text_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t records = data[0] % 41;
    size_t at = 1;
    std::vector<std::string> texts;
    texts.reserve(records);
    clearTextParams();  // the texts of the last run are gone
    for (size_t r = 0; r < records && at + 2 <= size; r++) {
        const uint8_t kind = data[at] % 4, length = data[at + 1];
        at += 2;
        const size_t n = std::min<size_t>(length, size - at);
        int32_t value = 0;
        std::memcpy(&value, data + at, std::min<size_t>(n, 4));
        float real = 0;
        std::memcpy(&real, data + at, std::min<size_t>(n, 4));
        if (kind == 0) addTextParamInt(value);
        else if (kind == 1) addTextParamFloat(real);
        else if (kind == 2)
            texts.emplace_back(reinterpret_cast<const char*>(data + at), n), addTextParamText(texts.back().c_str());
        else addTextParamText(nullptr);
        at += n;
    }
    std::string format(reinterpret_cast<const char*>(data + at), size - at);
    char out[kTextParamOutput];
    formatTextParams(format.c_str(), out);
    return 0;
}
