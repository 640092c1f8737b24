#!/usr/bin/env bash
# Exports an Ardour 7 project holding the instrument with four LV2 plug-ins in
# its insert slots (see tools/InsertProject.h), many times, several at once
# beside busy loops, right after opening it: what a user does with
# ardour7-export. Every export must write the same file, with every insert in
# from the first sample. Prints, for each export, how it ended, how long it
# took and how its file compares with the most common one, then a summary.
#
#   bench/ardour_export.sh [options]
#     --build DIR      build folder whose plug-ins and bk_insert_project are
#                      used (default build/test); a build made with the address
#                      sanitizer is run with it loaded into Ardour's tools
#     --format F       vst3 or lv2 (default vst3)
#     --exports N      exports in all (default 8)
#     --parallel P     exports at once (default 8)
#     --busy B         busy loops beside them (default 12)
#     --inserts K      inserts in the project, 0..4 (default 4)
#     --timeout S      seconds an export may take before it counts as hung
#                      (default 600); a hung export's threads are written to
#                      its folder before it is ended
#     --keep DIR       work in DIR and keep it (default: a temporary folder,
#                      removed at the end)
#     --other URI      export the same beat through another instrument, an
#                      installed LV2 plug-in, in place of this one (no state,
#                      no inserts): to tell what the host does with any
#                      instrument from what this one does
#
# Needs Debian's ardour (7.x), x42-plugins and lsp-plugins-lv2, python3, and
# gdb for the threads of a hung export. Runs Ardour with a private home: the
# user's own settings, plug-in caches and sessions are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/test
format=vst3
exports=8
parallel=8
busy=12
inserts=4
timeout_s=600
keep=
other=
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --format) format=$2; shift 2 ;;
        --exports) exports=$2; shift 2 ;;
        --parallel) parallel=$2; shift 2 ;;
        --busy) busy=$2; shift 2 ;;
        --inserts) inserts=$2; shift 2 ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        --other) other=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
case "$format" in vst3|lv2) ;; *) echo "--format is vst3 or lv2" >&2; exit 2 ;; esac
build=$(cd "$build" && pwd)

export_tool=/usr/bin/ardour7-export
for need in "$export_tool" /usr/bin/ardour7-lua /usr/lib/ardour7/ardour-vst3-scanner; do
    [ -x "$need" ] || { echo "$need is missing (Debian's ardour package)" >&2; exit 1; }
done

# The newest build of the bundle among the build folder's configurations.
bundle() {
    ls -td "$build"/BrakkonYoq_artefacts/*/"$1"/"$2" 2>/dev/null | head -1
}
vst3_bundle=$(bundle VST3 "BRAKKON YOQ.vst3")
lv2_bundle=$(bundle LV2 "BRAKKON YOQ.lv2")
maker="$build/tools/bk_insert_project"
[ -n "$vst3_bundle" ] && [ -n "$lv2_bundle" ] && [ -x "$maker" ] || {
    echo "build the plug-ins and bk_insert_project in $build first" >&2
    exit 1
}

if [ -n "$keep" ]; then
    work=$(mkdir -p "$keep" && cd "$keep" && pwd)
else
    work=$(mktemp -d /tmp/bk-ardour-export-XXXXXX)
fi
busy_pids=()
cleanup() {
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
ln -sfn "$vst3_bundle" "$HOME/.vst3/BRAKKON YOQ.vst3"
ln -sfn "$lv2_bundle" "$HOME/.lv2/BRAKKON YOQ.lv2"

# A plug-in built with the address sanitizer needs its run-time loaded first
# into the program that hosts it. The run-time's start-up looks a symbol up
# that is not there and formats the failure through gettext, which hangs when
# a library's constructor already holds gettext's lock: a stub of the symbol
# keeps it from failing.
preload=
if asan=$(ldd "$vst3_bundle/Contents/x86_64-linux/BRAKKON YOQ.so" | awk '/libasan/ { print $3 }') && [ -n "$asan" ]; then
    printf 'char* swift_demangle (const char* a, unsigned long b, char* c, unsigned long* d, unsigned e)\n{ (void) a; (void) b; (void) c; (void) d; (void) e; return 0; }\n' > "$work/stub.c"
    gcc -shared -fPIC -o "$work/libstub.so" "$work/stub.c"
    preload="$asan:$work/libstub.so"
    # Ardour's own leaks are not this bench's business; an error report ends
    # the export as an abort does.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
fi
run_ardour() {
    if [ -n "$preload" ]; then LD_PRELOAD=$preload "$@"; else "$@"; fi
}

# Ardour finds a VST3 only through its own scan's cache.
run_ardour env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/BRAKKON YOQ.vst3" > /dev/null

# The kit, the beat, the instrument's state and the plug-in list it reads.
"$maker" "$work/project" --inserts "$inserts" > "$work/project.log" 2>&1 || {
    cat "$work/project.log" >&2
    exit 1
}

# The session: one MIDI track with the instrument, made by Ardour itself, then
# the beat, the session range and the instrument's state put in.
if [ -n "$other" ]; then
    plugin="ARDOUR.LuaAPI.new_plugin_info (\"$other\", ARDOUR.PluginType.LV2)"
elif [ "$format" = vst3 ]; then
    plugin='ARDOUR.LuaAPI.new_plugin_info ("BRAKKON YOQ", ARDOUR.PluginType.VST3)'
else
    plugin='ARDOUR.LuaAPI.new_plugin_info ("https://quorvel.example/plugins/brakkon-yoq", ARDOUR.PluginType.LV2)'
fi
cat > "$work/make.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session ("$work/template/sess", "sess", 48000)
local instrument = $plugin
assert (not instrument:isnil (), "Ardour does not know the instrument")
s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                  true, instrument, nil, nil, 1, "BRAKKON", ARDOUR.PresentationInfo.max_order,
                  ARDOUR.TrackMode.Normal, true, false)
s:save_state ("", false, false, false, false, false)
close_session ()
EOF
mkdir -p "$work/template"
run_ardour /usr/bin/ardour7-lua "$work/make.lua" > "$work/make.log" 2>&1
[ -f "$work/template/sess/sess.ardour" ] || { cat "$work/make.log" >&2; exit 1; }
# Two bars of 4/4 at the session's 120 BPM, and a second for the tails.
python3 "$root/bench/ardour_session.py" "$work/template/sess/sess.ardour" \
    "$([ -n "$other" ] && echo - || echo "$work/project/state.bin")" "$work/project/beat.mid" 8 5

# One export: its session copy (a session's folder keeps its name), its log,
# its file, how it ended and how long it took.
one_export() {
    local n=$1 dir="$work/runs/$1"
    mkdir -p "$dir"
    cp -a "$work/template/sess" "$dir/sess"
    local start end rc=0
    start=$(date +%s%N)
    # The export's own process (env and the tool's wrapper script exec it),
    # so that a hung one is the one looked at and ended.
    env ${preload:+LD_PRELOAD=$preload} "$export_tool" -o "$dir/out.wav" "$dir/sess" sess > "$dir/log" 2>&1 &
    local pid=$!
    # Returns when the export ends, or at the limit.
    timeout "$timeout_s" tail --pid="$pid" -f /dev/null || true
    if kill -0 "$pid" 2>/dev/null; then
        if command -v gdb > /dev/null; then
            timeout 120 gdb -p "$pid" -batch -ex "thread apply all bt 20" > "$dir/threads" 2>&1 || true
        fi
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        rc=hung
    else
        wait "$pid" || rc=$?
    fi
    end=$(date +%s%N)
    echo "$n $rc $(( (end - start) / 1000000 ))" > "$dir/result"
}
export -f one_export
export work export_tool preload timeout_s

for _ in $(seq 1 "$busy"); do
    ( while :; do :; done ) &
    busy_pids+=($!)
done
seq 1 "$exports" | xargs -P "$parallel" -I{} bash -c 'one_export {}'
for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
busy_pids=()

python3 - "$work" "$exports" "${other:-$format}" "$inserts" "$parallel" "$busy" <<'PY'
import collections, hashlib, os, re, struct, sys, wave

work, exports, fmt, inserts, parallel, busy = sys.argv[1], int(sys.argv[2]), *sys.argv[3:]

def samples(path):
    w = wave.open(path)
    data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data), w.getnchannels(), w.getframerate()

runs = []
for n in range(1, exports + 1):
    d = os.path.join(work, "runs", str(n))
    _, rc, ms = open(os.path.join(d, "result")).read().split()
    seconds = int(ms) / 1000.0
    out = os.path.join(d, "out.wav")
    digest = hashlib.md5(open(out, "rb").read()).hexdigest() if rc == "0" and os.path.exists(out) else None
    log = open(os.path.join(d, "log"), errors="replace").read()
    said = [l for l in log.splitlines()
            if re.search(r"AddressSanitizer|free\(\)|double free|corrupted|Aborted|SUMMARY", l)]
    runs.append((n, rc, float(seconds), digest, out, said))

common = collections.Counter(r[3] for r in runs if r[3]).most_common(1)
reference = next((r[4] for r in runs if common and r[3] == common[0][0]), None)
ref = samples(reference) if reference else None
print("# %s, %s inserts, %d exports, %s at once beside %s busy loops" % (fmt.upper(), inserts, exports, parallel, busy))
print("export\tended\tseconds\tfile")
for n, rc, seconds, digest, out, said in runs:
    if digest is None:
        what = "none"
    elif digest == common[0][0]:
        what = "the common file"
    else:
        got, ch, rate = samples(out)
        first = next((i for i in range(min(len(got), len(ref[0]))) if got[i] != ref[0][i]), None)
        last = max((i for i in range(min(len(got), len(ref[0]))) if got[i] != ref[0][i]), default=None)
        what = "differs from %.3f s to %.3f s" % (first / ch / rate, last / ch / rate) if first is not None \
            else "differs in length"
    print("%d\t%s\t%.1f\t%s" % (n, {"0": "ok", "134": "abort"}.get(rc, rc), seconds, what))
    for line in said[:6]:
        print("\t\t" + line)
if ref:
    peak = max(abs(v) for v in ref[0]) / 32768.0
    print("# the common file peaks at %.1f dBFS" % (20 * __import__("math").log10(peak) if peak > 0 else -200.0))
same = sum(1 for r in runs if common and r[3] == common[0][0])
print("# identical files: %d of %d; ended ok: %d; aborted: %d; hung: %d; other: %d" % (
    same, exports, sum(r[1] == "0" for r in runs), sum(r[1] == "134" for r in runs),
    sum(r[1] == "hung" for r in runs), sum(r[1] not in ("0", "134", "hung") for r in runs)))
PY
