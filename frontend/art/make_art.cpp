// Build-time painter of the pictures the program carries (guide screens, side panels): reads a
// small drawing description and writes each picture in its stored form (.rgb: 3 bytes a pixel,
// .rgba: 4). Usage: make_art <description.txt> <output directory>. Runs at build time only, never
// in the game.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 5x7 glyphs, one byte a row, bit 4 the leftmost column. '^' '|' '{' '}' are arrows.
struct Glyph {
    // The lookup compares this exactly and the table holds capitals only, so a lower-case letter
    // in a text has no glyph and stops the run.
    char c;
    // In the '1', the second row is 0x0C, binary 01100, which lights columns 1 and 2 counted from
    // the left.
    uint8_t rows[7];
};
constexpr Glyph FONT[] = {
    {'0',  {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1',  {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2',  {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3',  {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4',  {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5',  {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6',  {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7',  {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8',  {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9',  {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A',  {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B',  {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C',  {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D',  {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E',  {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F',  {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G',  {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H',  {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I',  {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J',  {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K',  {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L',  {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M',  {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N',  {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O',  {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P',  {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q',  {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R',  {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S',  {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T',  {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U',  {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V',  {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W',  {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X',  {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y',  {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z',  {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.',  {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',',  {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-',  {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+',  {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'/',  {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {':',  {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'(',  {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')',  {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'!',  {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'?',  {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'&',  {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
    {'=',  {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'[',  {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']',  {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'\\', {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}},
    {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'^',  {0x04, 0x0E, 0x15, 0x04, 0x04, 0x04, 0x04}},
    {'|',  {0x04, 0x04, 0x04, 0x04, 0x15, 0x0E, 0x04}},
    {'{',  {0x00, 0x04, 0x08, 0x1F, 0x08, 0x04, 0x00}},
    {'}',  {0x00, 0x04, 0x02, 0x1F, 0x02, 0x04, 0x00}},
};

// Channels run from 0 to 255 but stay fractional, so a stack of blends is rounded only once, in
// write_image. The default is opaque black, which is therefore what a new image starts as, even an
// rgba one; painting 00000000 over it makes it transparent.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 255;
};

// Ends the run on the first error. Images are stored only after the last line has been carried
// out, so an error in the description writes no picture at all.
[[noreturn]] void die(const std::string& text)
{
    std::fprintf(stderr, "make_art: %s\n", text.c_str());
    std::exit(1);
}

// Takes RRGGBB or RRGGBBAA in hex; six digits leave alpha at 255. FF800040 gives a = 64 from the
// last byte, and after the shift r = 255, g = 128, b = 0.
Rgba parse_colour(const std::string& s)
{
    if (s.size() != 6 && s.size() != 8)
        die("bad colour " + s);
    unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
    Rgba c;
    if (s.size() == 8) {
        c.a = double(v & 0xFF);
        // Dropping the alpha byte brings red, green and blue to the same bit positions as in the
        // six-digit form.
        v >>= 8;
    }
    c.r = double((v >> 16) & 0xFF);
    c.g = double((v >> 8) & 0xFF);
    c.b = double(v & 0xFF);
    return c;
}

// px holds w * h pixels row by row, so pixel (x, y) is at y * w + x. The alpha flag only decides
// what write_image stores; blending treats all four channels alike in both kinds.
struct Image {
    std::string name;
    int w = 0, h = 0;
    bool alpha = false;
    std::vector<Rgba> px;

    // Blends c over the pixel with the given coverage (0..1); alpha blends like a colour channel.
    void plot(int x, int y, const Rgba& c, double cover)
    {
        // Shapes and text may hang over the edge because they are clipped here. x needs its own
        // test: with x equal to w the index would still be valid but name the first pixel of the
        // next row.
        if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0)
            return;
        Rgba& p = px[size_t(y) * size_t(w) + size_t(x)];
        cover = std::fmin(cover, 1.0);
        // A channel at 100 painted with 200 at coverage 0.25 becomes 125. The colour's own alpha
        // is a target value and not an opacity: painting alpha 0 at full coverage clears the pixel
        // instead of leaving it alone.
        p.r += (c.r - p.r) * cover;
        p.g += (c.g - p.g) * cover;
        p.b += (c.b - p.b) * cover;
        p.a += (c.a - p.a) * cover;
    }
};

// Coverage of a pixel by a shape given as an inside test, sampled 4x4.
template <typename Inside>
void paint(Image& img, double x0, double y0, double x1, double y1, const Rgba& c, Inside inside)
{
    // The box is widened to whole pixels so that partly covered edge pixels are sampled too: 10.5
    // to 12.25 visits pixels 10, 11 and 12. Anything the inside test accepts beyond the box is not
    // painted, so callers must pass bounds that enclose the shape.
    int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0));
    int ix1 = int(std::ceil(x1)), iy1 = int(std::ceil(y1));
    for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x) {
            int n = 0;
            // The samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel on both axes. A shape over the
            // left half catches 8 of 16 and blends at 0.5, which is what smooths the edges.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    n += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
            img.plot(x, y, c, n / 16.0);
        }
}

bool in_round_rect(double px, double py, double x, double y, double w, double h, double r)
{
    // The right and bottom edges are excluded, so two touching rectangles never claim the same
    // sample. A width or height of zero or less contains nothing.
    if (px < x || py < y || px >= x + w || py >= y + h)
        return false;
    // (cx, cy) is the nearest point of the rectangle shrunk by r on each side, and the sample must
    // lie within r of it. Only corners can fail: in a 20x20 box with r = 5, the point (1, 1) is
    // measured from (5, 5), and 32 > 25 puts it outside.
    double cx = std::fmin(std::fmax(px, x + r), x + w - r);
    double cy = std::fmin(std::fmax(py, y + r), y + h - r);
    double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

// Returns a pointer into the constant table, or null when the character has no picture; the blank
// is such a character and draw_text has to treat it apart.
const Glyph* glyph(char c)
{
    for (const Glyph& g : FONT)
        if (g.c == c)
            return &g;
    return nullptr;
}

// Each character advances six columns, five of glyph and one of gap, and the gap after the last is
// taken off again: three characters at scale 2 give 36 - 2 = 34.
int text_width(const std::string& s, int scale) { return int(s.size()) * 6 * scale - scale; }

void draw_text(Image& img, int x, int y, int scale, const Rgba& c, const std::string& s)
{
    for (char ch : s) {
        if (const Glyph* g = glyph(ch)) {
            // Each set bit becomes a block of scale x scale pixels at full coverage, so letters
            // keep hard edges. (x, y) is the top left corner of the text.
            for (int r = 0; r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[r] & (0x10 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                img.plot(x + col * scale + dx, y + r * scale + dy, c, 1.0);
        } else if (ch != ' ') {
            // A character that cannot be drawn stops the run, so it cannot go unnoticed as a gap
            // in the picture.
            die(std::string("no glyph for '") + ch + "'");
        }
        // Blanks advance as well, which keeps the result in step with text_width.
        x += 6 * scale;
    }
}

// Deterministic hash noise in -1..1.
double noise(uint32_t a, uint32_t b, uint32_t seed)
{
    // Unsigned arithmetic wraps by definition, so the same inputs give the same value on each
    // machine and the pictures come out the same on every run.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The low 16 bits, 0 to 65535, divided by 32767.5 span 0 to 2; subtracting 1 gives exactly -1
    // and 1 at the two ends.
    return double(h & 0xFFFF) / 32767.5 - 1.0;
}

// Splits a line into words; a word in double quotes may hold blanks.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            // The quotes are dropped and there is no escape for a quote inside. Two quotes in a
            // row give an empty word that still takes its place in the argument count.
            size_t j = line.find('"', i + 1);
            if (j == std::string::npos)
                die("unterminated text: " + line);
            out.push_back(line.substr(i + 1, j - i - 1));
            i = j + 1;
        } else {
            // A quote that does not begin a word is an ordinary character here, so ab"c stays one
            // word.
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                ++j;
            out.push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

void write_image(const Image& img, const std::string& dir)
{
    std::string path = dir + "/" + img.name + (img.alpha ? ".rgba" : ".rgb");
    std::vector<uint8_t> bytes;
    bytes.reserve(img.px.size() * (img.alpha ? 4 : 3));
    // Clamping has to come before the narrowing, since brush can push a channel below 0 or above
    // 255 and the byte would otherwise wrap round.
    auto q = [](double v) { return uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0))); };
    for (const Rgba& p : img.px) {
        bytes.push_back(q(p.r));
        bytes.push_back(q(p.g));
        bytes.push_back(q(p.b));
        if (img.alpha)
            bytes.push_back(q(p.a));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    // The tests run left to right, so the file is closed only after a full write. The result of
    // fclose counts too, because buffered bytes may reach the disk only then.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        die("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        die("usage: make_art <description.txt> <output directory>");
    FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        die(std::string("cannot open ") + argv[1]);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);

    std::vector<Image> images;
    Image* img = nullptr;
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line needs no newline; pos then lands one past the end of the text and the loop
        // stops.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // A '#' opens a comment only when no quote stands before it on the line, which lets a text
        // contain one. After a quoted text the note is not cut, but its words only become extra
        // arguments that no command reads.
        if (size_t hash = line.find('#'); hash != std::string::npos && line.find('"') > hash)
            line.resize(hash);
        std::vector<std::string> a = split(line);
        if (a.empty())
            continue;
        // Arguments are numbered from 1 because a[0] is the command itself. Fractions are kept,
        // and each command decides whether to cut them to whole pixels.
        auto num = [&](size_t i) {
            if (i >= a.size())
                die("line " + std::to_string(line_no) + ": missing argument");
            return std::atof(a[i].c_str());
        };
        auto col = [&](size_t i) {
            if (i >= a.size())
                die("line " + std::to_string(line_no) + ": missing colour");
            return parse_colour(a[i]);
        };
        const std::string& op = a[0];
        if (op == "image") {
            images.emplace_back();
            // emplace_back may move all the images to new storage, so the pointer has to be taken
            // again after each one.
            img = &images.back();
            img->name = a.at(1);
            img->w = int(num(2));
            img->h = int(num(3));
            img->alpha = a.at(4) == "rgba";
            img->px.assign(size_t(img->w) * size_t(img->h), Rgba{});
            continue;
        }
        // Every command except image needs a picture to work on, so a wrong first command is
        // reported here, before its name is looked at.
        if (!img)
            die("drawing before the first image");
        if (op == "rect") { // x y w h colour
            // Fractional positions give soft edges: x = 2.5 with w = 1 covers pixels 2 and 3 by
            // half each.
            double x = num(1), y = num(2), w = num(3), h = num(4);
            paint(*img, x, y, x + w, y + h, col(5), [&](double px, double py) {
                return px >= x && py >= y && px < x + w && py < y + h;
            });
        } else if (op == "round") { // x y w h radius colour
            double x = num(1), y = num(2), w = num(3), h = num(4), r = num(5);
            paint(*img, x, y, x + w, y + h, col(6),
                  [&](double px, double py) { return in_round_rect(px, py, x, y, w, h, r); });
        } else if (op == "outline") { // x y w h radius thickness colour: a rounded frame
            double x = num(1), y = num(2), w = num(3), h = num(4), r = num(5), t = num(6);
            paint(*img, x, y, x + w, y + h, col(7), [&](double px, double py) {
                // The hole is inset by t and its radius shrinks by the same amount, so both arcs
                // share a centre and the frame keeps its thickness round the corner: radius 10 and
                // thickness 3 leave an inner radius of 7. If 2t reaches the width or height, the
                // hole is empty and the shape is solid.
                return in_round_rect(px, py, x, y, w, h, r) &&
                       !in_round_rect(px, py, x + t, y + t, w - 2 * t, h - 2 * t,
                                      std::fmax(r - t, 0));
            });
        } else if (op == "disk") { // cx cy r colour
            // Whole coordinates name pixel corners, not pixel centres: cx = 8 with r = 4 touches
            // pixels 4 to 11.
            double cx = num(1), cy = num(2), r = num(3);
            paint(*img, cx - r, cy - r, cx + r, cy + r, col(4), [&](double px, double py) {
                return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
            });
        } else if (op == "ring") { // cx cy r thickness colour
            double cx = num(1), cy = num(2), r = num(3), t = num(4);
            paint(*img, cx - r, cy - r, cx + r, cy + r, col(5), [&](double px, double py) {
                // The thickness is taken inwards from r, so r = 10 and t = 3 fill distances 7 to
                // 10. Squares are compared to avoid the root.
                double d = (px - cx) * (px - cx) + (py - cy) * (py - cy);
                return d <= r * r && d >= (r - t) * (r - t);
            });
        } else if (op == "line") { // x0 y0 x1 y1 thickness colour
            double x0 = num(1), y0 = num(2), x1 = num(3), y1 = num(4), t = num(5) / 2;
            double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
            paint(*img, std::fmin(x0, x1) - t, std::fmin(y0, y1) - t, std::fmax(x0, x1) + t,
                  std::fmax(y0, y1) + t, col(6), [&](double px, double py) {
                      // u is how far along the segment the sample projects, 0 at the start and 1
                      // at the end. Clamping it gives the line round ends: from (0, 0) to (10, 0),
                      // the point (12, 1) has u = 1.2, is measured from the end, and lies outside
                      // at thickness 4 because 5 > 4. A line of length 0 becomes a dot.
                      double u = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
                      u = std::fmin(std::fmax(u, 0.0), 1.0);
                      double ex = x0 + u * dx - px, ey = y0 + u * dy - py;
                      return ex * ex + ey * ey <= t * t;
                  });
        } else if (op == "vgrad" || op == "hgrad") { // x y w h colour0 colour1
            int x = int(num(1)), y = int(num(2)), w = int(num(3)), h = int(num(4));
            Rgba c0 = col(5), c1 = col(6);
            for (int py = y; py < y + h; ++py)
                for (int px = x; px < x + w; ++px) {
                    // Dividing by the size less one makes the last row or column reach colour1
                    // exactly: five rows give 0, 0.25, 0.5, 0.75 and 1. A size of 1 uses colour0
                    // and avoids the division by zero.
                    double t = op == "vgrad" ? (h > 1 ? double(py - y) / (h - 1) : 0)
                                             : (w > 1 ? double(px - x) / (w - 1) : 0);
                    Rgba c{c0.r + (c1.r - c0.r) * t, c0.g + (c1.g - c0.g) * t,
                           c0.b + (c1.b - c0.b) * t, c0.a + (c1.a - c0.a) * t};
                    img->plot(px, py, c, 1.0);
                }
        } else if (op == "brush") { // x y w h amount seed: brushed-metal streaks on opaque pixels
            int x = int(num(1)), y = int(num(2)), w = int(num(3)), h = int(num(4));
            double amount = num(5);
            uint32_t seed = uint32_t(num(6));
            // The loops are clipped to the image because this command writes px directly, without
            // the bounds test in plot.
            for (int py = std::max(y, 0); py < std::min(y + h, img->h); ++py)
                for (int px = std::max(x, 0); px < std::min(x + w, img->w); ++px) {
                    Rgba& p = img->px[size_t(py) * size_t(img->w) + size_t(px)];
                    if (p.a == 0)
                        continue;
                    // px / 23 keeps the first term constant over runs of 23 pixels, which makes
                    // the streaks; the second is a finer grain under its own seed. The weights add
                    // up to 1, so v stays within the given amount, and adding it to all three
                    // channels changes brightness only.
                    double v = amount * (0.7 * noise(uint32_t(py), uint32_t(px / 23), seed) +
                                         0.3 * noise(uint32_t(py), uint32_t(px), seed + 1));
                    p.r += v;
                    p.g += v;
                    p.b += v;
                }
        } else if (op == "text" || op == "ctext" || op == "rtext") { // x y scale colour "text"
            int x = int(num(1)), y = int(num(2)), scale = int(num(3));
            const std::string& s = a.at(5);
            // x names the left edge, the middle or the right edge of the text, depending on the
            // command. A text 34 wide centred on 100 starts at 83.
            if (op == "ctext")
                x -= text_width(s, scale) / 2;
            else if (op == "rtext")
                x -= text_width(s, scale);
            draw_text(*img, x, y, scale, col(4), s);
        } else if (op == "key") { // x y w h fill label-colour "LABEL": a key cap
            double x = num(1), y = num(2), w = num(3), h = num(4);
            Rgba fillc = col(5), ink = col(6);
            // The rim takes the fill at 55% and is opaque whatever alpha the fill has.
            Rgba edge{fillc.r * 0.55, fillc.g * 0.55, fillc.b * 0.55, 255};
            paint(*img, x, y, x + w, y + h, edge,
                  [&](double px, double py) { return in_round_rect(px, py, x, y, w, h, 7); });
            // The face goes over the rim, so the order matters. It leaves 3 pixels at the sides, 2
            // above and 6 below, and the deeper lower rim makes the key look raised.
            paint(*img, x + 3, y + 2, x + w - 3, y + h - 6, fillc, [&](double px, double py) {
                return in_round_rect(px, py, x + 3, y + 2, w - 6, h - 8, 5);
            });
            const std::string& s = a.at(7);
            // The larger letters are used only if 10 pixels of the width stay free: a three-letter
            // label is 34 wide and needs a key of 44. Scale 1 is the smallest, however long the
            // label.
            int scale = text_width(s, 2) <= int(w) - 10 ? 2 : 1;
            // The label is centred on the face and not on the whole key: the face runs from y + 2
            // to y + h - 6, whose middle is y + (h - 4) / 2.
            draw_text(*img, int(x + w / 2) - text_width(s, scale) / 2,
                      int(y + (h - 4) / 2) - 7 * scale / 2, scale, ink, s);
        } else if (op == "mirror") { // sx sy w h dx dy: copy a region flipped left to right
            int sx = int(num(1)), sy = int(num(2)), w = int(num(3)), h = int(num(4));
            int dx = int(num(5)), dy = int(num(6));
            // Reading from a snapshot keeps overlapping regions correct; otherwise pixels already
            // flipped could be read again as source.
            std::vector<Rgba> copy = img->px;
            for (int py = 0; py < h; ++py)
                for (int px = 0; px < w; ++px) {
                    // With w = 4 and dx = 10, source column 0 goes to 13 and column 3 to 10.
                    // Pixels are replaced with their alpha, not blended, and pairs with either end
                    // outside the image are skipped.
                    int tx = dx + w - 1 - px, ty = dy + py, fx = sx + px, fy = sy + py;
                    if (tx < 0 || ty < 0 || tx >= img->w || ty >= img->h || fx < 0 || fy < 0 ||
                        fx >= img->w || fy >= img->h)
                        continue;
                    img->px[size_t(ty) * size_t(img->w) + size_t(tx)] =
                        copy[size_t(fy) * size_t(img->w) + size_t(fx)];
                }
        } else {
            die("line " + std::to_string(line_no) + ": unknown command " + op);
        }
    }
    for (const Image& i : images)
        write_image(i, argv[2]);
    return 0;
}
