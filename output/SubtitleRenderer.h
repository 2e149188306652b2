// Drawing of the date-and-time text into the bitmap of an AVI subtitle: the
// choice of glyph set by picture width, the rectangle the text goes in, its
// palette, and the packing of glyphs into the bitmap. Pure functions over the
// built-in glyph tables; the tables are constant and shared by all threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace telvan::application::medra {

// One built-in glyph table and its cell geometry.
struct GlyphSet {
    int cellWidth = 0;
    int cellHeight = 0;
    int stride = 0;  // bytes per table row: 10 cells
    const std::uint8_t* table = nullptr;

    // A space moves the text on by half a cell.
    int SpaceAdvance() const { return cellWidth / 2; }
};

// 14 x 15 cells up to 500 pixels wide, 23 x 25 up to 1000, 46 x 52 above.
GlyphSet SelectGlyphSet(int videoWidth);

// Position and size of the subtitle rectangle in the picture.
struct SubtitleRectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rectangle is 20 cells wide and one cell high, centred near the bottom.
inline constexpr int SUBTITLE_RECTANGLE_CELLS = 20;
SubtitleRectangle ComputeSubtitleRectangle(int videoWidth, int videoHeight);

// ARGB colours of the palette indexes the glyph tables use.
inline constexpr int SUBTITLE_PALETTE_ENTRIES = 256;
inline constexpr int SUBTITLE_COLOURS = 4;
inline constexpr std::uint32_t SUBTITLE_PALETTE[SUBTITLE_COLOURS] = {
    0x00000000u,  // 0 transparent background
    0xff4d4d4du,  // 1 grey shadow
    0xff000000u,  // 2 black outline
    0xffffffffu,  // 3 white letter body
};
// Fills a palette of SUBTITLE_PALETTE_ENTRIES entries: the four colours, the
// rest transparent.
void FillSubtitlePalette(std::uint32_t* palette);

// Clears the bitmap (lineSize x height bytes) and draws the text from its left
// edge with the glyph set for the video width: each glyph trimmed to its inked
// columns and packed against the previous one, a space half a cell. A character
// without a glyph (outside 33..126) advances like a space; what does not fit in
// lineSize columns is cut off. Returns the width of the text drawn, in pixels.
int RenderText(std::string_view text, int videoWidth, std::uint8_t* bitmap, int lineSize, int height);

}  // namespace telvan::application::medra
