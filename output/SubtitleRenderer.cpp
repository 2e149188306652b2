/*
 * Draws the date-and-time text for the bitmap subtitle. The picture width selects one of three
 * glyph tables, which fixes the size and position of the subtitle rectangle. Each character's cell
 * is then trimmed to its inked columns and copied into a cleared bitmap.
 */
#include "SubtitleRenderer.h"

#include <algorithm>
#include <cstring>

#include "GlyphTables.h"

namespace telvan::application::medra {

namespace {

constexpr int kSmallSetMaxWidth = 500;
constexpr int kMediumSetMaxWidth = 1000;
// Only these codes have cells in the tables; the space and all other codes advance by half a cell.
constexpr int kFirstGlyph = 33;
constexpr int kLastGlyph = 126;
// Rows kept free under the rectangle, and the fallback for short pictures.
constexpr int kBottomMargin = 10;
constexpr int kShortPictureOffset = 20;

template <std::size_t N>
GlyphSet MakeSet(int cellWidth, int cellHeight, const std::uint8_t (&table)[N]) {
    static_assert(N > 0);
    // The stride is one pixel row across a whole row of cells in the table.
    return GlyphSet{cellWidth, cellHeight, GLYPH_TABLE_CELLS_PER_ROW * cellWidth, table};
}

}  // namespace

GlyphSet SelectGlyphSet(int videoWidth) {
    if (videoWidth <= kSmallSetMaxWidth) return MakeSet(14, 15, g_glyphTable14x15);
    if (videoWidth <= kMediumSetMaxWidth) return MakeSet(23, 25, g_glyphTable23x25);
    return MakeSet(46, 52, g_glyphTable46x52);
}

SubtitleRectangle ComputeSubtitleRectangle(int videoWidth, int videoHeight) {
    const GlyphSet set = SelectGlyphSet(videoWidth);
    SubtitleRectangle r;
    // Width 640 selects the 23 x 25 set, so the rectangle is 460 x 25. The centre offset gives x =
    // 320 - 230 = 90, and at height 480, y = 480 - 25 - 10 = 445.
    r.width = SUBTITLE_RECTANGLE_CELLS * set.cellWidth;
    r.height = set.cellHeight;
    r.x = videoWidth / 2 - r.width / 2;
    // The rectangle is wider than the picture. At width 200 the 14-wide set gives 280, so x = 100
    // - 140 = -40, which is replaced by 100.
    if (r.x < 0) r.x = videoWidth / 2;
    r.y = videoHeight - r.height - kBottomMargin;
    if (r.y < 0) r.y = videoHeight - kShortPictureOffset;
    // A picture under 20 rows (or of unknown size) still gets a position on it.
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    return r;
}

void FillSubtitlePalette(std::uint32_t* palette) {
    // Entries beyond the four colours stay 0, which is transparent.
    std::fill(palette, palette + SUBTITLE_PALETTE_ENTRIES, 0u);
    std::copy(std::begin(SUBTITLE_PALETTE), std::end(SUBTITLE_PALETTE), palette);
}

int RenderText(std::string_view text, int videoWidth, std::uint8_t* bitmap, int lineSize, int height) {
    if (bitmap == nullptr || lineSize <= 0 || height <= 0) return 0;
    // Clearing the whole bitmap first stops earlier text from showing through where the new text
    // is shorter.
    std::memset(bitmap, 0, static_cast<std::size_t>(lineSize) * static_cast<std::size_t>(height));
    const GlyphSet set = SelectGlyphSet(videoWidth);
    const int rows = std::min(height, set.cellHeight);
    int x = 0;
    for (const char ch : text) {
        const int code = static_cast<unsigned char>(ch);
        if (code < kFirstGlyph || code > kLastGlyph) {
            x += set.SpaceAdvance();
            continue;
        }
        const int n = code - GLYPH_TABLE_FIRST_CHAR;
        // Cell n sits n / per-row cell rows down, each cellHeight pixel rows of stride bytes, and
        // n % per-row cells across.
        const std::uint8_t* cell = set.table +
                                   static_cast<std::size_t>(n / GLYPH_TABLE_CELLS_PER_ROW) * set.cellHeight * set.stride +
                                   static_cast<std::size_t>(n % GLYPH_TABLE_CELLS_PER_ROW) * set.cellWidth;
        // Columns are scanned left to right; the first column with any ink sets left, and the last
        // such column sets right.
        int left = -1, right = -1;
        for (int column = 0; column < set.cellWidth; ++column)
            for (int row = 0; row < set.cellHeight; ++row)
                if (cell[static_cast<std::size_t>(row) * set.stride + column] != 0) {
                    if (left < 0) left = column;
                    right = column;
                    break;
                }
        if (left < 0) {  // an empty cell: nothing to trim to
            x += set.SpaceAdvance();
            continue;
        }
        // The copy is clipped to the columns left in the bitmap. x still moves on by the full
        // trimmed width, so the return value is capped at lineSize.
        const int columns = std::min(right - left + 1, lineSize - x);
        for (int row = 0; row < rows && columns > 0; ++row)
            std::memcpy(bitmap + static_cast<std::size_t>(row) * lineSize + x,
                        cell + static_cast<std::size_t>(row) * set.stride + left, static_cast<std::size_t>(columns));
        x += right - left + 1;
        if (x >= lineSize) return lineSize;
    }
    return std::min(x, lineSize);
}

}  // namespace telvan::application::medra
