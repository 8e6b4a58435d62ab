# Makes the package's documents: changelog.gz from NEWS.md, a machine-readable copyright file
# from LICENSE, and the manual pages compressed with gzip -9n (no name, no time stamp).
#
# cmake -DSOURCE_DIR=... -DOUT_DIR=... -DPACKAGE=... -DVERSION=... -DMAINTAINER=... \
#       -DGZIP=... -DMAN_PAGES=engine.1,pipes.1 -P debian-docs.cmake

# Reads a text file as a list of lines. Semicolons and brackets, which a CMake list would take
# as separators or groups, are kept as placeholders until the line is written.
function(read_lines path out)
    file(READ ${path} text)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restore text out)
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(gzip_file in out)
    execute_process(COMMAND ${GZIP} -9nc ${in} OUTPUT_FILE ${out} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip of ${in} failed: ${status}")
    endif()
endfunction()

# The date of a changelog trailer, "Mon, 21 Dec 2026 12:00:00 +0000", from YYYY-MM-DD.
function(changelog_date iso out)
    string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${iso}")
    if(NOT ok)
        message(FATAL_ERROR "NEWS.md: '${iso}' is not a date YYYY-MM-DD")
    endif()
    set(y ${CMAKE_MATCH_1})
    math(EXPR m "1${CMAKE_MATCH_2} - 100")
    math(EXPR d "1${CMAKE_MATCH_3} - 100")
    # The weekday by Sakamoto's method, 0 for Sunday.
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR i "${m} - 1")
    list(GET offsets ${i} offset)
    set(yy ${y})
    if(m LESS 3)
        math(EXPR yy "${y} - 1")
    endif()
    math(EXPR w "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
    set(days Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET days ${w} day)
    list(GET months ${i} month)
    set(${out} "${day}, ${CMAKE_MATCH_3} ${month} ${y} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# ---- changelog.gz: one entry per "## VERSION (YYYY-MM-DD)" heading, one item per "- " line.
read_lines(${SOURCE_DIR}/NEWS.md news)
set(changelog "")
set(entry_open FALSE)
set(versions "")
set(trailer "")
foreach(line IN LISTS news)
    if(line MATCHES "^## ([^ ]+) \\(([0-9-]+)\\)$")
        set(version ${CMAKE_MATCH_1})
        changelog_date(${CMAKE_MATCH_2} date)
        string(APPEND changelog "${trailer}${PACKAGE} (${version}) unstable<semicolon> urgency=medium\n")
        set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
        list(APPEND versions ${version})
        set(entry_open TRUE)
        set(item_open FALSE)
    elseif(NOT entry_open)
        # The file's title and introduction.
    elseif(line MATCHES "^- (.*)$")
        if(NOT item_open)
            string(APPEND changelog "\n")
        endif()
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
        set(item_open TRUE)
    elseif(line MATCHES "^  ([^ ].*)$" AND item_open)
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    elseif(line STREQUAL "")
    else()
        restore("${line}" line)
        message(FATAL_ERROR "NEWS.md: not a version heading, item or item line: '${line}'")
    endif()
endforeach()
string(APPEND changelog "${trailer}")
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
string(REPLACE "**" "" changelog "${changelog}")
string(REPLACE "`" "" changelog "${changelog}")
list(GET versions 0 newest)
if(NOT newest STREQUAL VERSION)
    message(FATAL_ERROR "NEWS.md: the newest version is ${newest}, the project's ${VERSION}")
endif()
# The lines of the changes within 80 columns (the trailer lines are as wide as they are).
string(REPLACE "\n" ";" changelog_lines "${changelog}")
foreach(line IN LISTS changelog_lines)
    restore("${line}" line)
    string(LENGTH "${line}" n)
    if(n GREATER 80 AND line MATCHES "^  ")
        message(FATAL_ERROR "NEWS.md: a changelog line is ${n} columns wide: ${line}")
    endif()
endforeach()
restore("${changelog}" changelog)
file(WRITE ${OUT_DIR}/changelog "${changelog}")
gzip_file(${OUT_DIR}/changelog ${OUT_DIR}/changelog.gz)

# ---- copyright: the holder line and the text of LICENSE in the machine-readable format.
read_lines(${SOURCE_DIR}/LICENSE license)
set(holder "")
set(text "")
foreach(line IN LISTS license)
    if(holder STREQUAL "" AND line MATCHES "^Copyright \\(c\\) (.+)$")
        set(holder "${CMAKE_MATCH_1}")
    elseif(NOT holder STREQUAL "")
        if(line STREQUAL "")
            string(APPEND text " .\n")
        else()
            string(APPEND text " ${line}\n")
        endif()
    endif()
endforeach()
if(holder STREQUAL "")
    message(FATAL_ERROR "LICENSE: no line 'Copyright (c) YEAR HOLDER'")
endif()
string(REGEX REPLACE "^ \\.\n" "" text "${text}")
restore("${text}" text)
file(WRITE ${OUT_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Dormivue GL displays\n"
    "Upstream-Contact: ${MAINTAINER}\n"
    "Comment: Released under the MIT licence (called Expat here); the licence text\n"
    " below is the file LICENSE at the root of the source tree.\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "${text}")

# ---- The manual pages.
string(REPLACE "," ";" pages "${MAN_PAGES}")
foreach(page IN LISTS pages)
    gzip_file(${SOURCE_DIR}/man/${page} ${OUT_DIR}/${page}.gz)
endforeach()
