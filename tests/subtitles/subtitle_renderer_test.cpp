// Glyph tables, glyph-set choice, rectangle geometry, palette and text drawing
// of the AVI bitmap subtitles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "GlyphTables.h"
#include "SubtitleRenderer.h"

namespace telvan::application::medra {
namespace {

// The date drawn in the width tests; each SetCase's dateWidth is the width RenderText returns for
// these 19 characters with that glyph set.
constexpr const char* kDate = "2016-01-02 03:04:05";

// Pixel of a character's cell.
std::uint8_t CellPixel(const GlyphSet& set, int code, int row, int column) {
    // The table holds ten cells per row of cells, stride bytes per pixel row: character offset n
    // sits in cell row n / 10 and cell column n % 10. For n = 23 the pixel is at 2 * cellHeight *
    // stride + row * stride + 3 * cellWidth + column. No bounds are checked, so code, row and
    // column must lie inside the table and the cell.
    const int n = code - GLYPH_TABLE_FIRST_CHAR;
    return set.table[static_cast<std::size_t>(n / 10) * set.cellHeight * set.stride +
                     static_cast<std::size_t>(row) * set.stride + static_cast<std::size_t>(n % 10) * set.cellWidth +
                     static_cast<std::size_t>(column)];
}

// A row-major bitmap of palette indexes, width bytes per row, prefilled with 0xee so that pixels
// the renderer never wrote stand out from written zeros.
struct Bitmap {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;
    Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xee) {}
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Only index 0 counts as empty; a leftover 0xee makes the column count as inked.
    bool ColumnEmpty(int x) const {
        for (int y = 0; y < height; ++y)
            if (at(x, y) != 0) return false;
        return true;
    }
    // One past the last column holding ink.
    int InkedWidth() const {
        // Scans from the right edge; a bitmap with no ink anywhere gives 0.
        for (int x = width; x > 0; --x)
            if (!ColumnEmpty(x - 1)) return x;
        return 0;
    }
};

// The three sets and their widths.
struct SetCase {
    int videoWidth;
    int cellWidth;
    int cellHeight;
    int dateWidth;  // kDate drawn
};
// One picture width inside each set's range; the widths where one set gives way to the next (500,
// 501, 1000, 1001) are checked in kGeometry.
constexpr SetCase kSetCases[] = {
    {352, 14, 15, 157},
    {704, 23, 25, 233},
    {1920, 46, 52, 401},
};

class GlyphSetTest : public ::testing::TestWithParam<SetCase> {};

// The stride spans exactly ten cells, as CellPixel assumes, and the space advance is half a cell
// rounded down, e.g. 23 / 2 = 11 for the middle set.
TEST_P(GlyphSetTest, SelectsCellsAndStride) {
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    EXPECT_EQ(set.cellWidth, GetParam().cellWidth);
    EXPECT_EQ(set.cellHeight, GetParam().cellHeight);
    EXPECT_EQ(set.stride, 10 * GetParam().cellWidth);
    EXPECT_EQ(set.SpaceAdvance(), GetParam().cellWidth / 2);
    ASSERT_NE(set.table, nullptr);
}

// Codes 32 to 131 are a hundred cells, ten rows of ten. Every pixel must be a palette index 0 to
// 3, with 3 the white body; codes 33 to 126 must have some body, while 32 and 127 to 131 must hold
// no ink at all.
TEST_P(GlyphSetTest, TableHoldsOnlyPaletteIndexesAndGlyphsOfPrintableCharacters) {
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    for (int code = 32; code <= 131; ++code) {
        int ink = 0, body = 0;
        for (int row = 0; row < set.cellHeight; ++row)
            for (int column = 0; column < set.cellWidth; ++column) {
                const std::uint8_t v = CellPixel(set, code, row, column);
                ASSERT_LE(v, 3) << "character " << code;
                ink += v != 0;
                body += v == 3;
            }
        if (code >= 33 && code <= 126)
            EXPECT_GT(body, 0) << "character " << code << " has no body";
        else
            EXPECT_EQ(ink, 0) << "cell " << code << " must stay empty";
    }
}

// White body inside a one-pixel black outline: no body pixel touches an empty
// or shadow pixel, and every outline pixel touches the body.
TEST_P(GlyphSetTest, BodyIsOutlinedByOnePixel) {
    // Only outline (2) and body (3) pixels are checked. The 3 by 3 neighbourhood includes the
    // pixel itself, and neighbours outside the cell count as empty, so a body pixel on the cell's
    // edge fails.
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    for (int code = 33; code <= 126; ++code)
        for (int row = 0; row < set.cellHeight; ++row)
            for (int column = 0; column < set.cellWidth; ++column) {
                const std::uint8_t v = CellPixel(set, code, row, column);
                if (v < 2) continue;
                bool touchesBody = false, touchesBackground = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int r = row + dy, c = column + dx;
                        const std::uint8_t n =
                            r < 0 || c < 0 || r >= set.cellHeight || c >= set.cellWidth ? 0 : CellPixel(set, code, r, c);
                        touchesBody |= n == 3;
                        touchesBackground |= n < 2;
                    }
                if (v == 3)
                    ASSERT_FALSE(touchesBackground) << "character " << code << " row " << row << " column " << column;
                else
                    ASSERT_TRUE(touchesBody) << "character " << code << " row " << row << " column " << column;
            }
}

// The returned width must equal the inked width, so the last glyph is trimmed to its last inked
// column and no trailing advance is counted.
TEST_P(GlyphSetTest, DateMeasuresItsWidth) {
    const SubtitleRectangle r = ComputeSubtitleRectangle(GetParam().videoWidth, 480);
    Bitmap bitmap(r.width, r.height);
    const int width = RenderText(kDate, GetParam().videoWidth, bitmap.pixels.data(), bitmap.width, bitmap.height);
    EXPECT_EQ(width, GetParam().dateWidth);
    EXPECT_EQ(bitmap.InkedWidth(), GetParam().dateWidth);
    EXPECT_FALSE(bitmap.ColumnEmpty(0)) << "the text starts at the left edge";
}

// Any date fits: at most 18 glyph cells and a space.
TEST_P(GlyphSetTest, EveryDigitCombinationFitsTheRectangle) {
    // Setting every digit to the same one gives each digit's widest run; kDate has 18 non-space
    // characters and one space, hence the bound, and the ink must leave at least the rectangle's
    // last column free.
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    const SubtitleRectangle r = ComputeSubtitleRectangle(GetParam().videoWidth, 480);
    for (char d = '0'; d <= '9'; ++d) {
        std::string text = kDate;
        for (char& c : text)
            if (c >= '0' && c <= '9') c = d;
        Bitmap bitmap(r.width, r.height);
        const int width = RenderText(text, GetParam().videoWidth, bitmap.pixels.data(), bitmap.width, bitmap.height);
        EXPECT_LE(width, 18 * set.cellWidth + set.SpaceAdvance()) << text;
        EXPECT_LT(bitmap.InkedWidth(), r.width) << text;
    }
}

// Glyphs are trimmed to their inked columns and packed; a space is half a cell.
TEST_P(GlyphSetTest, GlyphsAreTrimmedPackedAndSpaced) {
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    // left starts past the cell and right before it, so the first inked column narrows both; '0'
    // needs ink or zeroWidth comes out wrong.
    int left = set.cellWidth, right = -1;
    for (int column = 0; column < set.cellWidth; ++column)
        for (int row = 0; row < set.cellHeight; ++row)
            if (CellPixel(set, '0', row, column) != 0) {
                left = std::min(left, column);
                right = std::max(right, column);
            }
    const int zeroWidth = right - left + 1;
    const int space = set.SpaceAdvance();
    // Twenty cells wide, so "00 0" is never cut. Glyphs are expected at x = 0, zeroWidth and 2 *
    // zeroWidth + space, with no gap between the two adjacent zeros, each a copy of the trimmed
    // cell columns from left onward.
    Bitmap bitmap(20 * set.cellWidth, set.cellHeight);
    ASSERT_EQ(RenderText("00 0", GetParam().videoWidth, bitmap.pixels.data(), bitmap.width, bitmap.height),
              3 * zeroWidth + space);
    for (int x : {0, zeroWidth, 2 * zeroWidth + space})
        for (int column = 0; column < zeroWidth; ++column)
            for (int row = 0; row < set.cellHeight; ++row)
                ASSERT_EQ(bitmap.at(x + column, row), CellPixel(set, '0', row, left + column))
                    << "glyph at " << x << " column " << column << " row " << row;
    for (int column = 2 * zeroWidth; column < 2 * zeroWidth + space; ++column)
        EXPECT_TRUE(bitmap.ColumnEmpty(column)) << column;
    for (int column = 3 * zeroWidth + space; column < bitmap.width; ++column)
        ASSERT_TRUE(bitmap.ColumnEmpty(column)) << column;
}

// Characters without a glyph move on like a space; nothing is written past the
// bitmap (exact-size buffers, so the sanitizers see any overrun).
TEST_P(GlyphSetTest, UnknownCharactersAdvanceAndLongTextIsCut) {
    const GlyphSet set = SelectGlyphSet(GetParam().videoWidth);
    const SubtitleRectangle r = ComputeSubtitleRectangle(GetParam().videoWidth, 480);
    Bitmap a(r.width, r.height), b(r.width, r.height);
    // The width and pixels of "1 2" are the reference each odd character in the middle must
    // reproduce.
    const int spaced = RenderText("1 2", GetParam().videoWidth, a.pixels.data(), a.width, a.height);
    // A control byte, DEL, a byte above 127 and a tab; b is reused, relying on RenderText clearing
    // the bitmap on each call.
    for (const char* odd : {"1\x01" "2", "1\x7f" "2", "1\xc3" "2", "1\t2"}) {
        EXPECT_EQ(RenderText(odd, GetParam().videoWidth, b.pixels.data(), b.width, b.height), spaced);
        EXPECT_EQ(a.pixels, b.pixels);
    }
    Bitmap cut(r.width, r.height);
    // Forty W glyphs overrun any rectangle: the returned width is clamped to the bitmap width and
    // drawing reaches its last column.
    EXPECT_EQ(RenderText(std::string(40, 'W'), GetParam().videoWidth, cut.pixels.data(), cut.width, cut.height), r.width);
    EXPECT_FALSE(cut.ColumnEmpty(r.width - 1));
    // A bitmap lower than a cell: rows below it are clipped, and the top rows must still get ink.
    Bitmap shortRows(r.width, set.cellHeight / 2);
    RenderText(kDate, GetParam().videoWidth, shortRows.pixels.data(), shortRows.width, shortRows.height);
    EXPECT_GT(shortRows.InkedWidth(), 0);
}

TEST_P(GlyphSetTest, ClearsTheBitmapFirst) {
    const SubtitleRectangle r = ComputeSubtitleRectangle(GetParam().videoWidth, 480);
    Bitmap bitmap(r.width, r.height);  // filled with 0xee
    // Even empty text clears the whole bitmap to index 0.
    RenderText("", GetParam().videoWidth, bitmap.pixels.data(), bitmap.width, bitmap.height);
    EXPECT_TRUE(std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](std::uint8_t v) { return v == 0; }));
    RenderText(kDate, GetParam().videoWidth, bitmap.pixels.data(), bitmap.width, bitmap.height);
    EXPECT_TRUE(std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](std::uint8_t v) { return v <= 3; }));
}

// Names each case by its cell size, e.g. 14x15.
INSTANTIATE_TEST_SUITE_P(Sets, GlyphSetTest, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::to_string(info.param.cellWidth) + "x" +
                                                       std::to_string(info.param.cellHeight); });

// The small set's zero, rows 3 to 12 and columns 3 to 11 of its cell.
TEST(SmallGlyphSet, ZeroIsDrawnAsSpecified) {
    // Palette indexes as digits, one string per row and one character per column; subtracting '0'
    // gives the index.
    constexpr std::array<const char*, 10> kZero = {
        "122222000", "223332000", "233232000", "233232110", "233232111",
        "223332111", "122222111", "000111111", "000111111", "000011110",
    };
    const GlyphSet set = SelectGlyphSet(352);
    for (int row = 0; row < set.cellHeight; ++row)
        for (int column = 0; column < set.cellWidth; ++column) {
            const bool inside = row >= 3 && row <= 12 && column >= 3 && column <= 11;
            const int expected = inside ? kZero[row - 3][column - 3] - '0' : 0;
            EXPECT_EQ(CellPixel(set, '0', row, column), expected) << "row " << row << " column " << column;
        }
}

TEST(SmallGlyphSet, DigitsLieInRowsThreeToTwelveAndColumnsThreeToEleven) {
    const GlyphSet set = SelectGlyphSet(352);
    for (int code = '0'; code <= '9'; ++code)
        for (int row = 0; row < set.cellHeight; ++row)
            for (int column = 0; column < set.cellWidth; ++column)
                if (row < 3 || row > 12 || column < 3 || column > 11) {
                    EXPECT_EQ(CellPixel(set, code, row, column), 0)
                        << static_cast<char>(code) << " row " << row << " column " << column;
                }
}

// Picture size -> glyph cells and rectangle.
struct GeometryCase {
    int width;
    int height;
    int cellWidth;
    int cellHeight;
    SubtitleRectangle expected;
};
// The expected values follow one pattern: width is 20 cells (280, 460, 920), height one cell, x
// centres it, e.g. (704 - 460) / 2 = 122 and (501 - 460) / 2 = 20 rounded down, and y is height -
// cellHeight - 10, e.g. 480 - 25 - 10 = 445.
constexpr GeometryCase kGeometry[] = {
    {704, 480, 23, 25, {122, 445, 460, 25}},
    {1920, 1080, 46, 52, {500, 1018, 920, 52}},
    {352, 240, 14, 15, {36, 215, 280, 15}},
    {200, 240, 14, 15, {100, 215, 280, 15}},    // narrower than the rectangle: half the width
    {352, 24, 14, 15, {36, 4, 280, 15}},        // lower than a cell plus 10 rows: height - 20
    {352, 25, 14, 15, {36, 0, 280, 15}},        // exactly a cell plus 10 rows
    {352, 12, 14, 15, {36, 0, 280, 15}},        // under 20 rows: kept on the picture
    {500, 480, 14, 15, {110, 455, 280, 15}},    // 500 belongs to the small set
    {501, 480, 23, 25, {20, 445, 460, 25}},
    {1000, 720, 23, 25, {270, 685, 460, 25}},   // 1000 belongs to the middle set
    {1001, 720, 46, 52, {40, 658, 920, 52}},
    {0, 0, 14, 15, {0, 0, 280, 15}},            // unknown size
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// The glyph set depends on the picture width alone; the rectangle on both width and height.
TEST_P(GeometryTest, RectangleForPicture) {
    const GeometryCase& c = GetParam();
    const GlyphSet set = SelectGlyphSet(c.width);
    EXPECT_EQ(set.cellWidth, c.cellWidth);
    EXPECT_EQ(set.cellHeight, c.cellHeight);
    const SubtitleRectangle r = ComputeSubtitleRectangle(c.width, c.height);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(Pictures, GeometryTest, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" +
                                                       std::to_string(info.param.height); });

TEST(SubtitlePalette, FourColoursThenTransparent) {
    // Prefilled with 0xdeadbeef so entries the call skips would show. Entries are ARGB with alpha
    // in the top byte: index 0 fully transparent, then opaque grey, black and white.
    std::vector<std::uint32_t> palette(SUBTITLE_PALETTE_ENTRIES, 0xdeadbeef);
    FillSubtitlePalette(palette.data());
    EXPECT_EQ(palette[0], 0x00000000u);
    EXPECT_EQ(palette[1], 0xff4d4d4du);
    EXPECT_EQ(palette[2], 0xff000000u);
    EXPECT_EQ(palette[3], 0xffffffffu);
    EXPECT_TRUE(std::all_of(palette.begin() + 4, palette.end(), [](std::uint32_t v) { return v == 0; }));
}

}  // namespace
}  // namespace telvan::application::medra
