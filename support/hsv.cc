// Conversions between HSV (degrees, 0-1, 0-1) and 16-bit X RGB components.
#include "support/hsv.h"

// Which of v, p, q, t becomes red, green and blue in each sixth of the hue circle.
enum { V, P, Q, T };
// clang-format off
//                               R  G  B
static const int sector[6][3] = {{V, T, P},  // red to yellow
                                 {Q, V, P},  // yellow to green
                                 {P, V, T},  // green to cyan
                                 {P, Q, V},  // cyan to blue
                                 {T, P, V},  // blue to magenta
                                 {V, P, Q}}; // magenta to red
// clang-format on

static double clamp01(double x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
}

void hsv_to_rgb(int h, double s, double v, unsigned short *r, unsigned short *g,
                unsigned short *b) {
    s = clamp01(s);
    v = clamp01(v);
    int deg = h % 360;
    if (deg < 0) deg += 360; // a negative hue counts backwards round the circle
    double H = deg / 60.0;
    int i = int(H); // 0 to 5
    double f = H - i;
    double p = v * (1 - s);
    double q = v * (1 - s * f);
    double t = v * (1 - s * (1 - f));
    const double value_of[] = {v, p, q, t};
    double R = value_of[sector[i][0]], G = value_of[sector[i][1]], B = value_of[sector[i][2]];
    *r = (unsigned short)(R * 65535);
    *g = (unsigned short)(G * 65535);
    *b = (unsigned short)(B * 65535);
}

void rgb_to_hsv(unsigned short r, unsigned short g, unsigned short b, int *h, double *s,
                double *v) {
    double R = r / 65535.0, G = g / 65535.0, B = b / 65535.0;
    double cmax = R, cmin = G;
    char from = 'r';
    if (R < G) cmax = G, cmin = R, from = 'g';
    if (cmax < B) cmax = B, from = 'b';
    if (cmin > B) cmin = B;
    double delta = cmax - cmin;
    *v = cmax;
    if (delta == 0) {
        *h = 0;
        *s = 0;
        return;
    }
    *s = delta / cmax;
    double H = from == 'r'   ? (G - B) / delta
               : from == 'g' ? (B - R) / delta + 2
                             : (R - G) / delta + 4;
    if (H < 0) H += 6;
    *h = int(H * 60);
}
