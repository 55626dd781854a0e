// Draws the application icon: a white rounded square on a transparent background
// bearing a speaker cone with three sound-wave arcs in a blue-to-violet gradient.
// Usage: make_icon OUTPUT.png [SIZE]; the artwork is 1024 pixels square, smaller sizes are
// averaged down from it (for the installed desktop icon).
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int SIZE = 1024;
constexpr double PI = 3.14159265358979323846;

struct Vec {
    double x, y;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// Signed distances in pixels: negative inside, positive outside.

double rounded_box(Vec p, Vec centre, Vec half, double radius) {
    const Vec q{std::fabs(p.x - centre.x) - half.x + radius, std::fabs(p.y - centre.y) - half.y + radius};
    const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
    return length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
}

template <std::size_t N>
double polygon(Vec p, const std::array<Vec, N>& v) {
    double d = dot(p - v[0], p - v[0]);
    double sign = 1.0;
    for (std::size_t i = 0, j = N - 1; i < N; j = i, ++i) {
        const Vec e = v[j] - v[i];
        const Vec w = p - v[i];
        const double t = std::clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
        const Vec b{w.x - e.x * t, w.y - e.y * t};
        d = std::min(d, dot(b, b));
        const bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
    }
    return sign * std::sqrt(d);
}

// A stroke of width `thickness` along a circle, opening to the right, with round caps.
double arc(Vec p, Vec centre, double radius, double half_angle, double thickness) {
    const Vec r = p - centre;
    if (std::fabs(std::atan2(r.y, r.x)) <= half_angle) return std::fabs(length(r) - radius) - thickness / 2;
    const Vec end{centre.x + radius * std::cos(half_angle), centre.y + radius * std::sin(half_angle)};
    const Vec mirrored{end.x, 2 * centre.y - end.y};
    return std::min(length(p - end), length(p - mirrored)) - thickness / 2;
}

double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

struct Rgba {
    double r, g, b, a;
};

// Straight-alpha "over".
Rgba over(Rgba top, Rgba bottom) {
    const double a = top.a + bottom.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

Rgba pixel(double x, double y) {
    const Vec p{x, y};
    const Rgba tile{255, 255, 255, coverage(rounded_box(p, {512, 512}, {448, 448}, 200))};

    const std::array<Vec, 4> cone{{{290, 420}, {480, 262}, {480, 762}, {290, 604}}};
    double symbol = std::min(rounded_box(p, {250, 512}, {70, 92}, 22), polygon(p, cone));
    for (double radius : {130.0, 225.0, 320.0}) symbol = std::min(symbol, arc(p, {505, 512}, radius, PI / 4, 46));

    // Blue at the top left turning violet towards the bottom right.
    const double t = std::clamp((x + y - 400) / 1000, 0.0, 1.0);
    const Rgba ink{40 + t * (140 - 40), 120 + t * (80 - 120), 255 + t * (240 - 255), coverage(symbol)};
    return over(ink, tile);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

// The mean of n x n artwork samples over one output pixel of `scale` artwork pixels, averaged
// with premultiplied alpha so transparent samples lend no colour.
Rgba averaged(int x, int y, double scale, int n) {
    Rgba sum{0, 0, 0, 0};
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const Rgba c = pixel((x + (i + 0.5) / n) * scale, (y + (j + 0.5) / n) * scale);
            sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
    }
    if (sum.a <= 0) return {0, 0, 0, 0};
    return {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / (n * n)};
}

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[2]) : SIZE;
    if ((argc != 2 && argc != 3) || size < 1 || size > SIZE) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [SIZE up to %d]\n", argv[0], SIZE);
        return 2;
    }
    const double scale = static_cast<double>(SIZE) / size;
    const int samples = static_cast<int>(std::ceil(scale));
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Rgba c = averaged(x, y, scale, samples);
            std::uint8_t* out = &image[(static_cast<std::size_t>(y) * size + x) * 4];
            out[0] = byte(c.r);
            out[1] = byte(c.g);
            out[2] = byte(c.b);
            out[3] = byte(c.a * 255);
        }
    }
    stbi_write_png_compression_level = 9;
    if (!stbi_write_png(argv[1], size, size, 4, image.data(), size * 4)) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
