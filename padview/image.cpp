/*
 * Lays out and paints a picture of the mat with its colour bar and labels, and writes pictures as
 * PNG. All positions are computed first from the style and the text, and the painting then follows
 * them, so anything else using the same layout matches it pixel for pixel. Without a usable font
 * the space for text shrinks to nothing and just the grid and the bar are painted. The PNG part is
 * separate: it takes a finished image and turns libpng's jumps on error into a return value and a
 * message.
 */
#include "image.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace padview {

// The decimals follow the span and not the value, so all labels of a scale look alike: 50 is "50"
// on 0 to 200, "50.0" on 0 to 60 and "50.00" on 48 to 52.
std::string scale_label(double v, double lo, double hi) {
    char buf[32];
    double span = hi - lo;
    snprintf(buf, sizeof buf, span >= 100 ? "%.0f" : (span >= 10 ? "%.1f" : "%.2f"), v);
    return buf;
}

// Both ends are included, so the clinical map has 11 ticks and the others 5: 0 to 200 gives 0, 50,
// 100, 150, 200.
std::vector<double> scale_ticks(ColorMapId map, double lo, double hi) {
    int steps = map == ColorMapId::CLINICAL ? 10 : 4;
    std::vector<double> t;
    for (int k = 0; k <= steps; ++k)
        t.push_back(lo + (hi - lo) * k / steps);
    return t;
}

// NaN fails the comparison and so counts as no contact in the clinical map.
Rgb value_colour(const PictureStyle &s, double v, double lo, double hi) {
    if (s.map == ColorMapId::CLINICAL && !(v > s.no_contact)) return NO_CONTACT;
    return colormap_table(s.map)[colormap_index(v, lo, hi)];
}

// Sides run clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. The two end cells of the
// side are mapped to the mat; if they share a mat row the side is the front or rear, otherwise the
// left or right. This holds for turned pictures without a table of cases.
const char *edge_name(const Orientation &o, int side) {
    // Two display cells on that side, and the mat edge they share.
    int last_r = o.rows() - 1, last_c = o.cols() - 1;
    int r0 = side == 2 ? last_r : 0, c0 = side == 1 ? last_c : 0;
    int r1 = side == 0 ? 0 : last_r, c1 = side == 3 ? 0 : last_c;
    int mr0, mc0, mr1, mc1;
    o.to_mat(r0, c0, mr0, mc0);
    o.to_mat(r1, c1, mr1, mc1);
    if (mr0 == mr1) return mr0 == 0 ? "front" : "rear";
    return mc0 == 0 ? "left" : "right";
}

PictureLayout picture_layout(const PictureStyle &s, const PictureText &t) {
    PictureLayout l;
    l.cell = s.cell;
    // The margin. draw_picture repeats this expression as the x of the title, subtitle and
    // metrics, so the two must change together.
    int m = std::max(8, s.cell / 2);
    l.title_px = std::max(14, s.cell);
    l.text_px = std::max(11, s.cell * 3 / 4);
    int line = l.text_px * 5 / 4;
    bool text = s.font && s.font->ok();
    int side_w = 0;
    // Both sides reserve the wider of the two names, plus a gap of 6 pixels.
    for (int side : {1, 3})
        side_w = std::max(side_w, text ? s.font->width(edge_name(s.orient, side), l.text_px) : 0);
    side_w += text ? 6 : 0;
    l.title_y = m;
    l.sub_y = l.title_y + (text ? l.title_px * 5 / 4 : 0);
    l.edge_top_y = l.sub_y + (text ? line + m / 2 : 0);
    l.grid_x = m + side_w;
    l.grid_y = l.edge_top_y + (text ? line + l.text_px / 2 : 0);  // room for the top label
    l.grid_w = s.orient.cols() * s.cell;
    l.grid_h = s.orient.rows() * s.cell;
    l.edge_left_x = m;
    l.edge_right_x = l.grid_x + l.grid_w + 6;
    l.edge_bottom_y = l.grid_y + l.grid_h + 2;
    l.bar_x = l.grid_x + l.grid_w + side_w + m;
    l.bar_w = std::max(12, s.cell);
    // The number of ticks does not depend on the range, so any range will do here.
    int ticks = static_cast<int>(scale_ticks(s.map, 0, 1).size());
    l.bar_y = l.grid_y;
    // At least one text line per tick, so that the labels do not overlap beside a small grid.
    l.bar_h = std::max(l.grid_h, text ? ticks * line : 0);
    l.label_x = l.bar_x + l.bar_w + 6;
    // Room for a sample label instead of the real ones, which keeps the picture's size independent
    // of lo and hi.
    int label_w = text ? s.font->width("-00000.0 ", l.text_px) : 0;
    int unit_w = text ? s.font->width(s.unit, l.text_px) : 0;
    // The lowest tick label is centred on the bar's end and hangs about half a line below it.
    int bottom = std::max(l.edge_bottom_y + (text ? line : 0), l.bar_y + l.bar_h + line / 2);
    // -1 marks that there is no metrics line; draw_picture tests for it.
    l.metrics_y = text && !t.metrics.empty() ? bottom + m / 2 : -1;
    if (l.metrics_y >= 0) bottom = l.metrics_y + line;
    l.width = l.label_x + std::max(label_w, unit_w) + m;
    if (text) {
        l.width = std::max(l.width, 2 * m + s.font->width(t.title, l.title_px));
        l.width = std::max(l.width, 2 * m + s.font->width(t.subtitle, l.text_px));
        l.width = std::max(l.width, 2 * m + s.font->width(t.metrics, l.text_px));
    }
    l.height = bottom + m;
    return l;
}

Image draw_picture(const std::array<double, CELLS> &values, double lo, double hi,
                   const PictureStyle &s, const PictureText &t) {
    PictureLayout l = picture_layout(s, t);
    Image img(l.width, l.height, PICTURE_BACKGROUND);
    const Orientation &o = s.orient;
    for (int r = 0; r < o.rows(); ++r) {
        for (int c = 0; c < o.cols(); ++c) {
            int mr, mc;
            // The loop runs over display cells; values is stored by mat row and column, so each
            // cell is looked up through the orientation.
            o.to_mat(r, c, mr, mc);
            img.fill_rect(l.grid_x + c * l.cell, l.grid_y + r * l.cell, l.cell, l.cell,
                          value_colour(s, values[mr * COLS + mc], lo, hi));
        }
    }
    const auto &table = colormap_table(s.map);
    for (int y = 0; y < l.bar_h; ++y) {
        double f = l.bar_h > 1 ? 1.0 - static_cast<double>(y) / (l.bar_h - 1) : 1.0;
        img.fill_rect(l.bar_x, l.bar_y + y, l.bar_w, 1, table[colormap_index(f, 0, 1)]);
    }
    if (!s.font || !s.font->ok()) return img;
    const Font &font = *s.font;
    font.draw(img, std::max(8, s.cell / 2), l.title_y, t.title, l.title_px, PICTURE_TEXT);
    font.draw(img, std::max(8, s.cell / 2), l.sub_y, t.subtitle, l.text_px, PICTURE_TEXT);
    // The unit above the bar, a label with a tick at each value of the scale.
    font.draw(img, l.bar_x, l.edge_top_y, s.unit, l.text_px, PICTURE_TEXT);
    for (double v : scale_ticks(s.map, lo, hi)) {
        // An empty range puts all ticks at the bottom instead of dividing by zero.
        double f = hi > lo ? (v - lo) / (hi - lo) : 0;
        // Scaling by bar_h - 1 keeps the end ticks on the bar's first and last rows: with a height
        // of 101, the middle value lies 50 rows down.
        int y = l.bar_y + static_cast<int>(std::lround((1 - f) * (l.bar_h - 1)));
        img.fill_rect(l.bar_x + l.bar_w, y, 4, 1, PICTURE_TEXT);
        font.draw(img, l.label_x, y - l.text_px / 2 - 1, scale_label(v, lo, hi), l.text_px,
                  PICTURE_TEXT);
    }
    // The mat's edges, named where they lie in the turned picture.
    auto centred = [&](const char *text, int y) {
        int w = font.width(text, l.text_px);
        font.draw(img, l.grid_x + (l.grid_w - w) / 2, y, text, l.text_px, PICTURE_TEXT);
    };
    centred(edge_name(o, 0), l.edge_top_y);
    centred(edge_name(o, 2), l.edge_bottom_y);
    int mid = l.grid_y + l.grid_h / 2 - l.text_px / 2;
    const char *left = edge_name(o, 3);
    // Right-aligned, so that the name ends 6 pixels before the grid whatever its length.
    font.draw(img, l.grid_x - 6 - font.width(left, l.text_px), mid, left, l.text_px, PICTURE_TEXT);
    font.draw(img, l.edge_right_x, mid, edge_name(o, 1), l.text_px, PICTURE_TEXT);
    if (l.metrics_y >= 0)
        font.draw(img, std::max(8, s.cell / 2), l.metrics_y, t.metrics, l.text_px, PICTURE_TEXT);
    return img;
}

namespace {

struct PngError {
    char text[200];
};

// libpng requires that an error handler does not return. The message is copied first, then control
// jumps to the setjmp in write_png.
void png_error_fn(png_structp png, png_const_charp msg) {
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    snprintf(e->text, sizeof e->text, "%s", msg);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void png_warning_fn(png_structp, png_const_charp) {}

}  // namespace

bool write_png(FILE *out, const Image &img, std::string &err) {
    PngError e{};
    // Built before the setjmp, so a jump back never skips the vector's construction and it is
    // still destroyed normally on return.
    std::vector<png_bytep> rows(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        rows[y] = const_cast<png_bytep>(&img.rgb[static_cast<size_t>(y) * img.width * 3]);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, png_error_fn, png_warning_fn);
    if (!png) {
        err = "libpng: cannot create a write structure";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        err = "libpng: cannot create an info structure";
        return false;
    }
    // Returns 0 when set; an error in the calls below comes back here with a non-zero value, and
    // the structures are released once on this path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = std::string("libpng: ") + e.text;
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may not reach the file until the flush, so a full disk can show up here
    // first. out stays open for the caller.
    if (fflush(out) != 0 || ferror(out)) {
        err = "write error";
        return false;
    }
    return true;
}

}  // namespace padview
