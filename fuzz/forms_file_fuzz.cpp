// The forms file reader on arbitrary bytes: every count bounded by the bytes
// left, the image name ended, nothing read past the input.
#include <cstddef>
#include <cstdint>

#include "procgen/forms.h"
#include "procgen/forms_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodeFormsFile(data, size);
    releaseFormSets();
    return 0;
}
