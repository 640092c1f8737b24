#!/usr/bin/env bash
# What the instrument's window costs while nothing happens: starts the real
# Standalone instrument under Xvfb with a private home, shows each page by
# clicking the header's buttons with xdotool, leaves the pointer still
# outside the window and reads the process's CPU time (utime + stime from
# /proc/PID/stat) over a span per page, with the light show on and then off.
# Prints the share of one core per page.
#
#   tools/idle-cpu.sh [build-folder] [seconds-per-page]
#
# Xvfb draws in software: the worst case. The Standalone finds no audio
# device there, so no sound plays: this is the idle figure.
set -euo pipefail

if [ "${1:-}" != "--inside-display" ]; then
    source "$(dirname "$0")/packages.sh"
    bk_install_missing_packages "${BK_DRIVE_PACKAGES[@]}"
    BUILD=${1:-build/release}
    SPAN=${2:-20}
    APP=$(find "$BUILD" -path '*Standalone*' -type f -perm -u+x -name 'BRAKKON YOQ' | head -n 1)
    if [ -z "$APP" ]; then
        echo "No Standalone instrument under $BUILD (build the BrakkonYoq_Standalone target)" >&2
        exit 1
    fi
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inside-display "$APP" "$SPAN"
fi

APP=$2
SPAN=$3
source "$(dirname "$0")/standalone-session.sh"
HOME_DIR=""
PID=""
trap '[ -n "$PID" ] && { kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }; [ -n "$HOME_DIR" ] && rm -rf "$HOME_DIR"' EXIT
bk_private_home
bk_start_instrument "$APP" "$HOME_DIR/app.log" 150

eval "$(xdotool getwindowgeometry --shell "$WIN")"
BORDER=$(((WIDTH - 1240) / 2))
EX=$((X + BORDER))
EY=$((Y + HEIGHT - BORDER - 780))

capture() {
    import -window root -crop "1240x780+${EX}+${EY}" +repage "$1"
}

# The status line at the bottom of the browser column: page switches and the
# LIGHT button write there.
status() {
    capture "$HOME_DIR/.full.png"
    convert "$HOME_DIR/.full.png" -crop 290x24+15+744 +repage -format '%#' info:
}

press() {
    xdotool mousemove $((EX + $1)) $((EY + 300))
    sleep 0.2
    xdotool mousemove $((EX + $1)) $((EY + $2))
    sleep 0.3
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1
}

# Clicks at an editor point and waits until the status line changes; a click
# the window did not take (it happens under Xvfb) is tried again.
click() {
    local before
    sleep 1
    before=$(status)
    for _try in 1 2 3; do
        press "$1" "$2"
        for _ in $(seq 1 16); do
            sleep 0.25
            [ "$(status)" != "$before" ] && return 0
        done
    done
    echo "No answer to a click at $1,$2" >&2
}

# CPU time of the process in clock ticks.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$PID/stat"
}

# The pointer rests outside the window, the page settles, then the span is
# measured.
measure() {
    xdotool mousemove 1595 995
    sleep 3
    local t0 t1 w0 w1
    t0=$(cpu_ticks)
    w0=$(date +%s.%N)
    sleep "$SPAN"
    t1=$(cpu_ticks)
    w1=$(date +%s.%N)
    awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%.1f", 100.0 * d / hz / (w1 - w0) }'
}

# Waits until the window has painted (a blank capture has one colour).
for _ in $(seq 1 60); do
    n=$(import -window root -crop "1240x780+${EX}+${EY}" +repage -format '%k' info: 2>/dev/null || echo 0)
    [ "$n" -gt 16 ] 2>/dev/null && break
    sleep 0.5
done

# A first click on the browser column gives the window the focus.
xdotool mousemove $((EX + 150)) $((EY + 300)) click 1
sleep 1

# name, x, y of the header button (editor pixels at 1240 x 780); clicking it
# again returns to the crate.
PAGES=(
    "synth 895 32"
    "808 957 32"
    "mix 1019 32"
    "sample 833 32"
)
# The crate's MIXER tab and its PAD EDIT tab, at the top of the tab bar.
MIXER_TAB="440 551"
PAD_EDIT_TAB="360 551"
LIGHT="779 32"

echo "idle CPU, % of one core over ${SPAN} s per page (Xvfb, no audio device, pointer still)"
for light in on off; do
    if [ "$light" = off ]; then
        # shellcheck disable=SC2086
        click $LIGHT
    fi
    printf '%-9s light %-3s %6s %%\n' crate "$light" "$(measure)"
    # shellcheck disable=SC2086
    press $MIXER_TAB
    printf '%-9s light %-3s %6s %%\n' mixer-tab "$light" "$(measure)"
    # shellcheck disable=SC2086
    press $PAD_EDIT_TAB
    for entry in "${PAGES[@]}"; do
        read -r name x y <<< "$entry"
        click "$x" "$y"
        printf '%-9s light %-3s %6s %%\n' "$name" "$light" "$(measure)"
        click "$x" "$y"
    done
done
