#!/usr/bin/env bash
# Starts the real Standalone instrument under Xvfb with a private home, clicks
# through the header's page buttons with xdotool and saves a screenshot of
# each page.
#
#   tools/ui-tour.sh [build-folder] [output-folder] [WIDTHxHEIGHT]
#
# The size defaults to the smallest window, 1240x780; the largest is 1736x1092.
#
# Pages are added to PAGES as they are built: "name x y" with x and y the
# centre of the page's header button in editor pixels at 1240 x 780.
set -euo pipefail

if [ "${1:-}" != "--inside-display" ]; then
    source "$(dirname "$0")/packages.sh"
    bk_install_missing_packages "${BK_DRIVE_PACKAGES[@]}"
    BUILD=${1:-build/test}
    OUT=${2:-$BUILD/ui-tour}
    APP=$(find "$BUILD" -path '*Standalone*' -type f -perm -u+x -name 'BRAKKON YOQ' | head -n 1)
    if [ -z "$APP" ]; then
        echo "No Standalone instrument under $BUILD (build the BrakkonYoq_Standalone target)" >&2
        exit 1
    fi
    SIZE=${3:-1240x780}
    mkdir -p "$OUT"
    exec xvfb-run -a -s "-screen 0 2560x1600x24" "$0" --inside-display "$APP" "$(cd "$OUT" && pwd)" "$SIZE"
fi

APP=$2
OUT=$3
SIZE=$4
EW=${SIZE%x*}
EH=${SIZE#*x}
source "$(dirname "$0")/standalone-session.sh"
HOME_DIR=""
PID=""
trap '[ -n "$PID" ] && { kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }; [ -n "$HOME_DIR" ] && rm -rf "$HOME_DIR"' EXIT
bk_private_home
bk_start_instrument "$APP" "$OUT/app.log"

# The editor fills the window inside its border; a title bar, when there is
# one, sits above it. It starts at the smallest size.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
BORDER=$(((WIDTH - 1240) / 2))
CHROME=$((HEIGHT - 780))
WANT_W=$EW
WANT_H=$EH
EW=1240
EH=780
# Where the editor is on the screen now: the window may move after a
# resize, so each capture and click asks again.
locate() {
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    EX=$((X + BORDER))
    EY=$((Y + HEIGHT - BORDER - EH))
}

shot() {
    capture "$OUT/$1.png"
    echo "$OUT/$1.png"
}

# Wait until the window has painted (a blank capture has one colour). JUCE
# puts the window back to its own size and place as it first paints it, so
# a resize comes after that.
locate
xdotool mousemove $((EX + 600)) $((EY + 400))
for _ in $(seq 1 60); do
    import -window root -crop "${EW}x${EH}+${EX}+${EY}" +repage -format '%k' info: > "$OUT/.colours" 2>/dev/null || true
    [ "$(cat "$OUT/.colours")" -gt 16 ] 2>/dev/null && break
    sleep 0.5
done
rm -f "$OUT/.colours"

if [ "$WANT_W" != 1240 ] || [ "$WANT_H" != 780 ]; then
    xdotool windowsize --sync "$WIN" $((WANT_W + 2 * BORDER)) $((WANT_H + CHROME)) || true
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$WIN")"
    # The window keeps the editor's proportions and the screen's room: take
    # the size it really has.
    EW=$((WIDTH - 2 * BORDER))
    EH=$((HEIGHT - CHROME))
    echo "editor size ${EW}x${EH}"
fi
locate

capture() {
    locate
    import -window root -crop "${EW}x${EH}+${EX}+${EY}" +repage "$1"
}

# The status line at the bottom of the browser column: every page switch
# writes its banner there.
status() {
    capture "$OUT/.full.png"
    convert "$OUT/.full.png" -crop 290x24+15+$((EH - 36)) +repage -format '%#' info:
}

# Clicks at an editor point, then waits until the status line changes; a
# click the window did not take (it happens under Xvfb) is tried again.
click() {
    local before
    sleep 1.5
    before=$(status)
    for _try in 1 2 3; do
        locate
        # Leave the old button first so the window sees the pointer move.
        xdotool mousemove $((EX + $1)) $((EY + 300))
        sleep 0.2
        xdotool mousemove $((EX + $1)) $((EY + $2))
        sleep 0.3
        xdotool mousedown 1
        sleep 0.1
        xdotool mouseup 1
        for _ in $(seq 1 16); do
            sleep 0.25
            if [ "$(status)" != "$before" ]; then
                sleep 0.3
                rm -f "$OUT/.full.png"
                return 0
            fi
        done
    done
    echo "No answer to a click at $1,$2" >&2
    rm -f "$OUT/.full.png"
}

# A first click on the browser column gives the window the focus.
xdotool mousemove $((EX + 150)) $((EY + 300)) click 1
sleep 1

PAGES=(
    "synth 905 32"
    "808 967 32"
    "mix 1029 32"
    "sample 843 32"
)

shot crate
for entry in "${PAGES[@]}"; do
    read -r name x y <<< "$entry"
    x=$((x + EW - 1240)) # the header's buttons keep to the right edge
    click "$x" "$y"
    shot "$name"
    click "$x" "$y" # the same button again returns to the crate
done
shot crate-again
