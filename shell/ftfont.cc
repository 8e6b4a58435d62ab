// Bitmap fonts as GL display lists from FreeType and fontconfig, where there are no X fonts.
#include "shell/ftfont.h"

#include <GL/gl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/resources.h"

enum { DEFAULT_PIXELS = 18, FIXED_PIXELS = 13 };

// clang-format off
static const struct { const char *name; int weight; } weights[] = {
    /* X font weight  fontconfig weight */
    {"light",         FC_WEIGHT_LIGHT},
    {"medium",        FC_WEIGHT_REGULAR},
    {"regular",       FC_WEIGHT_REGULAR},
    {"normal",        FC_WEIGHT_REGULAR},
    {"demibold",      FC_WEIGHT_DEMIBOLD},
    {"bold",          FC_WEIGHT_BOLD},
    {"black",         FC_WEIGHT_BLACK},
};
// clang-format on

// The fields of an X font name in small letters, split at its hyphens ("" before the first);
// fields it lacks are "*".
static std::vector<std::string> x_font_fields(const char *name) {
    std::vector<std::string> fields(1);
    for (const char *p = name; *p; p++)
        if (*p == '-')
            fields.emplace_back();
        else
            fields.back() += char(tolower((unsigned char)*p));
    while (fields.size() < 15)
        fields.emplace_back("*");
    return fields;
}

// The whole number a field holds; 0 when it holds none.
static int number_of(const std::string &field) {
    if (field.empty() || field.size() > 6) return 0;
    for (char c : field)
        if (!isdigit((unsigned char)c)) return 0;
    return atoi(field.c_str());
}

// The pattern an X font name describes: the family (field 2; "*" and "fixed" are monospace), the
// weight (3), the slant (4: "i" italic, "o" oblique, "r" roman), a fixed width when the spacing
// (11) is "m" or "c", and the size: the pixel size (7), else the point size in tenths (8), which
// at the 75 dpi of X's own fonts is ten times the pixels. A size of 100 or more in field 7 is a
// point size too: in "-*-courier-bold-r-normal-*-180-*" the "*" stands for two fields.
static FcPattern *x_font_pattern(const char *name) {
    std::vector<std::string> f = x_font_fields(name);
    FcPattern *pattern = FcPatternCreate();
    std::string family = f[2] == "*" || f[2].empty() || f[2] == "fixed" ? "monospace" : f[2];
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)family.c_str());
    for (const auto &w : weights)
        if (f[3] == w.name) FcPatternAddInteger(pattern, FC_WEIGHT, w.weight);
    if (f[4] == "i") FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    if (f[4] == "o") FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_OBLIQUE);
    if (f[4] == "r") FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    if (f[11] == "m" || f[11] == "c") FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    int pixels = number_of(f[7]), tenths = number_of(f[8]);
    if (pixels >= 100) tenths = pixels, pixels = 0;
    if (!pixels && tenths) pixels = (tenths + 5) / 10;
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels ? pixels : DEFAULT_PIXELS);
    return pattern;
}

// The pattern for a font name: an X font name, "fixed" (monospace of 13 pixels, as X's), or a
// fontconfig pattern, of 18 pixels unless it says its size. Null when it does not parse.
static FcPattern *font_pattern(const char *name) {
    if (name[0] == '-') return x_font_pattern(name);
    if (!strcmp(name, "fixed")) return x_font_pattern("-*-fixed-medium-r-*--13-*");
    FcPattern *pattern = FcNameParse((const FcChar8 *)name);
    double size = 0;
    if (pattern && FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &size) != FcResultMatch &&
        FcPatternGetDouble(pattern, FC_SIZE, 0, &size) != FcResultMatch)
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, DEFAULT_PIXELS);
    return pattern;
}

// The face of the font that fontconfig finds best for the pattern (which it takes), at the size
// the pattern asks for; null when its file does not load. *pixels becomes that size.
static FT_Face open_face(FT_Library library, FcPattern *pattern, double *pixels, int density) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, pixels);
    FcPatternDestroy(pattern);
    FcChar8 *file = nullptr;
    int index = 0;
    FT_Face face = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (FT_New_Face(library, (const char *)file, index, &face) != 0) face = nullptr;
    }
    if (match) FcPatternDestroy(match);
    if (!face) return nullptr;
    FT_UInt size = FT_UInt(*pixels * density + 0.5);
    if (FT_Set_Pixel_Sizes(face, 0, size ? size : FT_UInt(DEFAULT_PIXELS)) != 0 &&
        (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0)) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

// The lists base + c: each character's glyph, rendered in one bit per pixel, as a bitmap that
// moves the raster position on by the character's advance, as glXUseXFont makes them. Codes
// without a character in the face keep their empty lists.
static void convert_face(FT_Face face, GLuint base) {
    static const GLubyte no_pixels = 0;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<GLubyte> image;
    for (int c = 0; c < 256; c++) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap &bitmap = glyph->bitmap;
        GLfloat advance = GLfloat(glyph->advance.x) / 64;
        glNewList(base + GLuint(c), GL_COMPILE);
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO && bitmap.width > 0 && bitmap.rows > 0) {
            // FreeType's rows run from the top, GL's from the bottom.
            size_t row_bytes = (bitmap.width + 7) / 8;
            image.assign(row_bytes * bitmap.rows, 0);
            for (unsigned row = 0; row < bitmap.rows; row++) {
                const unsigned char *from =
                    bitmap.pitch >= 0
                        ? bitmap.buffer + size_t(row) * size_t(bitmap.pitch)
                        : bitmap.buffer + size_t(bitmap.rows - 1 - row) * size_t(-bitmap.pitch);
                memcpy(&image[(bitmap.rows - 1 - row) * row_bytes], from, row_bytes);
            }
            glBitmap(GLsizei(bitmap.width), GLsizei(bitmap.rows), GLfloat(-glyph->bitmap_left),
                     GLfloat(int(bitmap.rows) - glyph->bitmap_top), advance, 0, image.data());
        } else {
            glBitmap(0, 0, 0, 0, advance, 0, &no_pixels);
        }
        glEndList();
    }
    glPopClientAttrib();
}

bool ft_build_font(const char *name, int density, GLFont *font) {
    const char *wanted = name ? name : default_font_name;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    double pixels = DEFAULT_PIXELS;
    if (FcInit() && FT_Init_FreeType(&library) == 0) {
        if (FcPattern *pattern = font_pattern(wanted))
            face = open_face(library, pattern, &pixels, density);
        if (!face) {
            FcPattern *monospace = FcNameParse((const FcChar8 *)"monospace");
            FcPatternAddDouble(monospace, FC_PIXEL_SIZE, pixels);
            face = open_face(library, monospace, &pixels, density);
        }
    }
    if (!face) {
        fprintf(stderr, "%s: couldn't load font %s nor monospace; no frame rate shown.\n", progname,
                wanted);
        if (library) FT_Done_FreeType(library);
        return false;
    }

    clear_gl_error();
    font->base = glGenLists(256);
    check_gl_error("glGenLists");
    font->ascent = int((face->size->metrics.ascender + 63) >> 6);
    font->descent = int((-face->size->metrics.descender + 63) >> 6);
    convert_face(face, font->base);
    check_gl_error("glBitmap");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}
