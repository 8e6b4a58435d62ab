// Typed access to X resources under the program's name and class.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <string>

// Set by the host shell at start-up; read by every message and lookup.
extern const char *progname;  // program name, at most 100 characters
extern const char *progclass; // "Engine" or "Pipes"; defined by each program
extern XrmDatabase db;        // the display's resource database
extern int mono_p;            // black and white alone: the "mono" resource, or a 2-colour screen

// Each returns a neutral value (null, 0, 0.0, black/white) when the
// resource is missing, and complains on stderr when it is malformed.
char *get_string_resource(const char *name, const char *cls); // caller frees
int get_boolean_resource(const char *name, const char *cls);
int get_integer_resource(const char *name, const char *cls);
double get_float_resource(const char *name, const char *cls);
unsigned long get_pixel_resource(const char *name, const char *cls, Display *dpy, Colormap cmap);

// The text with its ASCII capitals made small letters; null reads as "".
std::string ascii_lower(const char *text);

// Seconds in a time text ("1:30", ":75", "5"), or -1 when it is malformed.
int parse_time(const char *string, int seconds_default_p, int silent_p);
int get_seconds_resource(const char *name, const char *cls);
int get_minutes_resource(const char *name, const char *cls);
