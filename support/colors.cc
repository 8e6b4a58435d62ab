// Colour palettes built in HSV (ramps, closed paths, random sets) and allocated in X colormaps.
#include "support/colors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/fatal.h"
#include "support/hsv.h"
#include "support/resources.h"
#include "support/visual.h"
#include "support/yarandom.h"

// Last: the toolkit-internal header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

static const unsigned short DO_RGB = DoRed | DoGreen | DoBlue;
enum { MAX_PATH_POINTS = 49 };

// A zero-filled scratch array of n entries (one at least), freed when it goes out of scope.
template <class T> using Scratch = std::unique_ptr<T[], void (*)(void *)>;
template <class T> static Scratch<T> scratch(int n) {
    return Scratch<T>(static_cast<T *>(xcalloc(n > 0 ? n : 1, sizeof(T))), free);
}

// A random real from 0 to f inclusive.
static double random_fraction(double f) {
    return ya_random() / (4294967295.0 / f);
}

static void set_hsv(XColor *c, int h, double s, double v) {
    c->flags = DO_RGB;
    hsv_to_rgb(h, s, v, &c->red, &c->green, &c->blue);
}

void free_colors(Display *dpy, Colormap cmap, XColor *colors, int ncolors) {
    if (ncolors <= 0) return;
    auto pixels = scratch<unsigned long>(ncolors);
    for (int i = 0; i < ncolors; i++)
        pixels[i] = colors[i].pixel;
    XFreeColors(dpy, cmap, pixels.get(), ncolors, 0);
}

// Asks in halving batches, so that a crowded colormap still gives up every free cell.
void allocate_writable_colors(Display *dpy, Colormap cmap, unsigned long *pixels, int *ncolorsP) {
    int desired = *ncolorsP, obtained = 0, batch = desired;
    while (obtained < desired && batch > 0) {
        if (batch > desired - obtained) batch = desired - obtained;
        if (XAllocColorCells(dpy, cmap, False, nullptr, 0, pixels + obtained, batch))
            obtained += batch;
        else
            batch /= 2;
    }
    *ncolorsP = obtained;
}

void complain(int wanted, int got, int wanted_writable, int got_writable) {
    if (got > wanted - 10) return;
    if (wanted_writable && !got_writable)
        fprintf(stderr, "%s: wanted %d writable colors; got %d read-only colors.\n", progname,
                wanted, got);
    else
        fprintf(stderr, "%s: wanted %d%s colors; got %d.\n", progname, wanted,
                got_writable ? " writable" : "", got);
}

// clang-format off
// Palette sizes above `above` shrink by `step` after a failed allocation; 2 or less gives 0.
static const struct { int above, step; } shrink_steps[] = {
    // above  step
    {  170,   20 },
    {  100,   10 },
    {   75,    5 },
    {   25,    3 },
    {   10,    2 },
    {    2,    1 },
};
// clang-format on

int shrink_color_count(int n) {
    for (const auto &row : shrink_steps)
        if (n > row.above) return n - row.step;
    return 0;
}

// Allocates the first ncolors entries: writable cells holding their colours when writable_p
// and the cells can be had, else read-only copies. False, holding nothing, when the colormap
// is too full for them.
static bool allocate_table(Display *dpy, Colormap cmap, XColor *colors, int ncolors,
                           int writable_p) {
    if (writable_p) {
        auto pixels = scratch<unsigned long>(ncolors);
        if (XAllocColorCells(dpy, cmap, False, nullptr, 0, pixels.get(), ncolors)) {
            for (int i = 0; i < ncolors; i++)
                colors[i].pixel = pixels[i];
            XStoreColors(dpy, cmap, colors, ncolors);
            return true;
        }
    }
    for (int i = 0; i < ncolors; i++) {
        XColor copy = colors[i]; // the entry keeps the colour asked for, not the nearest match
        if (!XAllocColor(dpy, cmap, &copy)) {
            free_colors(dpy, cmap, colors, i);
            return false;
        }
        colors[i].pixel = copy.pixel;
    }
    return true;
}

// n steps from (h1, s1, v1) towards (h2, s2, v2); a closed ramp then comes back down the
// rest of the table.
static void fill_ramp(int h1, double s1, double v1, int h2, double s2, double v2, XColor *colors,
                      int ncolors, int n, int closed_p) {
    memset(colors, 0, sizeof(XColor) * ncolors);
    double dh = double(h2 - h1) / n, ds = (s2 - s1) / n, dv = (v2 - v1) / n;
    for (int i = 0; i < n; i++)
        set_hsv(&colors[i], int(h1 + i * dh), s1 + i * ds, v1 + i * dv);
    if (closed_p)
        for (int i = n; i < ncolors; i++)
            colors[i] = colors[ncolors - i];
}

void make_color_ramp(Display *dpy, Colormap cmap, int h1, double s1, double v1, int h2, double s2,
                     double v2, XColor *colors, int *ncolorsP, int closed_p, int allocate_p,
                     int writable_p) {
    if (*ncolorsP <= 0) { // an empty table has no room for even one colour
        *ncolorsP = 0;
        return;
    }
    int total = *ncolorsP;
    int wanted_writable = allocate_p && writable_p;
    int wanted = closed_p ? total / 2 + 1 : total;
    int n;
    for (;;) {
        n = closed_p ? total / 2 + 1 : total;
        fill_ramp(h1, s1, v1, h2, s2, v2, colors, *ncolorsP, n, closed_p);
        if (!allocate_p) return;
        if (allocate_table(dpy, cmap, colors, *ncolorsP, writable_p)) break;
        total = shrink_color_count(total);
        *ncolorsP = total;
        if (total <= 0) {
            n = 0;
            break;
        }
    }
    if (n == 0 && wanted_writable) return; // the caller will try again read-only
    complain(wanted, n, wanted_writable, wanted_writable);
}

void make_color_path(Display *dpy, Colormap cmap, int npoints, const int *h, const double *s,
                     const double *v, XColor *colors, int *ncolorsP, int allocate_p,
                     int writable_p) {
    if (npoints <= 0 || *ncolorsP <= 0) {
        *ncolorsP = 0;
        return;
    }
    if (npoints == 2) {
        make_color_ramp(dpy, cmap, h[0], s[0], v[0], h[1], s[1], v[1], colors, ncolorsP, True,
                        allocate_p, writable_p);
        return;
    }
    if (npoints > MAX_PATH_POINTS) npoints = MAX_PATH_POINTS;

    // Segment i runs from point i to point j = i + 1, the last one back to the first.
    double DH[MAX_PATH_POINTS], L[MAX_PATH_POINTS];
    double hstep[MAX_PATH_POINTS], sstep[MAX_PATH_POINTS], vstep[MAX_PATH_POINTS];
    int N[MAX_PATH_POINTS], dir[MAX_PATH_POINTS];
    int total = *ncolorsP;
    for (;;) {
        double length = 0;
        for (int i = 0; i < npoints; i++) {
            int j = (i + 1) % npoints;
            DH[i] = std::fabs(double(h[i] - h[j])) / 360;
            if (DH[i] > 0.5) DH[i] = 1 - DH[i]; // the shorter way round the circle
            double ds = s[j] - s[i], dv = v[j] - v[i];
            L[i] = std::sqrt(DH[i] * DH[i] + ds * ds + dv * dv);
            length += L[i];
        }
        if (length < 0.0001) { // every point the same colour
            *ncolorsP = 0;
            return;
        }
        double shares = 0;
        for (int i = 0; i < npoints; i++) {
            int j = (i + 1) % npoints;
            double share = L[i] / length;
            shares += share;
            N[i] = int(total * share);
            if (N[i] > 0) {
                hstep[i] = DH[i] / N[i] * 360;
                sstep[i] = (s[j] - s[i]) / N[i];
                vstep[i] = (v[j] - v[i]) / N[i];
            }
            int d = h[j] - h[i];
            dir[i] = (d >= 0 && d <= 180) || d < -180 ? 1 : -1;
        }
        if (shares < 0.99999 || shares > 1.00001) abort();

        memset(colors, 0, sizeof(XColor) * *ncolorsP);
        int k = 0;
        for (int i = 0; i < npoints; i++)
            for (int m = 0; m < N[i] && k < total; m++) {
                double hue = h[i] + m * hstep[i] * dir[i];
                if (hue < 0) hue += 360;
                set_hsv(&colors[k++], int(hue), s[i] + m * sstep[i], v[i] + m * vstep[i]);
            }
        if (k < *ncolorsP) *ncolorsP = k;
        if (k == 0 || !allocate_p) return;
        if (allocate_table(dpy, cmap, colors, *ncolorsP, writable_p)) return;
        total = shrink_color_count(total);
        *ncolorsP = total;
        if (total <= 0) return;
    }
}

void make_color_loop(Display *dpy, Colormap cmap, int h0, double s0, double v0, int h1, double s1,
                     double v1, int h2, double s2, double v2, XColor *colors, int *ncolorsP,
                     int allocate_p, int writable_p) {
    const int h[3] = {h0, h1, h2};
    const double s[3] = {s0, s1, s2}, v[3] = {v0, v1, v2};
    make_color_path(dpy, cmap, 3, h, s, v, colors, ncolorsP, allocate_p, writable_p);
}

// Whether the visual has writable cells, asked of the screen the visual belongs to; a visual
// on none of the display's screens counts as read-only.
static int visual_has_writable_cells(Display *dpy, Visual *visual) {
    if (!visual) return 0;
    for (int i = 0; i < ScreenCount(dpy); i++) {
        Screen *screen = ScreenOfDisplay(dpy, i);
        for (int d = 0; d < screen->ndepths; d++)
            for (int k = 0; k < screen->depths[d].nvisuals; k++) {
                Visual *own = &screen->depths[d].visuals[k];
                if (own == visual || own->visualid == visual->visualid)
                    return has_writable_cells(screen, own);
            }
    }
    return 0;
}

static int wants_writable(int allocate_p, const int *writable_pP) {
    return allocate_p && writable_pP && *writable_pP;
}

// Clears a writable request that the visual cannot satisfy.
static void check_writable(Display *dpy, Visual *visual, int allocate_p, int *writable_pP) {
    if (wants_writable(allocate_p, writable_pP) && !visual_has_writable_cells(dpy, visual))
        *writable_pP = 0;
}

// Two to five random points far enough apart, bright and saturated enough on average.
static void choose_path_points(int npoints, int *h, double *s, double *v) {
    for (;;) {
        double sum_s = 0, sum_v = 0;
        for (int i = 0; i < npoints; i++) {
            for (;;) {
                h[i] = ya_random() % 360;
                s[i] = random_fraction(1.0);
                v[i] = random_fraction(0.8) + 0.2;
                if (i == 0) break;
                int j = i == npoints - 1 ? 0 : i - 1;
                double dh = std::fabs(h[j] / 360.0 - h[i] / 360.0);
                if (dh > 0.5) dh = 1 - dh;
                double ds = s[j] - s[i], dv = v[j] - v[i];
                if (std::sqrt(dh * dh + ds * ds + dv * dv) >= 0.2) break;
            }
            sum_s += s[i];
            sum_v += v[i];
        }
        if (sum_s / npoints >= 0.2 && sum_v / npoints >= 0.3) return;
    }
}

void make_smooth_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                          int *ncolorsP, int allocate_p, int *writable_pP, int verbose_p) {
    int n = *ncolorsP;
    int wanted_writable = wants_writable(allocate_p, writable_pP);
    if (*ncolorsP <= 0) return;

    unsigned r = ya_random() % 20;
    int npoints = r < 6 ? 2 : r < 16 ? 3 : r < 19 ? 4 : 5;
    int h[5];
    double s[5], v[5];
    choose_path_points(npoints, h, s, v);

    check_writable(dpy, visual, allocate_p, writable_pP);
    for (;;) {
        int writable = writable_pP && *writable_pP;
        make_color_path(dpy, cmap, npoints, h, s, v, colors, &n, allocate_p, writable);
        if (!(allocate_p && writable && n <= 0)) break;
        n = *ncolorsP; // no cells at all: settle for read-only colours
        *writable_pP = 0;
    }
    if (verbose_p) complain(*ncolorsP, n, wanted_writable, wanted_writable && *writable_pP);
    *ncolorsP = n;
}

void make_uniform_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                           int *ncolorsP, int allocate_p, int *writable_pP, int verbose_p) {
    int n = *ncolorsP;
    int wanted_writable = wants_writable(allocate_p, writable_pP);
    double S = (ya_random() % 34 + 66) / 100.0;
    double V = (ya_random() % 34 + 66) / 100.0;
    if (*ncolorsP <= 0) return;

    check_writable(dpy, visual, allocate_p, writable_pP);
    for (;;) {
        int writable = writable_pP && *writable_pP;
        make_color_ramp(dpy, cmap, 0, S, V, 359, S, V, colors, &n, False, allocate_p, writable);
        if (!(allocate_p && writable && n <= 0)) break;
        n = *ncolorsP; // no cells at all: settle for read-only colours
        *writable_pP = 0;
    }
    if (verbose_p) complain(*ncolorsP, n, wanted_writable, wanted_writable && *writable_pP);
    *ncolorsP = n;
}

// The replies to a batch of colour requests, sequence numbers first to last.
struct ColorBatch {
    unsigned long first, last;
    XColor *colors;
    int failed; // index of the first request refused, else the batch's size
};

// Takes the pixel of each reply of the batch as it arrives; errors go on to the error handler.
static Bool color_batch_reply(Display *dpy, xReply *rep, char *buf, int len, XPointer data) {
    ColorBatch *batch = reinterpret_cast<ColorBatch *>(data);
    unsigned long seq = dpy->last_request_read;
    if (seq < batch->first || seq > batch->last) return False;
    int i = int(seq - batch->first);
    if (rep->generic.type == X_Error) {
        if (i < batch->failed) batch->failed = i;
        return False;
    }
    xAllocColorReply buffer;
    auto *reply = reinterpret_cast<xAllocColorReply *>(
        _XGetAsyncReply(dpy, reinterpret_cast<char *>(&buffer), rep, buf, len,
                        (SIZEOF(xAllocColorReply) - SIZEOF(xReply)) >> 2, True));
    batch->colors[i].pixel = reply->pixel;
    return True;
}

// XAllocColor for each of the n colours in order, as one batch of requests instead of one
// round trip each. Only for a colormap of a static visual class, where asking allocates no
// cell and cannot be refused: the server sees exactly the requests that one XAllocColor after
// the other would send. The entries keep the colours asked for and get their pixels; the
// result is the number allocated before the first refusal. A request answered with an error
// (a colormap that does not exist) reaches the error handler as usual, but so do the errors of
// the requests after it, which have gone out with it.
static int allocate_static_colors(Display *dpy, Colormap cmap, XColor *colors, int n) {
    if (n <= 0) return 0;
    LockDisplay(dpy);
    ColorBatch batch = {dpy->request + 1, dpy->request + n - 1, colors, n};
    _XAsyncHandler async;
    async.next = dpy->async_handlers;
    async.handler = color_batch_reply;
    async.data = reinterpret_cast<XPointer>(&batch);
    dpy->async_handlers = &async;
    for (int i = 0; i < n; i++) {
        xAllocColorReq *req;
        GetReq(AllocColor, req);
        req->cmap = cmap;
        req->red = colors[i].red;
        req->green = colors[i].green;
        req->blue = colors[i].blue;
    }
    xAllocColorReply reply;
    bool last_ok = _XReply(dpy, reinterpret_cast<xReply *>(&reply), 0, xTrue);
    DeqAsyncHandler(dpy, &async);
    UnlockDisplay(dpy);
    SyncHandle();
    if (last_ok)
        colors[n - 1].pixel = reply.pixel;
    else if (batch.failed == n)
        batch.failed = n - 1;
    return batch.failed;
}

void make_random_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                          int *ncolorsP, int bright_p, int allocate_p, int *writable_pP,
                          int verbose_p) {
    int wanted_writable = wants_writable(allocate_p, writable_pP);
    int n = *ncolorsP;
    if (*ncolorsP <= 0) return;

    check_writable(dpy, visual, allocate_p, writable_pP);
    for (int i = 0; i < n; i++) {
        colors[i].flags = DO_RGB;
        if (bright_p) {
            int h = ya_random() % 360;
            double s = (ya_random() % 70 + 30) / 100.0;
            double v = (ya_random() % 34 + 66) / 100.0;
            hsv_to_rgb(h, s, v, &colors[i].red, &colors[i].green, &colors[i].blue);
        } else {
            colors[i].red = ya_random() % 65535;
            colors[i].green = ya_random() % 65535;
            colors[i].blue = ya_random() % 65535;
        }
    }
    if (!allocate_p) return;

    for (;;) {
        if (writable_pP && *writable_pP) {
            auto pixels = scratch<unsigned long>(n);
            allocate_writable_colors(dpy, cmap, pixels.get(), &n);
            for (int i = 0; i < n; i++)
                colors[i].pixel = pixels[i];
            if (n > 0) XStoreColors(dpy, cmap, colors, n);
        } else if (visual && !(visual->c_class & 1)) {
            n = allocate_static_colors(dpy, cmap, colors, n);
        } else {
            int i = 0;
            for (; i < n; i++) {
                XColor copy = colors[i];
                if (!XAllocColor(dpy, cmap, &copy)) break;
                colors[i].pixel = copy.pixel;
            }
            n = i;
        }
        if (!(n == 0 && writable_pP && *writable_pP)) break;
        n = *ncolorsP; // no cells at all: settle for read-only colours
        *writable_pP = 0;
    }
    if (verbose_p) complain(*ncolorsP, n, wanted_writable, wanted_writable && *writable_pP);
    *ncolorsP = n;
}

// The colours move distance places up the table; each entry keeps its own cell.
void rotate_colors(Display *dpy, Colormap cmap, XColor *colors, int ncolors, int distance) {
    if (ncolors < 2) return;
    distance %= ncolors;
    auto rotated = scratch<XColor>(ncolors);
    for (int i = 0; i < ncolors; i++) {
        int from = i - distance;
        if (from < 0) from += ncolors;
        if (from >= ncolors) from -= ncolors;
        rotated[i] = colors[from];
        rotated[i].pixel = colors[i].pixel;
    }
    XStoreColors(dpy, cmap, rotated.get(), ncolors);
    XFlush(dpy);
    memcpy(colors, rotated.get(), sizeof(XColor) * ncolors);
}
