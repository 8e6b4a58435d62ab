// The frame-rate overlay: counts frames, and draws the rate with a bitmap font in GL.
#include "shell/fps.h"

#include <GL/glu.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/vandle-gl.h"
#include "support/resources.h"

void fps_init(ModeContext *mi) {
    FpsState *fps = new FpsState;
    mi->fps = fps;
    char *font_name = get_string_resource("fpsFont", "Font");
    fps->clear_p = get_boolean_resource("fpsSolid", "FPSSolid");
    GLFont font;
    bool built = vandle_build_font(mi, font_name, &font);
    free(font_name);
    if (!built) return;
    fps->font_dlist = font.base;
    fps->ascent = font.ascent;
    fps->descent = font.descent;
    // The line's place is in the compositor's units, as the glyphs are.
    fps->text_x *= mi->density;
    fps->text_y *= mi->density;
    if (get_boolean_resource("fpsTop", "FPSTop")) fps->text_y = -(font.ascent + 10 * mi->density);
    fps->font_loaded = true;
}

void fps_forget_font(ModeContext *mi) {
    if (mi->fps && mi->fps->font_loaded) glDeleteLists(mi->fps->font_dlist, 256);
    fps_free(mi);
}

void fps_free(ModeContext *mi) {
    delete mi->fps;
    mi->fps = nullptr;
}

std::string fps_message_text(int frames, double t0, double t1, int delay) {
    char text[1024];
    snprintf(text, sizeof text, "FPS: %.02f", frames / (t1 - t0));
    if (delay != 0) {
        char seconds[64];
        snprintf(seconds, sizeof seconds, "%f", delay / 1000000.0);
        size_t n = strlen(seconds);
        while (n > 0 && seconds[n - 1] == '0')
            seconds[--n] = 0;
        if (n > 0 && seconds[n - 1] == '.') seconds[--n] = 0;
        size_t used = strlen(text);
        snprintf(text + used, sizeof text - used, " (including %s sec/frame delay)", seconds);
    }
    return text;
}

int fps_frames_per_sample(int frames, double t0, double t1) {
    double rate = frames / (t1 - t0);
    // A clock set back between the readings gives no rate: read it again on the next frame.
    if (!(rate > 0)) return 0;
    // A rate taken over a fraction of a second (the clock was read just before the second
    // changed) is a guess that can be far too high; read the clock again soon.
    if (t1 - t0 < 1 && rate > frames) return frames;
    return (int)rate;
}

static double seconds_of(const struct timeval &tv) {
    return tv.tv_sec + tv.tv_usec * 0.000001;
}

// True when `frames` frames took far longer than they would have at the rate of the last
// update: the process was stopped, or its window hidden, for a while in between, and a rate
// over that time would say nothing about the frames.
static bool held_up(int frames, double t0, double t1, double rate) {
    return rate > 0 && t1 - t0 > 1.5 * frames / rate + 0.5;
}

void do_fps(ModeContext *mi) {
    if (!mi->fps) fps_init(mi);
    FpsState *fps = mi->fps;

    int previous = fps->frame_count++;
    if (previous >= fps->frames_per_sample) {
        gettimeofday(&fps->this_sample, nullptr);
        if (fps->last_sample.tv_sec == 0) fps->last_sample = fps->this_sample;
    }

    if (fps->last_sample.tv_sec != fps->this_sample.tv_sec) {
        double t0 = seconds_of(fps->last_sample);
        fps->last_sample = fps->this_sample;
        double t1 = seconds_of(fps->this_sample);
        int counted = fps->frame_count;
        fps->frame_count = 0;
        if (held_up(counted, t0, t1, fps->sample_rate)) {
            // Measure afresh from here, as at the start; the line keeps the last rate until then.
            fps->frames_per_sample = 0;
            fps->sample_rate = 0;
        } else {
            snprintf(fps->message, sizeof fps->message, "%s",
                     fps_message_text(counted, t0, t1, mi->delay).c_str());
            fps->frames_per_sample = fps_frames_per_sample(counted, t0, t1);
            fps->sample_rate = counted / (t1 - t0);
        }
    }

    fps_print_string(mi, (GLfloat)fps->text_x, (GLfloat)fps->text_y, fps->message);
}

FpsArea fps_area(ModeContext *mi) {
    const FpsState *fps = mi->fps;
    if (!fps || !fps->font_loaded) return {0, 0, 0, 0};
    int y = fps->text_y < 0 ? mi->height + fps->text_y : fps->text_y;
    // The band reaches from the descent below the baseline to ascent and descent above it; a
    // glyph may reach beyond the font's ascent and descent, which a line's height more on each
    // side covers.
    int line = fps->ascent + fps->descent;
    return {0, y - fps->descent - line, mi->width, 3 * line + fps->descent};
}

void fps_print_string(ModeContext *mi, GLfloat x, GLfloat y, const char *string) {
    const FpsState *fps = mi->fps;
    if (!fps || !fps->font_loaded) return;
    int width = mi->width;
    int height = mi->height;
    if (y < 0) y = height + y;

    glPushAttrib(GL_LIST_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_CURRENT_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);

    if (fps->clear_p) {
        glColor3f(0, 0, 0);
        glRecti((int)(x * 0.5), (int)(y - fps->descent), (int)(width - x),
                (int)(y + fps->ascent + fps->descent));
    }

    glColor3f(1, 1, 1);
    glRasterPos2f(x, y);
    glListBase(fps->font_dlist);
    glCallLists((GLsizei)strlen(string), GL_UNSIGNED_BYTE, string);

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}
