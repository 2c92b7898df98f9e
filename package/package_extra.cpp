// The extra data block.
#include "package/package_extra.h"

#include <cstdlib>

#include "assets/block_codec.h"
#include "base/memory_stream.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "package/package_reader.h"
#include "scene/scene_context.h"

namespace {
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kMaxRawSize = uint64_t(1) << 30;
}  // namespace

void readExtraBlock(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                    bool* sourceEnded)
{
    if (!h.extraBlockPresent) return;
    // The old block is freed and cleared before anything is read, so the returns below leave a
    // null pointer with size 0.
    ScenePackageState& state = scene->package;
    std::free(state.extraData);
    state.extraData = nullptr;
    state.extraDataSize = 0;
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    // Sizes are read signed but held unsigned, so a negative one turns huge and fails the limits:
    // -1 becomes 4294967295, above 1 GiB.
    uint32_t rawSize = uint32_t(in.i32());
    uint32_t storedSize = uint32_t(in.i32());
    if (in.bad() || storedSize > in.remaining()) {
        in.exhaust();
        *sourceEnded = true;
        return;
    }
    // The product is taken in 64 bits so it cannot wrap. Ten stored bytes admit at most 10 * 1032
    // + 64 = 10384 raw bytes.
    bool keep = !(flags & kLoadSkipTextures) && rawSize <= kMaxRawSize &&
                uint64_t(rawSize) <= uint64_t(storedSize) * kMaxInflateRatio + 64;
    // The check charges the block and decodes nothing.
    if (!keep || !chargeSectionInflate(rawSize, "extra data") || packageLoadChecks()) {
        in.skip(storedSize);
        if (in.ended) *sourceEnded = true;
        return;
    }
    CompressedBlock block{};
    block.filter = 2;
    block.storedSize = storedSize;
    block.rawSize = rawSize;
    // The extra byte keeps the request above zero for an empty block, so null can only mean a
    // failed allocation.
    block.data = static_cast<uint8_t*>(std::malloc(size_t(storedSize) + 1));
    if (!block.data) {
        in.skip(storedSize);
        return;
    }
    in.bytes(block.data, storedSize);
    if (!in.bad()) {
        state.extraData = blockCodecDecodeTyped(&block, nullptr);
        state.extraDataSize = state.extraData ? int32_t(rawSize) : 0;
    }
    std::free(block.data);
    if (in.ended) *sourceEnded = true;
}
