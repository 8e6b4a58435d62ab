// GL context creation for a mode's window, and GL error checks.
#pragma once

#include <GL/glx.h>
#include <string>

#include "shell/vandle.h"

GLXContext *init_GL(ModeContext *mi); // exits with a message when no context can be made
void clear_gl_error(void);
void check_gl_error(const char *what); // exits when a GL error is pending

// The name check_gl_error gives a GL error code ("unknown error %d" outside the table).
std::string gl_error_text(GLenum code);
