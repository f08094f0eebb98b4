#!/bin/sh
# Starts Google Chrome or Chromium for tovikwap: the web client, with remote
# debugging on port 13373, in a profile of its own (Chrome 136 and later
# ignore the debugging port on the default profile). Log in to the web client
# once in that window; the login stays in the profile for later runs.
profile="${XDG_DATA_HOME:-$HOME/.local/share}/tovikwap/chrome-profile"

# A browser already running on the profile would take a second start as a
# new tab of the web client, and the web client stops in the first one.
# Chrome marks a profile in use with the link SingletonLock -> HOST-PID.
owner="$(readlink "$profile/SingletonLock" 2>/dev/null)"
pid="${owner##*-}"
if [ -n "$owner" ] && [ "${owner%-*}" = "$(uname -n)" ] && kill -0 "$pid" 2>/dev/null; then
  echo "TovikWap.cmd: the browser of $profile already runs (process $pid); it was not started again"
  exit 0
fi

for browser in google-chrome google-chrome-stable chromium chromium-browser; do
  if command -v "$browser" >/dev/null 2>&1; then
    mkdir -p "$profile"
    # Detached, with none of this script's standard streams, so that the
    # program that ran it can end and its output ends with it. A covered or
    # minimised window keeps its page running at full speed: the program
    # watches that page for its delivery checks.
    setsid "$browser" --remote-debugging-port=13373 --user-data-dir="$profile" --no-first-run \
      --disable-backgrounding-occluded-windows --disable-renderer-backgrounding \
      --disable-background-timer-throttling \
      https://web.whatsapp.com </dev/null >/dev/null 2>&1 &
    exit 0
  fi
done
echo "TovikWap.cmd: neither Google Chrome nor Chromium was found" >&2
exit 1
