#!/bin/sh
# The strip a package's files get (scripts/package.sh sets it as CMAKE_STRIP): the symbols and
# also the compiler's .comment and .note sections, which nothing at run time reads; the
# .note.* sections (the build id among them) stay.
exec strip --remove-section=.comment --remove-section=.note "$@"
