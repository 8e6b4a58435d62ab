// Conversions between HSV and 16-bit RGB.
#pragma once

void hsv_to_rgb(int h, double s, double v, unsigned short *r, unsigned short *g, unsigned short *b);
void rgb_to_hsv(unsigned short r, unsigned short g, unsigned short b, int *h, double *s, double *v);
