// The entries of a resource database as sorted text, for the fuzz targets and the toolkit's
// run that they compare with.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <string>

// Every entry of the database, one a line and sorted: its bindings and names ("Fuzz*font"), the
// value's type and the value's bytes, escaped; "" for a null database. For comparing two.
std::string fuzz_database_text(XrmDatabase db);
