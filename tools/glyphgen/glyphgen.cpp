// Draws the three built-in subtitle glyph tables from a TrueType font and
// writes them as C++ source (GlyphTables.h and GlyphTables.cpp).
//
//   glyphgen FONT.ttf OUTPUT_DIR
//
// Each table is an image of 10 x 10 cells holding the characters 32..131, one
// byte per pixel with the palette indexes 0 empty, 1 grey shadow, 2 black
// outline and 3 white body. Only 33..126 are drawn; the other cells stay empty.
// The output depends only on the font file and FreeType's rasteriser, so the
// committed tables can be regenerated and compared byte for byte.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCellsPerRow = 10;
constexpr int kFirstCell = 32;
constexpr int kCellCount = 100;
constexpr int kFirstDrawn = 33;
constexpr int kLastDrawn = 126;

// The shadow is the outlined glyph, slightly rounded, moved this far right and down.
constexpr int kShadowOffset = 3;

struct SetParams {
    const char* name;   // C++ identifier of the table
    int cellWidth;
    int cellHeight;
    int size64;         // font size in 1/64 pixels per em
    int baseline;       // first cell row below the base line
    int leftMargin;     // column of a glyph's first outline pixel when it fits
    int threshold;      // coverage (0..255) from which a rendered pixel is body
    bool lightHinting;  // hint vertically only, so widths follow the size smoothly
    int originShift64;  // horizontal pen position within the pixel, 1/64 pixel
};

// Sizes and thresholds chosen so that the digits fill the middle of the cell
// with room for the outline above and the shadow below, the widest glyphs fit,
// and a date-and-time text is 157, 233 and 401 pixels wide in the three sets.
// The smallest set keeps full hinting, and its pen sits 7/8 pixel into the
// pixel: at 7 pixels that is what keeps each digit four columns wide with
// round, open counters.
constexpr SetParams kSets[] = {
    {"g_glyphTable14x15", 14, 15, 7 * 64, 9, 3, 128, false, 56},
    {"g_glyphTable23x25", 23, 25, 976, 17, 2, 137, true, 0},
    {"g_glyphTable46x52", 46, 52, 2032, 36, 3, 119, true, 0},
};

using Mask = std::vector<std::uint8_t>;  // cellWidth x cellHeight, 0 or 1

struct Cell {
    int width;
    int height;
    Mask m;
    Cell(int w, int h) : width(w), height(h), m(static_cast<std::size_t>(w) * h, 0) {}
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && m[static_cast<std::size_t>(y) * width + x] != 0;
    }
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) m[static_cast<std::size_t>(y) * width + x] = 1;
    }
};

// The letter body: the hinted anti-aliased rendering, thresholded. Returns
// false when the glyph does not fit its cell with outline and shadow.
bool RenderBody(FT_Face face, const SetParams& p, int code, Cell& body, std::string& error) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER | (p.lightHinting ? FT_LOAD_TARGET_LIGHT : 0)) != 0) {
        error = "cannot render character " + std::to_string(code);
        return false;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) {
        error = "unexpected pixel mode";
        return false;
    }
    // Inked columns of the rendering. Thin strokes of small sizes (an
    // apostrophe at 7 pixels) never reach the threshold: take their darkest
    // pixels then.
    int threshold = p.threshold;
    int left = -1, right = -1;
    for (; left < 0 && threshold > 0; threshold /= 2)
        for (unsigned r = 0; r < bm.rows; ++r)
            for (unsigned c = 0; c < bm.width; ++c)
                if (bm.buffer[r * bm.pitch + c] >= threshold) {
                    if (left < 0 || static_cast<int>(c) < left) left = static_cast<int>(c);
                    if (static_cast<int>(c) > right) right = static_cast<int>(c);
                }
    threshold *= 2;
    if (left < 0) {
        error = "character " + std::to_string(code) + " has no ink";
        return false;
    }
    const int inkWidth = right - left + 1;
    // Body, one outline column each side, then the shadow.
    const int needed = inkWidth + 2 + kShadowOffset;
    int x0 = p.leftMargin;
    if (x0 + needed > p.cellWidth) x0 = p.cellWidth - needed;
    if (x0 < 0) {
        error = "character " + std::to_string(code) + " is too wide for the " + p.name + " cells";
        return false;
    }
    const int bodyX = x0 + 1 - left;
    const int bodyY = p.baseline - face->glyph->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r)
        for (unsigned c = 0; c < bm.width; ++c) {
            if (bm.buffer[r * bm.pitch + c] < threshold) continue;
            const int x = bodyX + static_cast<int>(c), y = bodyY + static_cast<int>(r);
            // Outline above and below, shadow below.
            if (y - 1 < 0 || y + 1 + kShadowOffset >= p.cellHeight) {
                error = "character " + std::to_string(code) + " is too tall for the " + p.name + " cells";
                return false;
            }
            body.set(x, y);
        }
    return true;
}

// Composes one cell from its body:
//  - outline: every pixel touching the body, diagonals included;
//  - grey softening in the inner corners of that outline (a pixel with outline
//    both above or below and left or right of it);
//  - shadow: the outlined shape without its outer corner pixels, moved
//    kShadowOffset right and down, behind everything else.
std::vector<std::uint8_t> Compose(const Cell& body) {
    const int w = body.width, h = body.height;
    Cell shape(w, h);  // body and outline
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (body.at(x + dx, y + dy)) shape.set(x, y);
    Cell soft(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!shape.at(x, y) && (shape.at(x, y - 1) || shape.at(x, y + 1)) &&
                (shape.at(x - 1, y) || shape.at(x + 1, y)))
                soft.set(x, y);
    Cell full(w, h);
    for (int i = 0; i < w * h; ++i) full.m[i] = shape.m[i] | soft.m[i];
    Cell caster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!full.at(x, y)) continue;
            const bool vertical = full.at(x, y - 1) || full.at(x, y + 1);
            const bool horizontal = full.at(x - 1, y) || full.at(x + 1, y);
            const int neighbours = full.at(x, y - 1) + full.at(x, y + 1) + full.at(x - 1, y) + full.at(x + 1, y);
            const bool outerCorner = neighbours == 2 && vertical && horizontal;
            if (!outerCorner) caster.set(x, y);
        }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = 0;
            if (body.at(x, y)) v = 3;
            else if (shape.at(x, y)) v = 2;
            else if (soft.at(x, y) || caster.at(x - kShadowOffset, y - kShadowOffset)) v = 1;
            out[static_cast<std::size_t>(y) * w + x] = v;
        }
    return out;
}

bool BuildTable(FT_Face face, const SetParams& p, std::vector<std::uint8_t>& table, std::string& error) {
    // 72 dpi: a point is a pixel.
    if (FT_Set_Char_Size(face, 0, p.size64, 72, 72) != 0) {
        error = "cannot set the font size";
        return false;
    }
    FT_Vector origin{p.originShift64, 0};
    FT_Set_Transform(face, nullptr, &origin);
    const int stride = kCellsPerRow * p.cellWidth;
    table.assign(static_cast<std::size_t>(stride) * kCellsPerRow * p.cellHeight, 0);
    for (int code = kFirstDrawn; code <= kLastDrawn; ++code) {
        Cell body(p.cellWidth, p.cellHeight);
        if (!RenderBody(face, p, code, body, error)) return false;
        const std::vector<std::uint8_t> cell = Compose(body);
        const int n = code - kFirstCell;
        const std::size_t origin = static_cast<std::size_t>(n / kCellsPerRow) * p.cellHeight * stride +
                                   static_cast<std::size_t>(n % kCellsPerRow) * p.cellWidth;
        for (int y = 0; y < p.cellHeight; ++y)
            for (int x = 0; x < p.cellWidth; ++x)
                table[origin + static_cast<std::size_t>(y) * stride + x] = cell[static_cast<std::size_t>(y) * p.cellWidth + x];
    }
    return true;
}

const char* kLicence = R"(// The glyphs are drawn from DejaVu Sans Bold (Debian package fonts-dejavu-core).
// Its licence:
//
// Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is
// a trademark of Bitstream, Inc. DejaVu changes are in public domain.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy
// of the fonts accompanying this license ("Fonts") and associated
// documentation files (the "Font Software"), to reproduce and distribute the
// Font Software, including without limitation the rights to use, copy, merge,
// publish, distribute, and/or sell copies of the Font Software, and to permit
// persons to whom the Font Software is furnished to do so, subject to the
// following conditions:
//
// The above copyright and trademark notices and this permission notice shall
// be included in all copies of one or more of the Font Software typefaces.
//
// The Font Software may be modified, altered, or added to, and in particular
// the designs of glyphs or characters in the Fonts may be modified and
// additional glyphs or characters may be added to the Fonts, only if the fonts
// are renamed to names not containing either the words "Bitstream" or the word
// "Vera".
//
// This License becomes null and void to the extent applicable to Fonts or Font
// Software that has been modified and is distributed under the "Bitstream
// Vera" names.
//
// The Font Software may be sold as part of a larger software package but no
// copy of one or more of the Font Software typefaces may be sold by itself.
//
// THE FONT SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
// OR IMPLIED, INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY,
// FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT,
// TRADEMARK, OR OTHER RIGHT. IN NO EVENT SHALL BITSTREAM OR THE GNOME
// FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, INCLUDING
// ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL DAMAGES,
// WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF
// THE USE OR INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE
// FONT SOFTWARE.
//
// Except as contained in this notice, the names of Gnome, the Gnome
// Foundation, and Bitstream Inc., shall not be used in advertising or
// otherwise to promote the sale, use or other dealings in this Font Software
// without prior written authorization from the Gnome Foundation or Bitstream
// Inc., respectively. For further information, contact: fonts at gnome dot
// org.
)";

std::string MakeHeader() {
    std::ostringstream s;
    s << "// Generated by tools/glyphgen; do not edit. Regenerate with the glyph_tables build target.\n"
         "//\n"
         "// Built-in glyph tables for bitmap subtitles. Each is an image of 10 x 10\n"
         "// cells, row by row, one byte per pixel; its row stride is 10 cell widths.\n"
         "// Character c (32..131) lives in cell c - 32, at cell row (c - 32) / 10 and\n"
         "// cell column (c - 32) % 10. Pixels are palette indexes: 0 empty, 1 grey\n"
         "// shadow, 2 black outline, 3 white body. Cells of 33..126 hold glyphs.\n"
         "#pragma once\n\n#include <cstdint>\n\nnamespace telvan::application::medra {\n\n"
         "inline constexpr int GLYPH_TABLE_CELLS_PER_ROW = "
      << kCellsPerRow << ";\ninline constexpr int GLYPH_TABLE_FIRST_CHAR = " << kFirstCell
      << ";\ninline constexpr int GLYPH_TABLE_LAST_CHAR = " << (kFirstCell + kCellCount - 1) << ";\n\n";
    for (const SetParams& p : kSets) {
        s << "// Cells of " << p.cellWidth << " x " << p.cellHeight << " pixels.\n";
        s << "extern const std::uint8_t " << p.name << "[" << kCellCount * p.cellWidth * p.cellHeight << "];\n";
    }
    s << "\n}  // namespace telvan::application::medra\n";
    return s.str();
}

std::string MakeSource(const std::vector<std::vector<std::uint8_t>>& tables) {
    std::ostringstream s;
    s << "// Generated by tools/glyphgen; do not edit. Regenerate with the glyph_tables build target.\n//\n"
      << kLicence << "\n#include \"GlyphTables.h\"\n\nnamespace telvan::application::medra {\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const SetParams& p = kSets[t];
        const int stride = kCellsPerRow * p.cellWidth;
        s << "\n// " << p.cellWidth << " x " << p.cellHeight << " cells, " << p.size64 / 64.0
          << " pixels per em; one line per pixel row.\n";
        s << "const std::uint8_t " << p.name << "[" << tables[t].size() << "] = {\n";
        for (std::size_t row = 0; row * stride < tables[t].size(); ++row) {
            if (row % p.cellHeight == 0) {
                const int first = kFirstCell + static_cast<int>(row / p.cellHeight) * kCellsPerRow;
                s << "    // characters " << first << " to " << first + kCellsPerRow - 1 << "\n";
            }
            s << "    ";
            for (int x = 0; x < stride; ++x) s << static_cast<int>(tables[t][row * stride + x]) << ',';
            s << "\n";
        }
        s << "};\n";
    }
    s << "\n}  // namespace telvan::application::medra\n";
    return s.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONT.ttf OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "glyphgen: cannot open the font %s\n", argv[1]);
        return 1;
    }
    std::vector<std::vector<std::uint8_t>> tables;
    std::string error;
    for (const SetParams& p : kSets) {
        tables.emplace_back();
        if (!BuildTable(face, p, tables.back(), error)) {
            std::fprintf(stderr, "glyphgen: %s\n", error.c_str());
            return 1;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    const std::string dir = argv[2];
    if (!WriteFile(dir + "/GlyphTables.h", MakeHeader()) || !WriteFile(dir + "/GlyphTables.cpp", MakeSource(tables))) {
        std::fprintf(stderr, "glyphgen: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
