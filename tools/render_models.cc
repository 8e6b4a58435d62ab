// Draws each stored fitting model alone, lit, from three angles, and the assembled fittings,
// into PNG files: render_models OUTPUT_DIRECTORY (on the display named by DISPLAY).
#include <GL/glx.h>
#include <GL/glu.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modes/pipeobjs.h"

// Builds display lists from nine models, draws each picture three times side by side in the back
// buffer, then reads the pixels back and encodes them as a PNG without an image library. main runs
// it: the GL context must be current before BuildLWO and lights, and the per-view matrices must be
// set before anything is drawn. A table entry either names a model, fitted to the view by its
// bounding box, or gives a number for draw_assembly, which places several lists together and adds
// the pipe. GL state such as winding, culling and material carries over from one draw to the next,
// so the helpers set or restore what they rely on.
static const char *progname = "render_models";
// Serves as both width and height of a view, which keeps the aspect of 1 given to gluPerspective
// right. The window is 1080 by 360.
static const int kView = 360; // pixels per view; three views side by side

// PNG with uncompressed deflate blocks: enough for looking at pictures.
static uint32_t crc32(const unsigned char *p, size_t n, uint32_t c = 0xffffffffu) {
    // Returns the running value without the final inversion; chunk applies the ~. The term 0u - (c
    // & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is mixed in
    // without a branch.
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c;
}

// Appends the highest byte first, as PNG wants its integers and zlib its checksum: 1080 becomes 0,
// 0, 4, 56.
static void put32(std::vector<unsigned char> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back((x >> s) & 0xff);
}

// The type and data share one buffer because the CRC covers both. The length counts the data alone
// and stays outside the CRC.
static void chunk(FILE *f, const char *type, const std::vector<unsigned char> &data) {
    std::vector<unsigned char> c(type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    std::vector<unsigned char> len;
    put32(len, data.size());
    put32(c, ~crc32(c.data(), c.size()));
    fwrite(len.data(), 1, 4, f);
    fwrite(c.data(), 1, c.size(), f);
}

// Expects w * h * 3 bytes with the bottom row first, as glReadPixels delivers them. PNG stores the
// top row first, hence the loop downwards.
static bool write_png(const std::string &path, int w, int h,
                      const std::vector<unsigned char> &rgb) {
    std::vector<unsigned char> raw; // rows from the top, each with filter byte 0
    for (int y = h - 1; y >= 0; y--) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + size_t(y) * w * 3, rgb.begin() + size_t(y + 1) * w * 3);
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    // Adler-32 of the unpacked bytes, filter bytes included. Reducing at every byte keeps both
    // sums below 65521, so b fits the upper 16 bits when they are joined.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw)
        a = (a + c) % 65521, b = (b + a) % 65521;
    // A stored block holds at most 65535 bytes, as its length has 16 bits. A 1080 by 360 picture
    // has 360 * 3241 = 1166760 raw bytes: 17 full blocks and a last one of 52665. The test for i
    // == 0 gives empty input its one final block.
    for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - i);
        // The block's header: 1 only on the last block, with the type bits 0 for stored, then the
        // length and its complement, low byte first, unlike the big-endian numbers elsewhere in
        // the file.
        z.push_back(i + n >= raw.size());
        z.push_back(n & 0xff), z.push_back(n >> 8), z.push_back(~n & 0xff),
            z.push_back((~n >> 8) & 0xff);
        z.insert(z.end(), raw.begin() + i, raw.begin() + i + n);
    }
    put32(z, (b << 16) | a);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    std::vector<unsigned char> ihdr;
    put32(ihdr, w), put32(ihdr, h);
    // 8 bits per channel, colour type 2 (RGB), then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(f, "IHDR", ihdr);
    chunk(f, "IDAT", z);
    chunk(f, "IEND", {});
    // Closing flushes what is still buffered, which can fail too, so its result counts.
    return fclose(f) == 0;
}

// clang-format off
//                         red   green blue  alpha
static const float red[4]   = {0.7f, 0.0f, 0.0f, 1.0f};
static const float gray[4]  = {0.2f, 0.2f, 0.2f, 1.0f};
static const float white[4] = {0.7f, 0.7f, 0.7f, 1.0f};
static const float blue[4]  = {0.0f, 0.0f, 0.7f, 1.0f};
// clang-format on

static void material(const float *c) {
    // Changes the diffuse colour alone; the specular colour and shininess come from lights.
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
}

// The positions have w = 0, so they are directions, and GL transforms them by the modelview matrix
// current at this call. Called under the identity, the lights stay fixed to the viewer while the
// object turns.
static void lights() {
    const float amb0[4] = {0.4f, 0.4f, 0.4f, 1}, dif0[4] = {1, 1, 1, 1}, pos0[4] = {1, 1, 1, 0};
    const float amb1[4] = {0.2f, 0.2f, 0.2f, 1}, dif1[4] = {0.5f, 0.5f, 0.5f, 1};
    const float pos1[4] = {-1, -1, 1, 0}, lamb[4] = {0.5f, 0.5f, 0.5f, 1};
    const float specular[4] = {0.7f, 0.7f, 0.7f, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, dif0);
    glLightfv(GL_LIGHT0, GL_POSITION, pos0);
    glLightfv(GL_LIGHT1, GL_AMBIENT, amb1);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, dif1);
    glLightfv(GL_LIGHT1, GL_POSITION, pos1);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, lamb);
    glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 60);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glEnable(GL_LIGHTING), glEnable(GL_LIGHT0), glEnable(GL_LIGHT1);
    glEnable(GL_DEPTH_TEST), glEnable(GL_NORMALIZE), glEnable(GL_CULL_FACE);
}

// The bend of a bolted elbow, as the pipes scene draws it, for the assembled picture.
static void bend() {
    // Seven of 25 steps make an arc of 100.8 degrees, while j goes fully round the tube.
    for (int i = 0; i < 7; i++)
        for (int j = 0; j < 25; j++) {
            double s[2] = {i * 2 * M_PI / 25, (i + 1) * 2 * M_PI / 25};
            double t[2] = {j * 2 * M_PI / 25, (j + 1) * 2 * M_PI / 25};
            glBegin(GL_QUADS);
            for (int c = 0; c < 4; c++) {
                // Walks the quad's corners in the order (s0,t1), (s1,t1), (s1,t0), (s0,t0), which
                // is counter-clockwise seen from outside. The tube's radius and that of its centre
                // line are both 1/3, so r runs from 0 to 2/3.
                double ss = s[c == 1 || c == 2], tt = t[c < 2];
                double r = cos(tt) / 3 + 1.0 / 3;
                glNormal3d(cos(ss) * cos(tt), -sin(ss) * cos(tt), sin(tt));
                glVertex3d(cos(ss) * r, -sin(ss) * r, sin(tt) / 3);
            }
            glEnd();
        }
}

// An open cylinder of radius 1/3 from -half to half. Step 24 repeats the angle of step 0 to close
// the strip.
static void tube_z(double half) {
    glBegin(GL_QUAD_STRIP);
    for (int k = 0; k <= 24; k++) {
        double a = k * M_PI / 12;
        glNormal3d(cos(a), sin(a), 0);
        glVertex3d(cos(a) / 3, sin(a) / 3, half);
        glVertex3d(cos(a) / 3, sin(a) / 3, -half);
    }
    glEnd();
}

struct Picture {
    const char *name;
    const LwoObject *model; // drawn alone, fitted to the view; null for an assembly
    int assembly;
    float centre[3], size; // of an assembly
};

// clang-format off
//   file name           model                  assembly centre            size (of an assembly)
static const Picture pictures[] = {
    {"BigValve",         &LWO_BigValve,         0,       {0, 0, 0},        0},
    {"Bolts3D",          &LWO_Bolts3D,          0,       {0, 0, 0},        0},
    {"GuageConnector",   &LWO_GuageConnector,   0,       {0, 0, 0},        0},
    {"GuageDial",        &LWO_GuageDial,        0,       {0, 0, 0},        0},
    {"GuageFace",        &LWO_GuageFace,        0,       {0, 0, 0},        0},
    {"GuageHead",        &LWO_GuageHead,        0,       {0, 0, 0},        0},
    {"PipeBetweenBolts", &LWO_PipeBetweenBolts, 0,       {0, 0, 0},        0},
    {"ElbowBolts",       &LWO_ElbowBolts,       0,       {0, 0, 0},        0},
    {"ElbowCoins",       &LWO_ElbowCoins,       0,       {0, 0, 0},        0},
    {"valve",            nullptr,               1,       {0.3f, 0, 0},     1.8f},
    {"gauge",            nullptr,               2,       {0, 0.7f, 0},     2.2f},
    {"bolted-bend",      nullptr,               3,       {0.1f, -0.1f, 0}, 1.6f},
};
// clang-format on

static GLuint lists[9];

// Draws into the view's matrix and may leave it rotated; the caller reloads it for the next view.
static void draw_assembly(int which) {
    glFrontFace(GL_CW);
    if (which == 1) { // a valve on a pipe along z
        material(red);
        glCallList(lists[6]);
        material(gray);
        glCallList(lists[1]);
        material(blue);
        glRotatef(30, 1, 0, 0);
        glCallList(lists[0]);
    } else if (which == 2) { // a gauge on a pipe along x
        glPushMatrix();
        glRotatef(90, 0, 1, 0);
        material(red);
        glCallList(lists[6]);
        material(gray);
        glCallList(lists[1]);
        glPopMatrix();
        glCallList(lists[2]);
        glPushMatrix();
        // The list is turned about its own origin first and then lifted, so it rotates in place.
        // No material call comes between lists[1] and here, and glPopMatrix does not bring back a
        // material.
        glTranslatef(0, 1.33333f, 0);
        glRotatef(45 + 100, 0, 0, -1);
        glCallList(lists[3]);
        glPopMatrix();
        material(red);
        glCallList(lists[5]);
        material(white);
        glCallList(lists[4]);
    } else { // the flanges and bolts on a bend, in the bend's frame
        // The transforms act on the points from the last to the first: the lists' origin goes to
        // (0, 1/3, 1/3), then (1/3, 1/3, 0), then (1/3, -1/3, 0). The pop matters, as bend is
        // drawn in the unturned frame.
        glPushMatrix();
        glRotatef(90, 0, 0, -1);
        glRotatef(90, 0, 1, 0);
        glTranslatef(0, 1.0f / 3, 1.0f / 3);
        material(red);
        glCallList(lists[8]);
        material(gray);
        glCallList(lists[7]);
        glPopMatrix();
    }
    // tube_z and bend wind their outsides counter-clockwise, the opposite of what is set for the
    // lists. With two-sided lighting the winding also decides which side gets its normals
    // reversed.
    glFrontFace(GL_CCW);
    glDisable(GL_CULL_FACE); // the open ends of the pipe show its inside
    material(red);
    if (which == 1) tube_z(1.0);
    if (which == 2) glRotatef(90, 0, 1, 0), tube_z(1.0);
    if (which == 3) bend();
    glEnable(GL_CULL_FACE);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "%s: usage: %s OUTPUT_DIRECTORY\n", progname, progname);
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "%s: cannot open display\n", progname);
        return 1;
    }
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE,   1, GLX_GREEN_SIZE,   1,   GLX_BLUE_SIZE,
                   1,        GLX_DEPTH_SIZE, 1, GLX_DOUBLEBUFFER, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    if (!vi) {
        fprintf(stderr, "%s: no GL visual\n", progname);
        return 1;
    }
    Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes swa = {};
    // A window needs a colormap made for its own visual, and the chosen one may differ from the
    // root's.
    swa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    Window win = XCreateWindow(dpy, root, 0, 0, 3 * kView, kView, 0, vi->depth, InputOutput,
                               vi->visual, CWColormap, &swa);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
    if (!ctx || !glXMakeCurrent(dpy, win, ctx)) {
        fprintf(stderr, "%s: no GL context\n", progname);
        return 1;
    }
    // The order must match the first nine entries of pictures, which find their list by their own
    // index, and draw_assembly uses the same numbers: lists[6] is LWO_PipeBetweenBolts.
    const LwoObject *models[9] = {&LWO_BigValve,         &LWO_Bolts3D,    &LWO_GuageConnector,
                                  &LWO_GuageDial,        &LWO_GuageFace,  &LWO_GuageHead,
                                  &LWO_PipeBetweenBolts, &LWO_ElbowBolts, &LWO_ElbowCoins};
    for (int i = 0; i < 9; i++)
        lists[i] = BuildLWO(0, models[i]);
    lights();
    glShadeModel(GL_SMOOTH);
    const float angles[3][2] = {{0, 0}, {35, -40}, {-30, 140}}; // about x, then y
    int status = 0;
    for (const Picture &pic : pictures) {
        glDrawBuffer(GL_BACK);
        glClearColor(0.05f, 0.05f, 0.1f, 1);
        // Clearing ignores the viewport, so it is done once per picture; inside the loop over
        // views it would wipe the views already drawn.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        float centre[3] = {pic.centre[0], pic.centre[1], pic.centre[2]}, size = pic.size;
        if (pic.model) {
            // The limits start inside out, so the first point replaces both. The longest side of
            // the box becomes the size.
            float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
            for (int i = 0; i < pic.model->num_pnts; i++)
                for (int c = 0; c < 3; c++)
                    lo[c] = std::min(lo[c], pic.model->pnts[i][c]),
                    hi[c] = std::max(hi[c], pic.model->pnts[i][c]);
            size = 0;
            for (int c = 0; c < 3; c++)
                centre[c] = (lo[c] + hi[c]) / 2, size = std::max(size, hi[c] - lo[c]);
        }
        for (int v = 0; v < 3; v++) {
            glViewport(v * kView, 0, kView, kView);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            gluPerspective(30, 1, 0.1, 100);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // Set again after the identity is loaded and before the view's rotation, or the lights
            // would turn with the object.
            lights();
            // Read upwards: centre the object, turn it about y, then x, then move it away. At 2.6
            // sizes a 30 degree view spans about 1.39 sizes, which leaves a margin around it.
            glTranslatef(0, 0, -size * 2.6f);
            glRotatef(angles[v][0], 1, 0, 0);
            glRotatef(angles[v][1], 0, 1, 0);
            glTranslatef(-centre[0], -centre[1], -centre[2]);
            if (pic.model) {
                material(red);
                glFrontFace(GL_CW);
                glCallList(lists[&pic - pictures]);
                glFrontFace(GL_CCW);
            } else {
                draw_assembly(pic.assembly);
            }
        }
        glFinish();
        std::vector<unsigned char> rgb(size_t(3) * kView * kView * 3);
        // The buffers are never swapped, so the picture is still in the back buffer.
        glReadBuffer(GL_BACK);
        // Rows are packed without padding, as write_png computes its offsets from w * 3 for any
        // width.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 3 * kView, kView, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        std::string path = std::string(argv[1]) + "/" + pic.name + ".png";
        if (!write_png(path, 3 * kView, kView, rgb)) {
            fprintf(stderr, "%s: cannot write %s\n", progname, path.c_str());
            // A failed file changes the exit status, but the remaining pictures are still drawn.
            status = 1;
        }
    }
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, ctx);
    XCloseDisplay(dpy);
    return status;
}
