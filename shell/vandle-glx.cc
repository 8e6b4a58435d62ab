// The GL driver of the X11 window system: contexts, swaps, sub-buffer copies and fonts through GLX.
#include "shell/vandle-glx.h"

#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/x11.h"
#include "support/extensions.h"
#include "support/fatal.h"
#include "support/resources.h"
#include "support/visual.h"
#include "support/xtrap.h"

#ifndef GLX_BACK_BUFFER_AGE_EXT
#define GLX_BACK_BUFFER_AGE_EXT 0x20F4
#endif
#ifndef GLX_RENDERER_ACCELERATED_MESA
#define GLX_RENDERER_ACCELERATED_MESA 0x8186
#endif
#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif
#ifndef GLX_SWAP_METHOD_OML
#define GLX_SWAP_METHOD_OML 0x8060
#define GLX_SWAP_COPY_OML 0x8062
#endif

typedef void (*CopySubBufferFn)(Display *, GLXDrawable, int, int, int, int);
typedef Bool (*QueryRendererFn)(int, unsigned *);

// GLX's entry points, looked up once for every scene.
static struct GlxState {
    CopySubBufferFn copy_sub_buffer;
    bool copy_looked_up;
} glx;

// Where a scene of a monitor of the root is drawn by a GL that draws in the program's memory
// (not accelerated): its context is current on a pbuffer of one pixel, never on the root, whose
// buffers (the root's size, depth and all, in the program's memory) are then never made; its
// area goes from its framebuffer object to the root through a shared-memory image of its own,
// one copy of memory as the GL's own showing is. An accelerated GL keeps the window's buffers,
// which are not the program's memory, and shows as before.
struct GlxApart {
    bool possible; // asked once, with the context first current
    GLXPbuffer pbuffer;
    XImage *image; // the area buffer's size, rows top down
    XShmSegmentInfo shm;
    bool put_pending; // the server may still be reading the image
};

// A scene's own context.
struct GlxContext {
    GLContextHolder holder;
    GLXContext context;
    int can_copy; // GLX can copy a part of the back buffer; -1 until asked
    // The size of the back buffer of the scene's window as the GL last made it, or -1 while it
    // may have changed since (glx_copy_rect measures it again then): the GL takes a new size of
    // the window at a swap, and may when a context is made current on it anew (as another
    // scene's is, on the root that several monitors' scenes share), but not when the one current
    // there is made current again; and at the size the window has at that moment, which may
    // already differ from the size the program last heard of. A copy from outside the buffer
    // would be an X error. A window of the scene's own (a layer's window on its monitor) keeps
    // its buffer's size while other scenes draw elsewhere: it changes only at the scene's swaps
    // and with the window's size (glx_surface_resized).
    int back_width, back_height;
    GlxApart apart;
};

static GlxContext *glx_context_of(ModeContext *mi) {
    return reinterpret_cast<GlxContext *>(mi->gl);
}

// The scene's back buffer may have a new size.
static void forget_back_size(ModeContext *mi) {
    GlxContext *gl = glx_context_of(mi);
    gl->back_width = gl->back_height = -1;
}

// A new context for the window's visual, current on the window.
static GLXContext new_context(X11Surface *s) {
    Display *dpy = s->display;
    Visual *visual = s->attributes.visual;
    Screen *screen = s->attributes.screen;

    XVisualInfo vi_in = {};
    vi_in.screen = screen_number(screen);
    vi_in.visualid = XVisualIDFromVisual(visual);
    int n = 0;
    XVisualInfo *vi_out = XGetVisualInfo(dpy, VisualIDMask | VisualScreenMask, &vi_in, &n);
    if (!vi_out) die(1, "visual 0x%x is not on its window's screen.", (unsigned)vi_in.visualid);

    // A server refuses a context for a visual with BadValue: that is a plain failure here, not
    // an X error for the program's handler. Other errors still reach that handler.
    GLXContext glx_context = nullptr;
    if (trap_x_errors(dpy, BadValue, [&] {
            glx_context = glXCreateContext(dpy, vi_out, nullptr, True);
        }) != Success)
        glx_context = nullptr;
    XFree(vi_out);

    if (!glx_context)
        die(1, "couldn't create GL context for visual 0x%x.",
            (unsigned)XVisualIDFromVisual(visual));

    return glx_context;
}

// The colour indices of a context of a colour-index visual, with it current.
static void set_indices(Screen *screen) {
    GLboolean rgba_mode = GL_TRUE;
    glGetBooleanv(GL_RGBA_MODE, &rgba_mode);
    if (!rgba_mode) {
        glIndexi((GLint)WhitePixelOfScreen(screen));
        glClearIndex((GLfloat)BlackPixelOfScreen(screen));
    }
}

// A pbuffer of one pixel of the configuration of the window's visual, or None.
static GLXPbuffer new_pbuffer(X11Surface *s) {
    int n = 0;
    VisualID id = XVisualIDFromVisual(s->attributes.visual);
    GLXFBConfig *configs = glXGetFBConfigs(s->display, screen_number(s->attributes.screen), &n);
    GLXPbuffer pbuffer = None;
    for (int i = 0; i < n && !pbuffer; i++) {
        int vid = 0, types = 0;
        if (glXGetFBConfigAttrib(s->display, configs[i], GLX_VISUAL_ID, &vid) != Success ||
            VisualID(vid) != id ||
            glXGetFBConfigAttrib(s->display, configs[i], GLX_DRAWABLE_TYPE, &types) != Success ||
            !(types & GLX_PBUFFER_BIT))
            continue;
        const int attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        trap_x_errors(s->display, ANY_X_ERROR,
                      [&] { pbuffer = glXCreatePbuffer(s->display, configs[i], attributes); });
    }
    if (configs) XFree(configs);
    return pbuffer;
}

// A new pbuffer with the context current on it, or None where either cannot be had (what the
// server says of a refusal never reaches the program's handler).
static GLXPbuffer current_pbuffer(X11Surface *s, GLXContext context) {
    GLXPbuffer pbuffer = new_pbuffer(s);
    if (!pbuffer) return None;
    Bool made = False;
    if (trap_x_errors(s->display, ANY_X_ERROR, [&] {
            made = glXMakeContextCurrent(s->display, pbuffer, pbuffer, context);
        }) == Success &&
        made)
        return pbuffer;
    glXDestroyPbuffer(s->display, pbuffer);
    return None;
}

// Whether the window's pixels are the GL's blue, green, red and alpha bytes as they lie in
// memory, and the server takes shared memory.
static bool image_fits(X11Surface *s) {
    const Visual *v = s->attributes.visual;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && ImageByteOrder(s->display) == LSBFirst &&
           v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff &&
           (s->attributes.depth == 24 || s->attributes.depth == 32) &&
           XShmQueryVersion(s->display, &major, &minor, &pixmaps);
}

// With the context current on the pbuffer: the GL draws in the program's memory and reads
// rows top down.
static bool gl_fits(X11Surface *s) {
    int screen = XScreenNumberOfScreen(s->attributes.screen);
    if (!extension_listed(glXQueryExtensionsString(s->display, screen), "GLX_MESA_query_renderer") ||
        !extension_listed(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)),
                          "GL_MESA_pack_invert"))
        return false;
    auto query = (QueryRendererFn)glXGetProcAddressARB(
        (const GLubyte *)"glXQueryCurrentRendererIntegerMESA");
    unsigned accelerated = 1;
    return query && query(GLX_RENDERER_ACCELERATED_MESA, &accelerated) && !accelerated;
}

static GLContextHolder *glx_create_context(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = static_cast<GlxContext *>(xcalloc(1, sizeof(GlxContext)));
    gl->holder.driver = &glx_driver;
    gl->context = new_context(s);
    gl->can_copy = -1;
    gl->back_width = gl->back_height = -1;
    // A scene of a monitor of the root starts apart where it can; one of the whole window may
    // go apart once its window is shared.
    GlxApart &a = gl->apart;
    bool fits = s->on_root && image_fits(s); // the root's monitors share its window
    if (mi->part_of_surface && fits) a.pbuffer = current_pbuffer(s, gl->context);
    if (!a.pbuffer) glXMakeCurrent(s->display, s->window, gl->context);
    a.possible = fits && gl_fits(s);
    if (a.pbuffer && !a.possible) {
        glXMakeCurrent(s->display, s->window, gl->context);
        glXDestroyPbuffer(s->display, a.pbuffer);
        a.pbuffer = None;
    }
    set_indices(s->attributes.screen);
    return &gl->holder;
}

// The image goes; the server has finished with it first.
static void drop_image(X11Surface *s, GlxApart &a) {
    if (!a.image) return;
    XSync(s->display, False);
    XShmDetach(s->display, &a.shm);
    XDestroyImage(a.image);
    shmdt(a.shm.shmaddr);
    a.image = nullptr;
    a.put_pending = false;
}

// An image of that size in shared memory that the server has attached; false, with none, where
// it cannot be had. The segment is marked for removal once both are attached, so that it goes
// with the program however it ends.
static bool make_image(X11Surface *s, GlxApart &a, int width, int height) {
    drop_image(s, a);
    a.shm = XShmSegmentInfo{};
    XImage *image = XShmCreateImage(s->display, s->attributes.visual, s->attributes.depth,
                                    ZPixmap, nullptr, &a.shm, width, height);
    if (!image) return false;
    if (image->bits_per_pixel != 32 || image->bytes_per_line % 4) {
        XDestroyImage(image);
        return false;
    }
    a.shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (a.shm.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    a.shm.shmaddr = image->data = static_cast<char *>(shmat(a.shm.shmid, nullptr, 0));
    a.shm.readOnly = True;
    bool attached = image->data != reinterpret_cast<char *>(-1) &&
                    trap_x_errors(s->display, ANY_X_ERROR,
                                  [&] { XShmAttach(s->display, &a.shm); }) == Success;
    shmctl(a.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (image->data != reinterpret_cast<char *>(-1)) shmdt(image->data);
        XDestroyImage(image);
        return false;
    }
    a.image = image;
    return true;
}

// A context that is current would only go once it is no longer.
static void glx_destroy_context(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = glx_context_of(mi);
    if (glXGetCurrentContext() == gl->context) glXMakeCurrent(s->display, None, nullptr);
    glXDestroyContext(s->display, gl->context);
    drop_image(s, gl->apart);
    if (gl->apart.pbuffer) glXDestroyPbuffer(s->display, gl->apart.pbuffer);
    free(gl);
    mi->gl = nullptr;
}

// Apart from the window while the scene draws in its area buffer, where it can be: with a
// pbuffer, and an image of the buffer's size.
static bool stays_apart(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = glx_context_of(mi);
    GlxApart &a = gl->apart;
    const AreaBuffer &area = gl->holder.area;
    if (!a.possible || !area.fbo) return false;
    if (!a.pbuffer) a.pbuffer = current_pbuffer(s, gl->context);
    if (a.pbuffer && a.image && a.image->width == area.width && a.image->height == area.height)
        return true;
    if (a.pbuffer && make_image(s, a, area.width, area.height)) return true;
    a.possible = false; // the window's buffers from now on
    drop_image(s, a);
    return false;
}

static void glx_make_current(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = glx_context_of(mi);
    GLXContext context = gl->context;
    gl->holder.apart = stays_apart(mi);
    if (gl->holder.apart) {
        glXMakeContextCurrent(s->display, gl->apart.pbuffer, gl->apart.pbuffer, context);
        return;
    }
    bool anew = glXGetCurrentContext() != context || glXGetCurrentDrawable() != s->window;
    glXMakeCurrent(s->display, s->window, context);
    if (anew && mi->part_of_surface) forget_back_size(mi);
}

// Reads the rectangle of the area buffer into the image, rows top down, and puts it in the
// scene's area of the window.
static void glx_put_area(ModeContext *mi, int x0, int y0, int x1, int y1) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = glx_context_of(mi);
    GlxApart &a = gl->apart;
    // The image is remade with the object at each new size (make_current): never read an
    // object of another size into it.
    const AreaBuffer &area = gl->holder.area;
    if (!a.image || a.image->width != area.width || a.image->height != area.height) return;
    if (x1 <= x0 || y1 <= y0) return;
    if (a.put_pending) XSync(s->display, False);
    int top = a.image->height - y1;
    GLint read_buffer = GL_COLOR_ATTACHMENT0;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, a.image->bytes_per_line / 4);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_BYTE,
                 a.image->data + ptrdiff_t(top) * a.image->bytes_per_line + x0 * 4);
    glPopClientAttrib();
    glReadBuffer(GLenum(read_buffer));
    XShmPutImage(s->display, s->window, s->gc, a.image, x0, top, s->x + x0, s->y + top,
                 unsigned(x1 - x0), unsigned(y1 - y0), False);
    XFlush(s->display);
    a.put_pending = true;
}

// The window has a new size, which the GL gives its buffers only at a swap (not when a context
// is made current on it again): one swap shows the back buffer as it was, each scene's last frame
// in its place, and the buffers take the new size.
static void glx_surface_resized(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    glXSwapBuffers(s->display, s->window);
    forget_back_size(mi);
}

static void glx_copy_rect(ModeContext *mi, int x, int y, int width, int height);
static bool can_copy_part(ModeContext *mi);

// A scene over part of the window shows its own area, where GLX can copy a part; a swap would
// show the other scenes' areas again too.
static void glx_swap(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    if (mi->part_of_surface && can_copy_part(mi)) {
        glx_copy_rect(mi, mi->origin_x, mi->origin_y, mi->width, mi->height);
        return;
    }
    glXSwapBuffers(s->display, s->window);
    forget_back_size(mi);
}

// Whether the GLX of the window's screen names the extension.
static bool glx_has(ModeContext *mi, const char *name) {
    X11Surface *s = x11_surface(mi);
    int screen = XScreenNumberOfScreen(s->attributes.screen);
    return extension_listed(glXQueryExtensionsString(s->display, screen), name);
}

// Tries one swap: a black picture with a faint mark in its bottom left pixel, the least step of
// green above black, goes to the window; the back buffer kept it if it still holds the mark
// afterwards. An exchange of buffers brings back the picture shown before (not this one) and a
// new buffer holds nothing of it. Mesa's software rasteriser copies at a swap and keeps the
// back buffer, but says neither (no buffer age, swap method "undefined").
static bool swap_kept_mark(ModeContext *mi) {
    GLboolean rgba = GL_FALSE;
    GLint green_bits = 0;
    glGetBooleanv(GL_RGBA_MODE, &rgba);
    glGetIntegerv(GL_GREEN_BITS, &green_bits);
    if (!rgba || green_bits < 1) return false;
    const float mark = green_bits >= 16 ? 1.0f / 65535 : 1.0f / float((1 << green_bits) - 1);
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(0, mark, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glx_swap(mi);
    float rgb[3] = {1, 1, 1};
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_FLOAT, rgb);
    return rgb[0] < mark / 2 && rgb[1] > mark / 2 && rgb[1] < mark * 1.5f && rgb[2] < mark / 2;
}

// The buffer age says so after one swap where the platform reports it, else the visual's swap
// method where it says "copy", else one swap tried (swap_kept_mark).
static bool glx_swap_keeps_back(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    Display *dpy = s->display;
    if (glx_has(mi, "GLX_EXT_buffer_age")) {
        glDrawBuffer(GL_BACK);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glx_swap(mi);
        unsigned age = 0;
        glXQueryDrawable(dpy, s->window, GLX_BACK_BUFFER_AGE_EXT, &age);
        return age == 1;
    }
    if (glx_has(mi, "GLX_OML_swap_method")) {
        int n = 0, method = 0;
        int screen = XScreenNumberOfScreen(s->attributes.screen);
        VisualID id = XVisualIDFromVisual(s->attributes.visual);
        GLXFBConfig *configs = glXGetFBConfigs(dpy, screen, &n);
        for (int i = 0; i < n; i++) {
            int vid = 0;
            if (glXGetFBConfigAttrib(dpy, configs[i], GLX_VISUAL_ID, &vid) == Success &&
                VisualID(vid) == id) {
                glXGetFBConfigAttrib(dpy, configs[i], GLX_SWAP_METHOD_OML, &method);
                break;
            }
        }
        if (configs) XFree(configs);
        if (method == GLX_SWAP_COPY_OML) return true;
    }
    return swap_kept_mark(mi);
}

static CopySubBufferFn copy_sub_buffer(void) {
    if (!glx.copy_looked_up)
        glx.copy_sub_buffer =
            (CopySubBufferFn)glXGetProcAddressARB((const GLubyte *)"glXCopySubBufferMESA");
    glx.copy_looked_up = true;
    return glx.copy_sub_buffer;
}

static bool can_copy_part(ModeContext *mi) {
    GlxContext *gl = glx_context_of(mi);
    if (gl->can_copy < 0)
        gl->can_copy = glx_has(mi, "GLX_MESA_copy_sub_buffer") && copy_sub_buffer();
    return gl->can_copy;
}

// A double-buffered context and GLX_MESA_copy_sub_buffer.
static bool glx_can_show_rect(ModeContext *mi) {
    GLboolean doublebuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doublebuffer);
    return doublebuffer && glx_has(mi, "GLX_MESA_copy_sub_buffer") && copy_sub_buffer();
}

// How far along a row (down a column, when `column`) of the back buffer the buffer reaches:
// the GL reads nothing from beyond it and leaves those places of the answer as they were, which
// two reads filled with different values tell apart from anything read.
static int back_buffer_reach(bool column) {
    enum { LONGEST = 32768 }; // more than any side of an X window
    static unsigned char zeros[LONGEST], ones[LONGEST];
    memset(zeros, 0, sizeof zeros);
    memset(ones, 0xff, sizeof ones);
    int w = column ? 1 : LONGEST, h = column ? LONGEST : 1;
    glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, zeros);
    glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, ones);
    int n = 0;
    while (n < LONGEST && !(zeros[n] == 0 && ones[n] == 0xff))
        n++;
    return n;
}

static void measure_back_buffer(GlxContext *gl) {
    GLint read_buffer = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadBuffer(GL_BACK);
    gl->back_width = back_buffer_reach(false);
    gl->back_height = back_buffer_reach(true);
    glReadBuffer(GLenum(read_buffer));
    glPopClientAttrib();
}

// Copies the part of the rectangle (in the window's GL coordinates) that lies in the back buffer.
static void glx_copy_rect(ModeContext *mi, int x, int y, int width, int height) {
    X11Surface *s = x11_surface(mi);
    GlxContext *gl = glx_context_of(mi);
    if (gl->back_width < 0) measure_back_buffer(gl);
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + width > gl->back_width ? gl->back_width : x + width;
    int y1 = y + height > gl->back_height ? gl->back_height : y + height;
    if (x1 > x0 && y1 > y0) copy_sub_buffer()(s->display, s->window, x0, y0, x1 - x0, y1 - y0);
}

// The rectangle in the scene's coordinates, within its area.
static void glx_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    if (!mi->part_of_surface) return glx_copy_rect(mi, x, y, width, height);
    int x1 = x + width, y1 = y + height;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x1 > mi->width) x1 = mi->width;
    if (y1 > mi->height) y1 = mi->height;
    if (x1 <= x || y1 <= y) return;
    glx_copy_rect(mi, mi->origin_x + x, mi->origin_y + y, x1 - x, y1 - y);
}

// Rectangles of the back buffer where the context is double-buffered and GLX can copy them;
// else whether a swap keeps the back buffer, where that is wanted.
static unsigned glx_back_buffer(ModeContext *mi, unsigned wanted) {
    if ((wanted & BACK_SHOWN_IN_PART) && glx_can_show_rect(mi))
        return BACK_SHOWN_IN_PART | BACK_KEPT;
    if ((wanted & BACK_KEPT) && glx_swap_keeps_back(mi)) return BACK_KEPT;
    return 0;
}

// The metrics glXUseXFont takes for the code c of the low-byte range, or null when the font has
// no glyph for it: a font of several rows holds the codes below 256 only when its rows start
// at row 0 (a kanji font's start at row 33).
static const XCharStruct *glyph_of(const XFontStruct *font, int c) {
    if (font->min_byte1 != font->max_byte1 && font->min_byte1 != 0) return nullptr;
    if (!font->per_char) return &font->max_bounds;
    return &font->per_char[c - (int)font->min_char_or_byte2];
}

static bool inked(const XCharStruct *glyph) {
    return glyph && glyph->rbearing - glyph->lbearing > 0 && glyph->ascent + glyph->descent > 0;
}

// Builds the lists base + first .. base + last. glXUseXFont converts the glyphs that have ink;
// glyphs without (the blank, missing codes) only move the raster position, and get lists of
// their own: Mesa compiles the empty bitmap that glXUseXFont issues for them as an
// out-of-memory error and records no advance at all.
static void convert_font(const XFontStruct *font, Font id, int first, int last, GLuint base) {
    static const GLubyte no_pixels = 0;
    int run = -1;
    for (int c = first; c <= last + 1; c++) {
        bool ink = c <= last && inked(glyph_of(font, c));
        if (ink && run < 0) run = c;
        if (ink) continue;
        if (run >= 0) glXUseXFont(id, run, c - run, (int)(base + run));
        run = -1;
        if (c > last) break;
        glNewList(base + c, GL_COMPILE);
        const XCharStruct *glyph = glyph_of(font, c);
        glBitmap(0, 0, 0, 0, (glyph ? glyph : &font->max_bounds)->width, 0, &no_pixels);
        glEndList();
    }
}

// The X font of that name, else "fixed".
static bool glx_build_font(ModeContext *mi, const char *name, GLFont *lists) {
    Display *dpy = x11_surface(mi)->display;
    const char *wanted = name ? name : default_font_name;
    XFontStruct *font = XLoadQueryFont(dpy, wanted);
    if (!font) font = XLoadQueryFont(dpy, "fixed");
    if (!font) {
        fprintf(stderr, "%s: couldn't load font %s nor fixed; no frame rate shown.\n", progname,
                wanted);
        return false;
    }

    // A list for every byte the line may hold, so that codes the font lacks run empty lists of
    // the overlay's own, never lists that a mode makes after these.
    clear_gl_error();
    lists->base = glGenLists(256);
    check_gl_error("glGenLists");
    lists->ascent = font->ascent;
    lists->descent = font->descent;
    convert_font(font, font->fid, font->min_char_or_byte2, font->max_char_or_byte2, lists->base);
    check_gl_error("glXUseXFont");
    XFreeFont(dpy, font); // the lists hold the glyphs now
    return true;
}

const GLDriver glx_driver = {
    .create_context = glx_create_context,
    .destroy_context = glx_destroy_context,
    .make_current = glx_make_current,
    .swap = glx_swap,
    .back_buffer = glx_back_buffer,
    .show_rect = glx_show_rect,
    .build_font = glx_build_font,
    .surface_resized = glx_surface_resized,
    .put_area = glx_put_area,
};
