// Inflate bounds of one package load: the section bound and the load's
// remaining allowance checked against each block's declared raw size before
// the block is read past its size fields.
#include "package/package_inflate.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "package/package_header.h"
#include "package/package_log.h"

namespace {

std::atomic<uint64_t> inflateLimit{kPackageDefaultInflateLimit};
thread_local PackageInflateScope* currentScope = nullptr;

size_t clampedLeft(uint64_t bytesLeft) { return size_t(std::min<uint64_t>(bytesLeft, SIZE_MAX)); }

}  // namespace

struct PackageInflateAccess {
    // What the next block of the section may declare.
    static uint64_t allowance(uint64_t sectionBound)
    {
        PackageInflateScope* scope = currentScope;
        if (!scope) return sectionBound;
        if (scope->refused_) return 0;
        return std::min(sectionBound, scope->left_);
    }
    static void charge(uint64_t raw)
    {
        if (PackageInflateScope* scope = currentScope) {
            scope->left_ -= std::min(raw, scope->left_);
            scope->inflated_ += raw;
        }
    }
    // Records the first block of the load that failed to load.
    static void failed(const BlockReader* block)
    {
        PackageInflateScope* scope = currentScope;
        if (!scope || scope->blockFailed_ || block->refused) return;
        scope->blockFailed_ = true;
        scope->failedBlockRanOut_ = block->ranOut != 0;
    }
    // Records the first refusal of the load and logs it once.
    static void refuse(const char* section, uint32_t declared, uint64_t sectionBound)
    {
        PackageInflateScope* scope = currentScope;
        const char* name = scope ? scope->name_ : "(memory)";
        if (scope && scope->refused_) return;
        if (scope) scope->refused_ = section;
        if (declared > sectionBound)
            packageLog(
                "Package %s: a block of the %s section declares %u bytes, more than the section can use "
                "(%llu); the package is refused\n",
                name, section, declared, static_cast<unsigned long long>(sectionBound));
        else
            packageLog(
                "Package %s: a block of the %s section declares %u bytes, past the %llu bytes one load may "
                "inflate; the package is refused\n",
                name, section, declared, static_cast<unsigned long long>(packageInflateLimit()));
    }
};

void setPackageInflateLimit(uint64_t bytes) { inflateLimit.store(bytes ? bytes : kPackageDefaultInflateLimit); }

uint64_t packageInflateLimit() { return inflateLimit.load(); }

PackageInflateScope::PackageInflateScope(const char* packageName, bool checkOnly)
    : name_(packageName), left_(packageInflateLimit()), checkOnly_(checkOnly), outer_(currentScope)
{
    currentScope = this;
}

PackageInflateScope::~PackageInflateScope() { currentScope = outer_; }

bool packageLoadChecks() { return currentScope && currentScope->checkOnly(); }

bool packageLoadRefused() { return currentScope && currentScope->refusedSection(); }

size_t loadSectionBlock(BlockReader* block, PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                        const char* section)
{
    uint64_t allowed = PackageInflateAccess::allowance(sectionBound);
    uint32_t declared = 0;
    size_t taken = blockReaderLoadBounded(block, blockSourceAdapter<PackageSource>, source, clampedLeft(bytesLeft),
                                          allowed, &declared);
    if (block->refused) PackageInflateAccess::refuse(section, declared, sectionBound);
    else if (block->compressed && block->data) PackageInflateAccess::charge(uint32_t(block->size));
    if (block->failed) PackageInflateAccess::failed(block);
    return taken;
}

CompressedBlock* readSectionRecord(PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                                   const char* section, bool* refused)
{
    uint64_t allowed = PackageInflateAccess::allowance(sectionBound);
    uint32_t declared = 0;
    CompressedBlock* record = compressedBlockReadBounded(blockSourceAdapter<PackageSource>, source,
                                                         clampedLeft(bytesLeft), allowed, refused, &declared);
    if (*refused) PackageInflateAccess::refuse(section, declared, sectionBound);
    else if (record && record->data) PackageInflateAccess::charge(record->rawSize);  // inflated later by a job
    return record;
}

namespace {

// The frame of the next record: read from the source, or (a memory source)
// looked at in place, the same bytes consumed either way. stored is set to
// the record's stored bytes in place when they are there to be read.
BlockFrame nextRecordFrame(PackageSource* source, uint64_t bytesLeft, uint64_t allowed, const uint8_t** stored)
{
    *stored = nullptr;
    const uint8_t* bytes = nullptr;
    size_t left = 0;
    if (!packageSourceInPlace(source, &bytes, &left))
        return blockFrameReadBounded(blockSourceAdapter<PackageSource>, source, clampedLeft(bytesLeft), allowed);
    if (left < kBlockFrameHeader) {
        packageSourceSkip(source, left);  // a header cut short: what there is was read
        return BlockFrame{0, 0, false, false, false};
    }
    BlockFrame frame = blockFrameOf(bytes, clampedLeft(bytesLeft), allowed);
    packageSourceSkip(source, kBlockFrameHeader);
    if (frame.skipStored) packageSourceSkip(source, frame.stored);
    if (frame.readable) *stored = bytes + kBlockFrameHeader;
    return frame;
}

}  // namespace

bool readSectionRecordInto(CompressedBlock* record, PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                           const char* section, bool* refused, RecordStorage allocate)
{
    *record = CompressedBlock{};
    const uint8_t* inPlace = nullptr;
    const BlockFrame frame =
        nextRecordFrame(source, bytesLeft, PackageInflateAccess::allowance(sectionBound), &inPlace);
    *refused = frame.refused;
    if (frame.refused) {
        PackageInflateAccess::refuse(section, frame.raw, sectionBound);
        return false;
    }
    if (!frame.readable) return false;
    if (!allocate) {
        if (inPlace) packageSourceSkip(source, frame.stored);
        else blockSourceSkip(blockSourceAdapter<PackageSource>, source, frame.stored);
        PackageInflateAccess::charge(frame.raw);
        return true;
    }
    uint8_t* buffer = allocate(size_t(frame.stored) + 2 + kBlockInputSlack);
    if (!buffer) return false;
    size_t got;
    if (inPlace) {
        const uint8_t* at = nullptr;
        size_t left = 0;
        packageSourceInPlace(source, &at, &left);
        got = std::min<size_t>(frame.stored, left);
        std::memcpy(buffer + 2, inPlace, got);
        packageSourceSkip(source, got);
    } else {
        got = blockSourceReadFully(blockSourceAdapter<PackageSource>, source, buffer + 2, frame.stored);
    }
    std::memset(buffer + 2 + got, 0, frame.stored - got + kBlockInputSlack);
    buffer[0] = 0x78;  // the zlib header the decode expects before the stored bytes
    buffer[1] = 0xDA;
    record->storedSize = uint32_t(got);  // a truncated record decodes as far as it goes
    record->rawSize = frame.raw;
    record->data = buffer;
    PackageInflateAccess::charge(frame.raw);  // inflated later by a job
    return true;
}

bool chargeSectionInflate(uint64_t rawSize, const char* section)
{
    if (rawSize > PackageInflateAccess::allowance(kSectionUnbounded)) {
        PackageInflateAccess::refuse(section, uint32_t(std::min<uint64_t>(rawSize, UINT32_MAX)), kSectionUnbounded);
        return false;
    }
    PackageInflateAccess::charge(rawSize);
    return true;
}
