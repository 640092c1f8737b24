# Shared by the scripts that drive the real Standalone instrument under Xvfb
# (sourced, not run): a private home for a user past the first-run card, and
# the instrument started with its window found.

# Makes a private home and points HOME and the XDG folders at it; sets
# HOME_DIR. The caller removes it (its EXIT trap).
bk_private_home()
{
    HOME_DIR=$(mktemp -d)
    export HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/config XDG_DATA_HOME=$HOME_DIR/data XDG_CACHE_HOME=$HOME_DIR/cache
    mkdir -p "$XDG_CONFIG_HOME"
    # A user who is past the first-run card (the editor tests draw the card):
    # it would cover every page.
    # (JUCE finds the per-user folder below ~/.config whatever XDG_CONFIG_HOME says.)
    mkdir -p "$HOME_DIR/.config/Quorvel/BRAKKON"
    printf '{\r\n  "onboarded": true\r\n}\r\n' > "$HOME_DIR/.config/Quorvel/BRAKKON/config.json"
}

# Starts the instrument APP with its output in LOG and waits for its window
# (up to TRIES fifths of a second); sets PID and WIN. Exits when no window
# appears.
bk_start_instrument()
{
    local app=$1 log=$2 tries=${3:-100}
    "$app" > "$log" 2>&1 &
    PID=$!
    WIN=""
    for _ in $(seq 1 "$tries"); do
        WIN=$(xdotool search --onlyvisible --name 'BRAKKON YOQ' 2>/dev/null | head -n 1 || true)
        [ -n "$WIN" ] && break
        sleep 0.2
    done
    if [ -z "$WIN" ]; then
        echo "The instrument's window did not appear" >&2
        exit 1
    fi
}
