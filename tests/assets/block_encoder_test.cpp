// Block codec encoder: fixed-code streams checked with zlib's raw inflate,
// round trips through the own inflater, and the block rules.
#include "assets/block_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_codec.h"
#include "block_test_data.h"

using namespace blocktest;

namespace {

std::vector<uint8_t> deltaFilter(const std::vector<uint8_t>& in, size_t step) {
  std::vector<uint8_t> out(in);
  for (size_t k = step; k < in.size(); k++) out[k] = uint8_t(in[k] - in[k - step]);
  return out;
}

// zlib's raw inflate over a stream without a final block: returns the bytes
// produced and the number of block ends seen.
std::vector<uint8_t> zlibInflateRaw(const uint8_t* stream, size_t size, size_t rawSize, int* blocks) {
  std::vector<uint8_t> out(rawSize + 64);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  *blocks = 0;
  for (;;) {
    int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK) break;
    if ((z.data_type & 128) && !(z.data_type & 64) && z.total_out > 0) ++*blocks;  // at a block boundary
    if (z.avail_in == 0 || z.total_out >= rawSize) break;
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<uint8_t> decode(const CompressedBlock* block) {
  std::vector<uint8_t> input(block->data, block->data + block->storedSize);
  input.resize(input.size() + 16);
  CompressedBlock typed{block->filter, block->storedSize, block->rawSize, input.data()};
  bool ok = false;
  uint8_t* out = blockCodecDecodeTyped(&typed, &ok);
  EXPECT_TRUE(ok || block->rawSize == 0);
  std::vector<uint8_t> result(out, out + block->rawSize);
  free(out);
  return result;
}

TEST(BlockEncoder, DeltaStreamsDecodeWithZlibRawInflate) {
  for (auto make : {textCorpus, randomCorpus, runsCorpus, imageCorpus})
    for (size_t n : {size_t(1), size_t(9), size_t(1000), size_t(5000), size_t(100000)}) {
      std::vector<uint8_t> data = make(n, uint32_t(n));
      CompressedBlock* block = blockCodecEncodeDelta(data.data(), uint32_t(n));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->filter, 2);
      EXPECT_EQ(block->rawSize, n);
      int blocks = 0;
      std::vector<uint8_t> inflated = zlibInflateRaw(block->data, block->storedSize, n, &blocks);
      EXPECT_EQ(inflated, deltaFilter(data, 1)) << n;
      EXPECT_EQ(decode(block), data) << n;
      free(block->data);
      free(block);
    }
}

TEST(BlockEncoder, RoundTripsThroughOwnInflater) {
  using Encode = CompressedBlock* (*)(const uint8_t*, uint32_t);
  const struct {
    const char* name;
    Encode encode;
    int filter;
  } encoders[] = {{"rgb", blockCodecEncodeRgb, 4}, {"rgba", blockCodecEncodeRgba, 3}, {"delta", blockCodecEncodeDelta, 2}};
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 8, 17, 4096, 65537, 300000};
  for (const auto& e : encoders)
    for (auto make : {textCorpus, randomCorpus, runsCorpus, imageCorpus})
      for (size_t n : sizes) {
        std::vector<uint8_t> data = make(n, uint32_t(n * 3 + 1));
        CompressedBlock* block = e.encode(data.data(), uint32_t(n));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->filter, e.filter);
        ASSERT_EQ(decode(block), data) << e.name << " " << n;
        free(block->data);
        free(block);
      }
}

TEST(BlockEncoder, OneMebibyteRoundTrips) {
  const size_t n = 1 << 20;
  for (auto make : {randomCorpus, runsCorpus}) {
    std::vector<uint8_t> data = make(n, 77);
    CompressedBlock* block = blockCodecEncodeRgba(data.data(), uint32_t(n));
    ASSERT_EQ(decode(block), data);
    free(block->data);
    free(block);
  }
  std::vector<uint8_t> text = textCorpus(n, 77);
  CompressedBlock* block = blockCodecEncodeDelta(text.data(), uint32_t(n));
  ASSERT_EQ(decode(block), text);
  free(block->data);
  free(block);
}

TEST(BlockEncoder, ShortInputIsOneFixedBlockOfLiterals) {
  for (uint32_t n = 1; n <= 8; n++) {
    std::vector<uint8_t> data(n, 'z');  // repeats, yet too short for matches
    CompressedBlock* block = blockCodecEncodeRgb(data.data(), n);
    EXPECT_EQ(block->data[0] & 7, 2) << n;  // final flag 0, type 1
    // 3 header bits, n literals of 8 or 9 bits, the 7-bit end code.
    std::vector<uint8_t> filtered = deltaFilter(data, 3);
    uint32_t bits = 3 + 7;
    for (uint8_t b : filtered) bits += b < 144 ? 8 : 9;
    EXPECT_EQ(block->storedSize, bits / 8 + 1) << n;
    int blocks = 0;
    EXPECT_EQ(zlibInflateRaw(block->data, block->storedSize, n, &blocks), filtered);
    free(block->data);
    free(block);
  }
}

TEST(BlockEncoder, LongRunUsesDistanceOneMatches) {
  std::vector<uint8_t> data(1000, 0x41);
  data[0] = 1;  // after the delta filter: 1, 0x40, then 998 zeros
  CompressedBlock* block = blockCodecEncodeDelta(data.data(), 1000);
  // Literals for positions 0-4, then four matches of at most 257 (the last
  // byte is a literal): a few dozen bits at most.
  EXPECT_LT(block->storedSize, 20u);
  int blocks = 0;
  EXPECT_EQ(zlibInflateRaw(block->data, block->storedSize, 1000, &blocks), deltaFilter(data, 1));
  EXPECT_EQ(decode(block), data);
  free(block->data);
  free(block);
}

TEST(BlockEncoder, LiteralOnlyGroupIsFixedEvenWithDynamicCodes) {
  std::vector<uint8_t> data = randomCorpus(600, 4);  // no repeated trigram in practice
  CompressedBlock* block = blockCodecEncodeRgba(data.data(), 600);
  EXPECT_EQ(block->data[0] & 7, 2);
  EXPECT_EQ(decode(block), data);
  free(block->data);
  free(block);
  std::vector<uint8_t> text = textCorpus(3000, 4);
  block = blockCodecEncodeRgba(text.data(), 3000);
  EXPECT_EQ(block->data[0] & 7, 4);  // matches: dynamic codes, final flag 0
  EXPECT_EQ(decode(block), text);
  free(block->data);
  free(block);
}

TEST(BlockEncoder, TwoThousandFortyEightTuplesMakeTwoBlocks) {
  std::vector<uint8_t> data = randomCorpus(2048, 21);
  std::vector<uint8_t> filtered = deltaFilter(data, 1);
  // Random bytes repeat no trigram within 2 KiB: one literal tuple each.
  CompressedBlock* block = blockCodecEncodeDelta(data.data(), 2048);
  int blocks = 0;
  std::vector<uint8_t> inflated = zlibInflateRaw(block->data, block->storedSize, 2048, &blocks);
  EXPECT_EQ(inflated, filtered);
  EXPECT_EQ(blocks, 2);
  // Both blocks carry the final flag 0: the first 3 bits and the bits right
  // after the first block (3 + 1024 literals + 7) are 0, 1, 0.
  uint32_t bits = 3 + 7;
  for (size_t i = 0; i < 1024; i++) bits += filtered[i] < 144 ? 8 : 9;
  auto bitAt = [&](uint32_t p) { return block->data[p / 8] >> (p % 8) & 1; };
  EXPECT_EQ(bitAt(0), 0);
  EXPECT_EQ(bitAt(bits), 0);
  EXPECT_EQ(bitAt(bits + 1), 1);
  EXPECT_EQ(bitAt(bits + 2), 0);
  EXPECT_EQ(decode(block), data);
  free(block->data);
  free(block);
}

}  // namespace
