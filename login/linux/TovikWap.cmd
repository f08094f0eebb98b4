#!/bin/sh
# Starts Google Chrome or Chromium for tovikwap: the web client, with remote
# debugging on port 13373, in a profile of its own (Chrome 136 and later
# ignore the debugging port on the default profile). Log in to the web client
# once in that window; the login stays in the profile for later runs.
profile="${XDG_DATA_HOME:-$HOME/.local/share}/tovikwap/chrome-profile"
for browser in google-chrome google-chrome-stable chromium chromium-browser; do
  if command -v "$browser" >/dev/null 2>&1; then
    mkdir -p "$profile"
    # Detached, with none of this script's standard streams, so that the
    # program that ran it can end and its output ends with it.
    setsid "$browser" --remote-debugging-port=13373 --user-data-dir="$profile" --no-first-run \
      https://web.whatsapp.com </dev/null >/dev/null 2>&1 &
    exit 0
  fi
done
echo "TovikWap.cmd: neither Google Chrome nor Chromium was found" >&2
exit 1
