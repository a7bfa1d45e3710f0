#!/bin/sh
# Starts the editor from its program folder, where it finds the wrapper, the
# library revision it works with, and its two font files.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/pyl71/PylEditor71J" "$@"
