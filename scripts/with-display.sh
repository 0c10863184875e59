#!/usr/bin/env bash
# Runs a command with an X display: the one given, or a private Xvfb server.
set -euo pipefail
if [[ -n ${DISPLAY:-} ]]; then exec "$@"; fi
# -noreset: by default the server resets when its last client leaves, and a
# test connecting at that moment cannot open the display.
exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$@"
