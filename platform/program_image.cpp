// The program's read-only spans, read once from its loaded program headers:
// its non-writable segments, in address order, joined where only a page gap
// parts them.
#include "platform/program_image.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__linux__) || defined(__FreeBSD__)
#include <link.h>
#define KRU_PROGRAM_HEADERS 1
#endif

namespace {

#ifdef KRU_PROGRAM_HEADERS
int readProgramSegments(dl_phdr_info* info, size_t, void* data)
{
    auto* spans = static_cast<ProgramReadOnlySpans*>(data);
    constexpr int kSegments = 16;
    uintptr_t from[kSegments], to[kSegments];
    int n = 0;
    for (int i = 0; i < int(info->dlpi_phnum) && n < kSegments; i++) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_W) || h.p_memsz == 0) continue;
        from[n] = uintptr_t(info->dlpi_addr + h.p_vaddr);
        to[n] = from[n] + uintptr_t(h.p_memsz);
        n++;
    }
    // In address order (the program headers list them so; sorted anyway).
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && from[j] < from[j - 1]; j--) {
            std::swap(from[j], from[j - 1]);
            std::swap(to[j], to[j - 1]);
        }
    constexpr uintptr_t kSmallestPage = 4096;
    for (int i = 0; i < n;) {
        uintptr_t end = to[i];
        int j = i + 1;
        while (j < n && from[j] >= end && from[j] - end < kSmallestPage) end = to[j++];
        if (spans->count < ProgramReadOnlySpans::kLimit) {
            spans->start[spans->count] = from[i];
            spans->size[spans->count] = end - from[i];
            spans->count++;
        }
        i = j;
    }
    return 1;  // the first object is the program: the walk ends there
}
#endif

ProgramReadOnlySpans readProgramReadOnlySpans()
{
    ProgramReadOnlySpans spans;
#ifdef KRU_PROGRAM_HEADERS
    dl_iterate_phdr(readProgramSegments, &spans);
#endif
    return spans;
}

}  // namespace

// Zero (no span) until static initialisation has run this.
ProgramReadOnlySpans programReadOnlySpans = readProgramReadOnlySpans();
