// Inflate bounds of one package load. Every compressed block a section reads
// declares its raw size in its framing; a section knows, from the counts it
// read before the block and its fixed tables and record sizes, how many of
// those bytes it can use. A block declaring more is refused before anything
// is inflated, and all blocks of one load together may inflate at most the
// load limit. A refusal ends the load: the reader reports it with one line
// naming the section and the load fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/block_stream.h"

struct PackageSource;

// The bytes all blocks of one load may inflate together (1 GiB by default).
// A setting; 0 restores the default.
constexpr uint64_t kPackageDefaultInflateLimit = uint64_t(1) << 30;
void setPackageInflateLimit(uint64_t bytes);
uint64_t packageInflateLimit();

// No bound from the section itself: the block is held only by the framing's
// limit and the load's inflate limit.
constexpr uint64_t kSectionUnbounded = UINT64_MAX;

// The accounting of one load, installed for its duration on the loading
// thread (loads are serialised by packageLoadLock; a nested load gets its own).
class PackageInflateScope {
public:
    // checkOnly: the load is the check that runs before a real load (see
    // packageLoadChecks).
    explicit PackageInflateScope(const char* packageName, bool checkOnly = false);
    ~PackageInflateScope();
    PackageInflateScope(const PackageInflateScope&) = delete;
    PackageInflateScope& operator=(const PackageInflateScope&) = delete;

    // The section whose block was refused, or null.
    const char* refusedSection() const { return refused_; }
    uint64_t inflated() const { return inflated_; }
    bool checkOnly() const { return checkOnly_; }
    // Whether a block of the load failed to load (refusals aside), and then
    // whether the input ended inside that first one (else its bytes are
    // there and do not decode). The reader goes on past such a block.
    bool blockFailed() const { return blockFailed_; }
    bool failedBlockRanOut() const { return failedBlockRanOut_; }

private:
    friend struct PackageInflateAccess;
    const char* name_;
    uint64_t left_;
    uint64_t inflated_ = 0;
    const char* refused_ = nullptr;
    bool blockFailed_ = false;
    bool failedBlockRanOut_ = false;
    bool checkOnly_;
    PackageInflateScope* outer_;
};

// True while the current load only checks the package: the pass over a copy
// of the package's sections, into a scratch scene, that finds whether a load
// would refuse it before the target scene is touched. It reads and inflates
// every block a real load reads, with the same bounds and charges, and
// leaves out the work that cannot lead to a refusal: decoding the object
// records and images, building plants, the derived mesh data, the device and
// the process-wide settings.
bool packageLoadChecks();

// True once a block of the current load was refused: every later block read
// is refused too, so the load reads nothing more.
bool packageLoadRefused();

// Loads the section's next framed block whose raw size the section bounds by
// sectionBound. Refused (block empty, failed and refused set, one line
// logged for the load) when the declared size passes the bound or what the
// load may still inflate. Outside a load (no scope) only the bound applies.
size_t loadSectionBlock(BlockReader* block, PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                        const char* section);
// The same for a record read whole for a later decode (decode jobs). A
// refused record has null data and sets *refused.
CompressedBlock* readSectionRecord(PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                                   const char* section, bool* refused);
// The same read into *record, with the stored bytes kept in storage from
// allocate (stored size + 2 lead bytes + kBlockInputSlack; null when memory
// runs out: the record then has no data and its bytes stay unread), for
// decode jobs whose records share one store. With allocate null the stored
// bytes are read past and not kept (the check's pass needs only the
// refusals, the charges and which records hold data). True when the record
// holds data (or would, for allocate null).
using RecordStorage = uint8_t* (*)(size_t bytes);
bool readSectionRecordInto(CompressedBlock* record, PackageSource* source, uint64_t bytesLeft, uint64_t sectionBound,
                           const char* section, bool* refused, RecordStorage allocate);

// Charges the raw bytes of a block a section inflates through its own framing
// (the extra block, the lightmaps' typed blocks) to the load, before it is
// inflated. False (refused, one line logged for the load) when the load may
// not inflate that many bytes more; outside a load always true.
bool chargeSectionInflate(uint64_t rawSize, const char* section);
