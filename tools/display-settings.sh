#!/usr/bin/env bash
# Runs a command on this X display (DISPLAY) with the display answering the
# desktop settings that JUCE's window code asks for, so that the command's
# windows start no helper programs (see tools/XSettingsOwner.cpp).
# Usage: display-settings.sh BK_XSETTINGS_PROGRAM COMMAND [ARGUMENTS...]
set -uo pipefail
owner=$1
shift

coproc SETTINGS { exec "$owner"; }
settings_pid=$SETTINGS_PID
line=""
if ! read -r -t 30 line <&"${SETTINGS[0]}" || [ "$line" != ready ]; then
    echo "The display's settings could not be answered ($owner)" >&2
    kill "$settings_pid" 2> /dev/null
    wait "$settings_pid" 2> /dev/null
    exit 1
fi

status=0
"$@" || status=$?
kill "$settings_pid" 2> /dev/null
wait "$settings_pid" 2> /dev/null
exit "$status"
