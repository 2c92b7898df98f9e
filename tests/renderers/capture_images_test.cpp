// The capture pictures: the view-volume side test, the probe cross and its
// latitude-longitude map (against an independent numpy resampling), the half
// turn, and the nearest and box resamplings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "renderers/capture_images.h"
#include "renderers/frustum_side.h"

namespace {

TEST(FrustumSide, SidesOfAVolumeLookingDownZ)
{
    // Apex at the origin, corners at z = 1 around (0, 0, 1): sides left, top
    // (y up), right and bottom.
    const Vector3 v[5] = {{0, 0, 0}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    struct Case {
        int side;
        Vector3 point;
        bool inside;
    } cases[] = {
        {0, {0, 0, 5}, true},   {1, {0, 0, 5}, true},   {2, {0, 0, 5}, true},  {3, {0, 0, 5}, true},
        {0, {-9, 0, 1}, false}, {1, {0, 9, 1}, false},  {2, {9, 0, 1}, false}, {3, {0, -9, 1}, false},
        {0, {-1, 0, 1}, true},  {1, {0, 1, 1}, true},    // on the plane counts as inside
        {0, {9, 0, 1}, true},   {2, {-9, 0, 1}, true},   // beyond the opposite side only
        {4, {0, 0, 5}, false},  {-1, {0, 0, 5}, false},  // no such side
    };
    for (const Case& c : cases) EXPECT_EQ(isPointInsideFrustumSide(c.side, c.point, v), c.inside) << c.side;
    // Corners on the apex: a zero normal, inside whatever the point.
    const Vector3 flat[5] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {4, 0, 0}, {1, 2, 3}};
    // Only entry 3 differs from the apex (1, 2, 3), so each side has at least one corner on the
    // apex. That edge has zero length, its cross product with the other edge is zero, and the far
    // points on either side must still count as inside.
    for (int side = 0; side < 4; ++side)
        for (Vector3 p : {Vector3{100, 0, 0}, Vector3{-100, 5, -7}})
            EXPECT_TRUE(isPointInsideFrustumSide(side, p, flat));
}

// A cross whose every pixel says where it is: red and green the position in
// its cell, blue the cell number (column + 3 row) x 20.
ImageBuffer codedCross(int b)
{
    std::vector<uint8_t> face(size_t(b) * size_t(b) * 4);
    // EXPECT rather than ASSERT: the function returns a value, and gtest's ASSERT macros can only
    // be used where the function returns void.
    EXPECT_TRUE(makeProbeCross(b));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column) {
            for (int i = 0; i < b; ++i)
                for (int j = 0; j < b; ++j) {
                    uint8_t* p = &face[(size_t(i) * b + j) * 4];
                    // The division by b - 1 makes the codes span 0 to 255 and needs b of at least
                    // 2. With b = 16 the step is 255 / 15 = 17, so column 3 holds 51.
                    p[0] = uint8_t(j * 255 / (b - 1));
                    p[1] = uint8_t(i * 255 / (b - 1));
                    // The last cell, column 2 of row 3, gives (2 + 9) x 20 = 220, so the code fits
                    // in a byte and cellOf can divide it back exactly.
                    p[2] = uint8_t((column + 3 * row) * 20);
                    // Any value but 255 will do: the faces' own alpha must not show up in the
                    // cross or the map.
                    p[3] = 7;
                }
            putProbeCrossFace(face.data(), b, column, row, false, false);
        }
    // The tests do not release this picture themselves. They end with releaseProbeCross, which
    // drops the shared cross behind it.
    return probeCrossImage();
}

// The cross is 3b x 4b pixels: a side whose pixel count passes the image
// limit is refused (and leaves no cross), the count worked out without
// wrapping for sides near 1.5e9 (12 b^2 passes the int64 range there).
TEST(ProbeCross, SidesPastTheImageLimitAreRefused)
{
    // One more on the side gives 12 x 2365^2 = 67,118,700, past 2^26 = 67,108,864, so the pair
    // largest and largest + 1 pins the limit exactly.
    const int largest = 2364;  // 12 x 2364^2 = 67,061,952 pixels, under 2^26
    // The huge sides catch a wrapped count. For b = 2^30 the product 12 x 2^60 wraps in 64 bits to
    // -2^62, which would look well under the limit. For 876706527 it still just fits in an int64
    // and must be refused by its size alone.
    struct Case {
        int b;
        bool made;
    } cases[] = {{1, true},           {largest, true},    {largest + 1, false}, {0, false},
                 {-1, false},         {INT32_MIN, false}, {INT32_MAX, false},   {1500000000, false},
                 {1550000000, false}, {1 << 30, false},   {876706527, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(makeProbeCross(c.b), c.made) << c.b;
        const ImageBuffer& cross = probeCrossImage();
        if (c.made) {
            EXPECT_EQ(cross.width, 3 * c.b);
            EXPECT_EQ(cross.height, 4 * c.b);
        } else {
            // The order of the cases matters: largest + 1 comes straight after a cross that was
            // made, so a null here also shows that a refused call drops the cross before it.
            EXPECT_EQ(cross.pixels, nullptr) << c.b;
        }
    }
    releaseProbeCross();
}

// Undoes the blue code of codedCross: 60 gives 3, which is column 0 of row 1.
int cellOf(const uint8_t* p) { return p[2] / 20; }

TEST(ProbeCross, FacesLandInTheirCellsMirroredAsAsked)
{
    const int b = 4;
    ASSERT_TRUE(makeProbeCross(b));
    std::vector<uint8_t> face(b * b * 4);
    // Red numbers the pixels 0 to 15 in row order, and the alpha of 9 is there to be replaced by
    // 255.
    for (int i = 0; i < b * b; ++i) face[i * 4] = uint8_t(i), face[i * 4 + 3] = 9;
    putProbeCrossFace(face.data(), b, 1, 3, true, true);
    const ImageBuffer& c = probeCrossImage();
    ASSERT_EQ(c.width, 12);
    ASSERT_EQ(c.height, 16);
    for (int i = 0; i < b; ++i)
        for (int j = 0; j < b; ++j) {
            // Cell (1, 3) starts at column b and row 3b, and both mirrorings count back from its
            // far corner. Face pixel (0, 0) is therefore expected at column 7, row 15 of the 12 x
            // 16 cross.
            const uint8_t* p = c.pixels + ((3 * b + b - 1 - i) * c.width + b + b - 1 - j) * 4;
            EXPECT_EQ(p[0], i * b + j);
            EXPECT_EQ(p[3], 255);
        }
    EXPECT_EQ(c.pixels[3], 0);  // an unwritten cell keeps its zeros
    releaseProbeCross();
}

TEST(ProbeCross, FacesOfAnySideLandMirroredAsAsked)
{
    // The odd sides have a middle row and column that mirroring leaves in place, and the set
    // includes sides that are not multiples of four as well as the single-pixel face.
    for (int b : {1, 3, 4, 7, 9})
        for (int mirror = 0; mirror < 4; ++mirror) {
            // Bit 0 of the counter mirrors across and bit 1 mirrors down, so 0 to 3 covers the
            // four combinations.
            const bool across = mirror & 1, down = mirror & 2;
            SCOPED_TRACE(testing::Message() << "b " << b << " across " << across << " down " << down);
            ASSERT_TRUE(makeProbeCross(b));
            std::vector<uint8_t> face(size_t(b) * b * 4);
            // The largest face has 81 pixels, so red stays within 0 to 80 and green within 120 to
            // 200. No code wraps, and no two pixels of a face are alike.
            for (int i = 0; i < b * b; ++i)
                face[size_t(i) * 4] = uint8_t(i), face[size_t(i) * 4 + 1] = uint8_t(200 - i),
                                 face[size_t(i) * 4 + 3] = 9;
            putProbeCrossFace(face.data(), b, 2, 1, across, down);
            const ImageBuffer& c = probeCrossImage();
            // Mismatches are counted and checked once after the loops, so a failure prints one
            // number instead of a line for each pixel.
            int wrong = 0, others = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const uint8_t* p = c.pixels + (size_t(y) * c.width + x) * 4;
                    if (x / b != 2 || y / b != 1) {
                        // Any nonzero byte outside cell (2, 1) counts, which catches a face that
                        // spills over its cell's edge.
                        others += p[0] || p[1] || p[2] || p[3];
                        continue;
                    }
                    // Goes from the cross back to the face. Mirroring is its own inverse, so the
                    // formula that places a pixel also finds it: with b = 4 and across set, x = 8
                    // is the cell's column 0 and reads face column 3.
                    const int j = across ? b - 1 - x % b : x % b, i = down ? b - 1 - y % b : y % b;
                    const uint8_t* s = &face[(size_t(i) * b + j) * 4];
                    wrong += p[0] != s[0] || p[1] != s[1] || p[2] != s[2] || p[3] != 255;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(others, 0);
        }
    releaseProbeCross();
}

TEST(ProbeCross, ACrossMadeAgainIsZeroWhereNoFaceWasWrittenSince)
{
    const int b = 8;
    // Fills the whole cross with nonzero alpha first, so that anything kept by the second
    // makeProbeCross of the same size would be seen.
    codedCross(b);  // every cell written
    ASSERT_TRUE(makeProbeCross(b));
    std::vector<uint8_t> face(size_t(b) * b * 4, 50);
    putProbeCrossFace(face.data(), b, 1, 1, false, false);
    const ImageBuffer& c = probeCrossImage();
    ASSERT_EQ(c.width, 3 * b);
    ASSERT_EQ(c.height, 4 * b);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const uint8_t* p = c.pixels + (size_t(y) * c.width + x) * 4;
            const bool written = x / b == 1 && y / b == 1;
            // The conditional binds more loosely than ||, so each branch is one whole test: the
            // grey face with alpha 255 in cell (1, 1), four zero bytes elsewhere.
            wrong += written ? p[0] != 50 || p[3] != 255 : p[0] || p[1] || p[2] || p[3];
        }
    EXPECT_EQ(wrong, 0);
    // Made again and read before any face: every byte 0, the map black.
    ASSERT_TRUE(makeProbeCross(b));
    ImageBuffer map = latLongFromCross(16);
    ASSERT_NE(map.pixels, nullptr);
    // The cross holds alpha 0 here while the map must hold 255, so the map's alpha cannot come
    // from the pixels it reads.
    for (int i = 0; i < 16 * 16; ++i)
        wrong += map.pixels[i * 4] || map.pixels[i * 4 + 1] || map.pixels[i * 4 + 3] != 255;
    EXPECT_EQ(wrong, 0);
    imageBufferRelease(&map);
    releaseProbeCross();
}

TEST(ProbeCross, TheTurnedRowsAreTheFirstRowsOfTheTurnedMap)
{
    // More rows than the map has are cut to n (100 asked of 64 gives 64), and zero rows succeed
    // with nothing written. A side of 74 gives 12 x 74^2 = 65,712 pixels, only just past the
    // 65,536 that two-byte indexes can reach, while 64 gives 49,152.
    struct Case {
        int b, n, rows, written;  // written: the rows expected in the buffer
    } cases[] = {
        {16, 64, 64, 64},
        {16, 512, 256, 256},
        {21, 97, 40, 40},
        {8, 2, 1, 1},
        {16, 64, 100, 64},
        {16, 64, 0, 0},
        {16, 512, 512, 512},
        {64, 512, 256, 256},
        // a last step of fewer than four pixels; a cross past 65,536 pixels (four-byte indexes)
        {21, 97, 3, 3},
        {80, 130, 65, 65},
        {74, 512, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.b << " n " << c.n << " rows " << c.rows);
        codedCross(c.b);
        const size_t bytes = size_t(c.written) * c.n * 4;
        // Sixteen spare bytes of 77 follow the expected rows, so that a write past the end, such
        // as a whole step of several pixels at the last row, is noticed.
        std::vector<uint8_t> out(bytes + 16, 77);
        ASSERT_TRUE(writeTurnedLatLongRows(c.n, c.rows, out.data()));
        // The full map turned by the slower route is the reference: the direct rows have to match
        // its first rows byte for byte. Only the turned picture is released here.
        ImageBuffer turned = turnImage180(latLongFromCross(c.n), c.n);
        ASSERT_NE(turned.pixels, nullptr);
        EXPECT_EQ(std::memcmp(out.data(), turned.pixels, bytes), 0);
        for (size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 77) << "written past the rows at " << i;
        imageBufferRelease(&turned);
    }
    std::vector<uint8_t> out(64 * 64 * 4, 77);
    EXPECT_FALSE(writeTurnedLatLongRows(1, 1, out.data()));
    EXPECT_FALSE(writeTurnedLatLongRows(64, 64, nullptr));
    EXPECT_FALSE(writeTurnedLatLongRows(64, -1, out.data()));
    releaseProbeCross();
    EXPECT_FALSE(writeTurnedLatLongRows(64, 64, out.data()));
    // The refused calls above were given this buffer, except the one given null, and must not have
    // begun writing to it.
    EXPECT_EQ(out[0], 77);
}

// A face picture of six cells (3 x 2, each cellRows rows of b pixels, rows
// rowBytes apart) with every byte coded by its place, and the offsets of
// the cells' faces as a probe's read-back has them: the top b rows of each.
struct FacePicture {
    std::vector<uint8_t> bytes;
    // Includes any padding pixels at the end of a row, so it can be more than 3 x b x 4.
    size_t rowBytes = 0;
    size_t top[6] = {};
};
FacePicture codedPicture(int b, int cellRows, int padPixels)
{
    FacePicture p;
    p.rowBytes = size_t(3 * b + padPixels) * 4;
    p.bytes.resize(p.rowBytes * size_t(2 * cellRows));
    // The term i * 7 alone repeats every 256 bytes. With b = 64 and no padding a row is 768 bytes,
    // three whole repeats, and every row would be the same. Adding i / 251 shifts the pattern, so
    // a face read from the wrong row shows.
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 7 + i / 251);
    // Skips the first cellRows - b rows of the cell in memory, so the face is its last b rows.
    // With b = 16, cellRows = 20 and 3 padding pixels a row is 204 bytes, and cell 4 starts at (20
    // + 4) x 204 + 64 = 4960.
    for (int k = 0; k < 6; ++k)
        p.top[k] = size_t((k / 3) * cellRows + cellRows - b) * p.rowBytes + size_t((k % 3) * b) * 4;
    return p;
}

// The six cells the map reads, with the faces' mirrorings as a probe puts them.
struct CrossCell {
    int column, row;
    bool mirrorAcross, mirrorDown;
};
// The order here is the order of the faces in FacePicture::top: entry k is the cross cell that
// receives face k. Cell (1, 3) is the one mirrored across; the other five are mirrored down.
constexpr CrossCell kMapCells[6] = {{1, 1, false, true}, {1, 3, true, false}, {2, 1, false, true},
                                    {0, 1, false, true}, {1, 2, false, true}, {1, 0, false, true}};

TEST(ProbeCross, FacesWaitingInTheFacePictureGiveTheCrossAndRowsOfFacesPutDirectly)
{
    struct Case {
        int b, cellRows, pad, n, rows;
        unsigned flip;  // cells whose mirrorings are turned the other way
    } cases[] = {
        {16, 16, 0, 64, 64, 0},    {16, 16, 0, 64, 64, 0x3F},  // the same sizes, other faces: the sources made again
        {16, 20, 3, 64, 40, 0x05}, {64, 64, 0, 512, 256, 0},   {64, 80, 0, 512, 256, 0x12},
        {21, 21, 1, 97, 97, 0x21}, {80, 80, 0, 130, 65, 0x08},  // a cross past 65,536 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.b << " n " << c.n << " flip " << c.flip);
        const FacePicture pic = codedPicture(c.b, c.cellRows, c.pad);
        // Puts face k by either route with the same cell and mirrorings, so that any difference in
        // the results comes from the route. The direct route reports no result, hence the plain
        // true.
        auto put = [&](int k, bool waiting) {
            CrossCell cell = kMapCells[k];
            // Bit k turns both mirrorings of cell k: 0x05 changes cells 0 and 2, and 0x3F changes
            // all six.
            if (c.flip & (1u << k)) cell.mirrorAcross = !cell.mirrorAcross, cell.mirrorDown = !cell.mirrorDown;
            if (waiting)
                return putProbeCrossFaceFromPicture(pic.top[k], pic.rowBytes, c.b, cell.column, cell.row,
                                                    cell.mirrorAcross, cell.mirrorDown);
            putProbeCrossFaceRows(pic.bytes.data() + pic.top[k], pic.rowBytes, c.b, cell.column, cell.row,
                                  cell.mirrorAcross, cell.mirrorDown);
            return true;
        };
        const size_t bytes = size_t(c.rows) * c.n * 4;
        // Put directly.
        ASSERT_TRUE(makeProbeCross(c.b));
        for (int k = 0; k < 6; ++k) put(k, false);
        std::vector<uint8_t> rows(bytes + 16, 77), cross;
        ASSERT_TRUE(writeTurnedLatLongRows(c.n, c.rows, rows.data()));
        const ImageBuffer& direct = probeCrossImage();
        // Copied out, because the cross is made again below and its pixels would no longer hold
        // this result.
        cross.assign(direct.pixels, direct.pixels + size_t(direct.width) * direct.height * 4);
        // Waiting in the picture: the rows twice (the sources kept), then the cross.
        ASSERT_TRUE(makeProbeCross(c.b));
        // The order is fixed: make the cross, ask for the picture, fill it, then register the
        // faces. A waiting face is only an offset into this buffer, and asking for the picture
        // again later would place the faces already waiting.
        uint8_t* into = probeFacePicture(pic.bytes.size());
        ASSERT_NE(into, nullptr);
        std::memcpy(into, pic.bytes.data(), pic.bytes.size());
        for (int k = 0; k < 6; ++k) ASSERT_TRUE(put(k, true));
        // The second pass must give the same rows from what the first one kept. The guard bytes of
        // 77 are compared too, since both buffers start out filled alike.
        for (int twice = 0; twice < 2; ++twice) {
            std::vector<uint8_t> out(bytes + 16, 77);
            ASSERT_TRUE(writeTurnedLatLongRows(c.n, c.rows, out.data()));
            EXPECT_TRUE(out == rows);
        }
        const ImageBuffer& placed = probeCrossImage();
        EXPECT_TRUE(std::vector<uint8_t>(placed.pixels, placed.pixels + size_t(placed.width) * placed.height * 4) ==
                    cross);
        // One face put directly over its waiting one: the rows of that face.
        ASSERT_TRUE(makeProbeCross(c.b));
        into = probeFacePicture(pic.bytes.size());
        std::memcpy(into, pic.bytes.data(), pic.bytes.size());
        for (int k = 0; k < 6; ++k) ASSERT_TRUE(put(k, true));
        std::vector<uint8_t> grey(size_t(c.b) * c.b * 4, 90);
        // The grey face goes in unmirrored over the waiting face in cell (2, 1). The later put has
        // to win, and the waiting one must not be laid over it afterwards.
        putProbeCrossFace(grey.data(), c.b, kMapCells[2].column, kMapCells[2].row, false, false);
        std::vector<uint8_t> mixed(bytes + 16, 77);
        ASSERT_TRUE(writeTurnedLatLongRows(c.n, c.rows, mixed.data()));
        ASSERT_TRUE(makeProbeCross(c.b));
        // Face 2 is left out here, so the expected rows come from a cross in which the replaced
        // face never existed.
        for (int k = 0; k < 6; ++k)
            if (k != 2) put(k, false);
        putProbeCrossFace(grey.data(), c.b, kMapCells[2].column, kMapCells[2].row, false, false);
        std::vector<uint8_t> expected(bytes + 16, 77);
        ASSERT_TRUE(writeTurnedLatLongRows(c.n, c.rows, expected.data()));
        EXPECT_TRUE(mixed == expected);
    }
    releaseProbeCross();
}

TEST(ProbeCross, AWaitingFaceIsPlacedBeforeThePictureChangesAndDroppedWithItsCross)
{
    const int b = 8;
    const FacePicture pic = codedPicture(b, b, 0);
    ASSERT_TRUE(makeProbeCross(b));
    std::memcpy(probeFacePicture(pic.bytes.size()), pic.bytes.data(), pic.bytes.size());
    ASSERT_TRUE(putProbeCrossFaceFromPicture(pic.top[0], pic.rowBytes, b, 1, 1, false, false));
    // The picture handed out again (and overwritten): the face was placed as it was.
    uint8_t* again = probeFacePicture(pic.bytes.size());
    // Overwrites what the waiting face pointed at. Had its pixels not been copied into the cross
    // when the picture was handed out again, the comparison below would find threes.
    std::memset(again, 3, pic.bytes.size());
    const ImageBuffer& c = probeCrossImage();
    int wrong = 0;
    for (int i = 0; i < b; ++i)
        for (int j = 0; j < b; ++j) {
            const uint8_t* s = pic.bytes.data() + pic.top[0] + size_t(i) * pic.rowBytes + size_t(j) * 4;
            const uint8_t* p = c.pixels + (size_t(b + i) * c.width + b + j) * 4;
            wrong += p[0] != s[0] || p[1] != s[1] || p[2] != s[2] || p[3] != 255;
        }
    EXPECT_EQ(wrong, 0);
    // A cross made again drops its waiting faces: every byte 0.
    ASSERT_TRUE(putProbeCrossFaceFromPicture(pic.top[1], pic.rowBytes, b, 1, 1, false, false));
    // The face waiting at this point reads from a picture full of threes, so if it outlived the
    // new cross it would leave nonzero bytes.
    ASSERT_TRUE(makeProbeCross(b));
    const ImageBuffer& empty = probeCrossImage();
    int nonzero = 0;
    for (size_t i = 0; i < size_t(empty.width) * empty.height * 4; ++i) nonzero += empty.pixels[i] != 0;
    EXPECT_EQ(nonzero, 0);
    releaseProbeCross();
}

TEST(ProbeCross, AWaitingFaceOutsideThePictureOrTheCrossIsRefused)
{
    const int b = 8;
    const size_t rowBytes = size_t(3 * b) * 4, size = rowBytes * size_t(2 * b);
    ASSERT_TRUE(makeProbeCross(b));
    ASSERT_NE(probeFacePicture(size), nullptr);
    // With b = 8 a row is 96 bytes and the picture 1536, so this is 1536 - 672 - 32 = 832: the
    // lower right face, whose last byte is the last of the picture.
    const size_t last = size - size_t(b - 1) * rowBytes - size_t(b) * 4;  // the last face that fits
    EXPECT_TRUE(putProbeCrossFaceFromPicture(last, rowBytes, b, 0, 0, false, false));
    // One pixel too far, at the end, a row past the end, and the largest size_t, where adding the
    // face's extent to the offset would wrap round to a small number.
    for (const size_t offset : {last + 4, size, size + rowBytes, size_t(-1)})
        EXPECT_FALSE(putProbeCrossFaceFromPicture(offset, rowBytes, b, 1, 0, false, false)) << offset;
    EXPECT_FALSE(
        putProbeCrossFaceFromPicture(0, size_t(b) * 4 - 4, b, 1, 0, false, false));  // rows shorter than a face row
    EXPECT_FALSE(putProbeCrossFaceFromPicture(0, rowBytes, b, 3, 0, false, false));
    EXPECT_FALSE(putProbeCrossFaceFromPicture(0, rowBytes, b, 0, 4, false, false));
    EXPECT_FALSE(putProbeCrossFaceFromPicture(0, rowBytes, b + 1, 1, 0, false, false));  // another face size
    // Seven rows of this length pass the range of size_t, so the face's extent cannot be worked
    // out by plain multiplication.
    EXPECT_FALSE(putProbeCrossFaceFromPicture(0, size_t(-1) / 2, b, 1, 0, false, false));
    const ImageBuffer& c = probeCrossImage();
    int nonzero = 0;
    // Alpha alone is enough: a placed face gets alpha 255 whatever its colours, and the picture's
    // contents are not set in this test.
    for (int y = 0; y < b; ++y)
        for (int x = b; x < 2 * b; ++x) nonzero += c.pixels[(size_t(y) * c.width + x) * 4 + 3] != 0;
    EXPECT_EQ(nonzero, 0);  // cell (1, 0) was never written
    EXPECT_EQ(probeFacePicture(0), nullptr);
    releaseProbeCross();
    EXPECT_FALSE(putProbeCrossFaceFromPicture(0, rowBytes, b, 0, 0, false, false));  // no cross
}

TEST(ProbeCross, NoCrossOrTooSmallAMapIsRefused)
{
    releaseProbeCross();
    EXPECT_EQ(latLongFromCross(64).pixels, nullptr);
    codedCross(8);
    EXPECT_EQ(latLongFromCross(1).pixels, nullptr);
    EXPECT_EQ(latLongFromCross(0).pixels, nullptr);
    ImageBuffer two = latLongFromCross(2);
    EXPECT_NE(two.pixels, nullptr);
    imageBufferRelease(&two);
    releaseProbeCross();
}

TEST(ProbeCross, TheMapsTopRowReadsCellZeroOneAndItsEdgeColumnsAgree)
{
    const int b = 16, n = 64;
    codedCross(b);
    ImageBuffer map = latLongFromCross(n);
    ASSERT_NE(map.pixels, nullptr);
    int top = 0;
    for (int k = 0; k < n; ++k) top += cellOf(map.pixels + k * 4) == 3;  // cell (0, 1)
    // The top row is nearly all one cell; up to two of its 64 pixels may fall in a neighbouring
    // cell.
    EXPECT_GE(top, n - 2);
    for (int j = 0; j < n; ++j) {
        const uint8_t* first = map.pixels + (j * n) * 4;
        const uint8_t* last = map.pixels + (j * n + n - 1) * 4;
        // The first and last columns have to read the same place in the cross, so that the map
        // joins without a seam when it wraps round.
        EXPECT_EQ(cellOf(first), cellOf(last)) << j;
        EXPECT_EQ(first[0], last[0]) << j;
        EXPECT_EQ(first[1], last[1]) << j;
        EXPECT_EQ(first[3], 255);
    }
    imageBufferRelease(&map);
    releaseProbeCross();
}

bool writeFile(const std::string& path, const uint8_t* data, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    // If the file could not be opened the stream is already in a failed state, the write does
    // nothing and the function returns false.
    f.write(reinterpret_cast<const char*>(data), std::streamsize(n));
    return bool(f);
}

// The Python with numpy: the build's interpreter, else the system one.
std::string numpyPython(bool* anyPython)
{
    *anyPython = false;
    for (const char* p : {KRU_PYTHON, "/usr/bin/python3"}) {
        const std::string q = std::string("'") + p + "'";
        // A nonzero status means that this interpreter is absent or does not run, so the next one
        // is tried without setting anyPython.
        if (std::system((q + " -c 'import sys' >/dev/null 2>&1").c_str()) != 0) continue;
        *anyPython = true;
        if (std::system((q + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0) return q;
    }
    // Empty has two meanings, told apart by anyPython: false means no Python ran, and the caller
    // skips the test; true means Python ran without numpy, and the caller fails it.
    return {};
}

TEST(ProbeCross, TheLatLongMapEqualsTheNumpyReference)
{
    bool anyPython = false;
    const std::string python = numpyPython(&anyPython);
    if (!anyPython) GTEST_SKIP() << "no python3";
    ASSERT_FALSE(python.empty()) << "python3 has no numpy (python3-numpy in scripts/deps.txt)";
    const std::string dir = testing::TempDir();
    for (int b : {16, 64, 21, 80})  // 80: a cross past 65,536 pixels
        for (int n : {2, 64, 97, 512}) {
            const ImageBuffer& cross = codedCross(b);
            // Names of this process's own: other runs of the suite share the temporary folder.
            const std::string tag = std::to_string(getpid());
            const std::string in = dir + "/cross_" + tag + ".rgba", out = dir + "/map_" + tag + ".rgba";
            ASSERT_TRUE(writeFile(in, cross.pixels, size_t(cross.width) * cross.height * 4));
            const std::string command = python + " '" KRU_SOURCE_DIR "/tests/renderers/lat_long_reference.py' '" + in +
                                        "' " + std::to_string(cross.width) + " " + std::to_string(cross.height) + " " +
                                        std::to_string(n) + " '" + out + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::ifstream f(out, std::ios::binary);
            // The extra parentheses round the first iterator keep this from being parsed as the
            // declaration of a function.
            std::vector<uint8_t> reference((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            ImageBuffer map = latLongFromCross(n);
            ASSERT_NE(map.pixels, nullptr);
            // Has to come before the loop, which indexes the map by the reference's size and would
            // read past its n x n x 4 bytes if the script wrote more.
            ASSERT_EQ(reference.size(), size_t(n) * n * 4);
            int differ = 0;
            for (size_t i = 0; i < reference.size(); ++i) differ += reference[i] != map.pixels[i];
            EXPECT_EQ(differ, 0) << "b " << b << " n " << n;
            imageBufferRelease(&map);
            std::remove(in.c_str());
            std::remove(out.c_str());
        }
    releaseProbeCross();
}

TEST(CaptureImages, TheHalfTurnMovesEveryPixelToTheOppositeCorner)
{
    const int n = 5;
    ImageBuffer image;
    image.pixels = static_cast<unsigned char*>(std::malloc(n * n * 4));
    image.width = image.height = n;
    // Only red and alpha are set, as malloc leaves the rest undefined and the checks below read
    // just these two. The alpha of 3 must come out as 255.
    for (int i = 0; i < n * n; ++i) image.pixels[i * 4] = uint8_t(i), image.pixels[i * 4 + 3] = 3;
    ImageBuffer turned = turnImage180(image, n);
    ASSERT_NE(turned.pixels, nullptr);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // Pixel (0, 1), with value 1, is expected at row 4, column 3. The side is odd, so the
            // centre pixel, 12, stays where it is.
            const uint8_t* p = turned.pixels + ((n - 1 - r) * n + (n - 1 - c)) * 4;
            EXPECT_EQ(p[0], r * n + c);
            EXPECT_EQ(p[3], 255);
        }
    imageBufferRelease(&turned);
}

TEST(CaptureImages, NearestEnlargementRepeatsBlocksAndTheSameSizeCopies)
{
    const uint8_t src[2 * 2 * 4] = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255};
    uint8_t* same = resampleImageNearest(src, 2, 2, 2, 2);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(same, same + 16), std::vector<uint8_t>(src, src + 16));
    std::free(same);
    uint8_t* big = resampleImageNearest(src, 2, 2, 4, 6);
    ASSERT_NE(big, nullptr);
    // Columns are doubled and rows tripled, so the two factors cannot be swapped unnoticed. At x =
    // 3, y = 4 the source pixel is (1, 1) and the value 1 + 1 + 2 = 4.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big[(y * 4 + x) * 4], 1 + (x / 2) + 2 * (y / 3));
    std::free(big);
    EXPECT_EQ(resampleImageNearest(src, 2, 2, 0, 4), nullptr);
}

TEST(CaptureImages, BoxHalvingAveragesPairsWithTheEdgeRepeated)
{
    const int w = 512, h = 512;
    ImageBuffer image;
    image.pixels = static_cast<unsigned char*>(std::malloc(size_t(w) * h * 4));
    image.width = w;
    image.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.pixels + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x & 0xff);  // columns
            p[1] = uint8_t(y & 0xff);  // rows
            p[2] = uint8_t((x >> 8) * 100);
            p[3] = 255;
        }
    ASSERT_TRUE(resampleImageBox(&image, 256, 256));
    ASSERT_EQ(image.width, 256);
    for (int i = 0; i < 255; ++i) {
        // 511 / 255 is just over 2, so xi is 2i for each i in this loop. The pair 2i and 2i + 1
        // starts on an even column and never straddles the step from 255 back to 0 in the column
        // codes.
        const int xi = i * 511 / 255;
        const uint8_t* p = image.pixels + size_t(i) * 4;
        const int a = xi & 0xff, b = (xi + 1) & 0xff;
        // Four samples, two from each column, as red is the same in both rows. For i = 3 that is
        // (6 + 6 + 7 + 7) >> 2 = 6, the half being cut off.
        EXPECT_EQ(p[0], (a + a + b + b) >> 2) << i;
    }
    // The last column averages source column 511 with itself.
    EXPECT_EQ(image.pixels[255 * 4 + 0], 511 & 0xff);
    // The same edge rule for rows: green of the last output row comes from source row 511 paired
    // with itself.
    EXPECT_EQ(image.pixels[(255 * 256) * 4 + 1], 511 & 0xff);
    // Columns 2i and 2i + 1 for the first half.
    for (int i : {0, 1, 63, 127}) EXPECT_EQ(image.pixels[i * 4], ((2 * i) * 2 + (2 * i + 1) * 2) >> 2) << i;
    // A width or height of 1 takes source column or row 0.
    ASSERT_TRUE(resampleImageBox(&image, 1, 1));
    EXPECT_EQ(image.pixels[0], (0 + 2 + 0 + 2) >> 2);  // output columns 0 and 1 held 0 and 2
    EXPECT_FALSE(resampleImageBox(&image, 0, 3));
    // The refused call must leave the picture as it was, with its width still 1.
    EXPECT_EQ(image.width, 1);
    imageBufferRelease(&image);
}

TEST(CaptureImages, AScriptBufferSmallerThanThePictureIsRefused)
{
    const uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> small(15, 0), fits(16, 0);
    // One byte short is enough to refuse, and the buffer must stay untouched rather than receive
    // the part that fits.
    EXPECT_FALSE(copyIntoScriptBuffer(small.data(), small.size(), px, sizeof px));
    EXPECT_EQ(small, std::vector<uint8_t>(15, 0));
    EXPECT_TRUE(copyIntoScriptBuffer(fits.data(), fits.size(), px, sizeof px));
    EXPECT_EQ(fits[15], 16);
}

}  // namespace
