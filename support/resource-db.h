// The resource database without a display: the X Toolkit's sources in the toolkit's order.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <string>
#include <vector>

// The rows the toolkit parses a command line with: its own ("-display", "-geometry", "-name",
// "-xrm", ...) and the program's, whose row replaces a toolkit row of the same option text.
std::vector<XrmOptionDescRec> toolkit_options(const XrmOptionDescRec *own, int count);

// The row that the toolkit takes the argument arg for, as XrmParseCommand does: the row whose
// option text arg is, else the one row whose option text begins with arg (an abbreviation, of
// any length); null for none, and for an abbreviation of several rows.
const XrmOptionDescRec *option_row(const std::vector<XrmOptionDescRec> &table, const char *arg);

// An option that the command line gives: the row's option text (also for an abbreviation of
// it) and the argument it takes, or null; null too for a last option that lacks its argument,
// which the toolkit leaves in argv.
struct GivenOption {
    std::string option;
    const char *value;
    int at; // the option's place in argv
};
// The options of the table in the command line, in its order, as the toolkit takes them: an
// argument that is another option's value is no option.
std::vector<GivenOption> given_options(const std::vector<XrmOptionDescRec> &table, int argc,
                                       char **argv);

// What the toolkit reads from the command line before it opens a display: the value of
// ".<resource>" ("name", "display") once the command line is parsed with the table under the
// name "." (so "-xrm '*name: x'" counts too); false when it sets none.
bool preparsed_value(const std::vector<XrmOptionDescRec> &table, int argc, char **argv,
                     const char *resource, std::string *value);

// The application name as the toolkit chooses it: ".name" from the command line, else
// $RESOURCE_NAME, else the last component of argv[0], else "main". Not cut.
std::string application_name(const std::vector<XrmOptionDescRec> &table, int argc, char **argv);

// The database that the toolkit builds for the application name and class, with the file
// $HOME/.Xdefaults in place of the server's resources. Highest first: the command line parsed
// with the table (the options it takes leave argv and argc, as with the toolkit), the file
// XENVIRONMENT names or else $HOME/.Xdefaults-<host>, $HOME/.Xdefaults, the user's file for the
// class on XUSERFILESEARCHPATH (by default in XAPPLRESDIR or $HOME), and the application-defaults
// file on XFILESEARCHPATH, or else, when there is none, the fallback lines.
XrmDatabase resource_database_without_display(const char *name, const char *cls,
                                              std::vector<XrmOptionDescRec> table,
                                              char *const *fallback, int *argc, char **argv);
