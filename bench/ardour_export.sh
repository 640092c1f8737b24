#!/usr/bin/env bash
# Exports an Ardour 7 project holding the instrument with four LV2 plug-ins in
# its insert slots (see tools/InsertProject.h), many times, several at once
# beside busy loops, right after opening it: what a user does with
# ardour7-export. Every export must write the same file, with every insert in
# from the first sample, and sound as the headless host's render of the same
# state and beat does. Prints, for each export, how it ended, how long it
# took, how its file compares with the most common one and how it compares
# with the headless host's render, then a summary. Fails (exit 1) when the
# project's track is not connected to Master, or when an export does not end
# well, is silent or does not sound as the render does.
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
#                      instrument from what this one does (its exports are
#                      checked for silence, not compared with a render)
#     --unconnected    make the project with its track's outputs connected to
#                      nothing, as Ardour saves a track it has not yet
#                      connected: the bench must refuse it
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
unconnected=0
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
        --unconnected) unconnected=1; shift ;;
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
host="$build/tools/bk_headless_host"
[ -n "$vst3_bundle" ] && [ -n "$lv2_bundle" ] && [ -x "$maker" ] && [ -x "$host" ] || {
    echo "build the plug-ins, bk_insert_project and bk_headless_host in $build first" >&2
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
# Ardour's own connection of a new track to Master only queues the request
# for a thread of its own, which may come after the save: the track's outputs
# are connected here, one to one with Master's inputs, and checked, before the
# session is saved. (--unconnected: Ardour is told to connect no new track's
# outputs, and they are left so.)
cat > "$work/make.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
local leave_unconnected = $unconnected == 1
if leave_unconnected then
    ARDOUR.config ():set_output_auto_connect (0)
end
local s = create_session ("$work/template/sess", "sess", 48000)
local instrument = $plugin
assert (not instrument:isnil (), "Ardour does not know the instrument")
local tracks = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                 ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                 true, instrument, nil, nil, 1, "BRAKKON", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true, false)
local master = s:master_out ():input ()
for track in tracks:iter () do
    local out = track:output ()
    out:disconnect_all (nil)
    if not leave_unconnected then
        assert (out:n_ports ():n_audio () == master:n_ports ():n_audio (), "the track's outputs do not match Master's inputs")
        for i = 0, out:n_ports ():n_audio () - 1 do
            local to = master:audio (i):name ()
            assert (out:connect (out:audio (i), to, nil) == 0, "cannot connect the track to " .. to)
            assert (out:audio (i):connected_to (to), "the track is not connected to " .. to)
        end
    end
end
s:save_state ("", false, false, false, false, false)
close_session ()
EOF
mkdir -p "$work/template"
run_ardour /usr/bin/ardour7-lua "$work/make.lua" > "$work/make.log" 2>&1
[ -f "$work/template/sess/sess.ardour" ] || { cat "$work/make.log" >&2; exit 1; }
# Two bars of 4/4 at the session's 120 BPM, and a second for the tails; a
# session whose track is not connected to Master is refused here.
python3 "$root/bench/ardour_session.py" "$work/template/sess/sess.ardour" \
    "$([ -n "$other" ] && echo - || echo "$work/project/state.bin")" "$work/project/beat.mid" 8 5 || {
    echo "the project is refused: its exports would not be the instrument's sound" >&2
    exit 1
}

# The headless host's render of the same state and beat at the session's
# rate: what every export must sound like.
reference=
if [ -z "$other" ]; then
    reference="$work/headless.wav"
    "$host" --rate 48000 --state "$work/project/state.bin" "$work/project/beat.mid" "$reference" \
        > "$work/headless.log" 2>&1 || {
        cat "$work/headless.log" >&2
        echo "the headless host did not render the project" >&2
        exit 1
    }
fi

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

python3 - "$work" "$exports" "${other:-$format}" "$inserts" "$parallel" "$busy" "${reference:--}" <<'PY'
import collections, hashlib, math, os, re, struct, sys

work, exports, fmt, inserts, parallel, busy, reference = \
    sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7]
# Below this peak an export counts as silent.
SILENT_DBFS = -60.0
# Most an export may differ from the headless host's render, as the level of
# the difference against the render's, once the two are lined up.
MOST_DIFFERENCE_DB = -40.0
# How far apart the two may start (a host's latency compensation), in frames.
MOST_OFFSET = 4800


def channels(path):
    """A WAV file's samples, one list of floats in [-1, 1) per channel, and
    its rate: plain and extensible PCM of 16, 24 or 32 bits, and 32-bit float."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    pos, fmt_chunk, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            fmt_chunk = data[pos + 8:pos + 8 + size]
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt_chunk is None or body is None:
        raise ValueError("%s has no format or no data" % path)
    tag, count, rate = struct.unpack_from("<HHI", fmt_chunk, 0)
    bits = struct.unpack_from("<H", fmt_chunk, 14)[0]
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt_chunk, 24)[0]
    width = bits // 8
    frames = len(body) // (width * count)
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % (frames * count), body[:frames * count * 4])
    elif tag == 1 and bits in (16, 32):
        scale = float(1 << (bits - 1))
        values = [v / scale for v in struct.unpack("<%d%s" % (frames * count, "h" if bits == 16 else "i"),
                                                   body[:frames * count * width])]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, frames * count * 3, 3)]
    else:
        raise ValueError("%s: WAV format %d with %d bits is not read here" % (path, tag, bits))
    return [list(values[c::count]) for c in range(count)], rate


def peak(chans):
    return max((abs(v) for ch in chans for v in ch), default=0.0)


def db(ratio):
    return 20.0 * math.log10(ratio) if ratio > 0.0 else -200.0


def onset(chans, level):
    """The first frame at which a channel reaches `level`."""
    return min((next((i for i, v in enumerate(ch) if abs(v) >= level), len(ch)) for ch in chans), default=0)


def difference(got, want, lag, start=0, frames=None):
    """The level of got (moved back by lag frames) less want, against want's
    level, over the frames both hold, in dB."""
    diff = ref = 0.0
    for g, w in zip(got, want):
        end = min(len(w), len(g) - lag)
        if frames is not None:
            end = min(end, start + frames)
        for i in range(max(start, -lag), end):
            d = g[i + lag] - w[i]
            diff += d * d
            ref += w[i] * w[i]
    return 10.0 * math.log10(diff / ref) if diff > 0.0 and ref > 0.0 else (-200.0 if ref > 0.0 else 200.0)


def against_render(got, rate, want, want_rate):
    """How an export compares with the render: its offset in frames and the
    level of the difference, lined up where the two match best."""
    if rate != want_rate or len(got) != len(want):
        return None, "%d Hz, %d channels against the render's %d Hz, %d" % (rate, len(got), want_rate, len(want))
    start = onset(want, 0.25 * peak(want))
    guess = onset(got, 0.25 * peak(got)) - start
    window = rate // 4
    lags = [lag for lag in range(guess - 64, guess + 65) if abs(lag) <= MOST_OFFSET]
    if not lags:
        return None, "starts %.1f ms from the render" % (1000.0 * guess / rate)
    lag = min(lags, key=lambda l: difference(got, want, l, start, window))
    return lag, difference(got, want, lag)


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

render = channels(reference) if reference != "-" else None
common = collections.Counter(r[3] for r in runs if r[3]).most_common(1)
common_file = next((r[4] for r in runs if common and r[3] == common[0][0]), None)
ref = channels(common_file)[0] if common_file else None
print("# %s, %s inserts, %d exports, %s at once beside %s busy loops" % (fmt.upper(), inserts, exports, parallel, busy))
if render is not None:
    print("# the headless host's render peaks at %.1f dBFS" % db(peak(render[0])))
else:
    print("# another instrument: no render to compare with")
print("export\tended\tseconds\tpeak dBFS\tfile\tagainst the render")
silent = unlike = 0
for n, rc, seconds, digest, out, said in runs:
    top, versus = "-", "-"
    if digest is None:
        what = "none"
    else:
        got, rate = channels(out)
        top = "%.1f" % db(peak(got))
        if digest == common[0][0]:
            what = "the common file"
        else:
            first = next((i for i in range(min(len(got[0]), len(ref[0]))) if got[0][i] != ref[0][i]), None)
            last = max((i for i in range(min(len(got[0]), len(ref[0]))) if got[0][i] != ref[0][i]), default=None)
            what = "differs from %.3f s to %.3f s" % (first / rate, last / rate) if first is not None \
                else "differs in length"
        if db(peak(got)) < SILENT_DBFS:
            silent += 1
            versus = "silent"
        elif render is not None:
            lag, level = against_render(got, rate, *render)
            if lag is None:
                unlike += 1
                versus = "unlike it: " + level
            else:
                ok = level <= MOST_DIFFERENCE_DB
                unlike += 0 if ok else 1
                versus = "%s: difference at %.1f dB, %+d frames" % ("matches" if ok else "unlike it", level, lag)
    print("%d\t%s\t%.1f\t%s\t%s\t%s" % (n, {"0": "ok", "134": "abort"}.get(rc, rc), seconds, top, what, versus))
    for line in said[:6]:
        print("\t\t" + line)
same = sum(1 for r in runs if common and r[3] == common[0][0])
ended_ok = sum(r[1] == "0" for r in runs)
print("# identical files: %d of %d; ended ok: %d; aborted: %d; hung: %d; other: %d" % (
    same, exports, ended_ok, sum(r[1] == "134" for r in runs),
    sum(r[1] == "hung" for r in runs), sum(r[1] not in ("0", "134", "hung") for r in runs)))
print("# silent: %d; unlike the render (difference above %.0f dB): %s" % (
    silent, MOST_DIFFERENCE_DB, unlike if render is not None else "not compared"))
sys.exit(0 if ended_ok == exports and silent == 0 and unlike == 0 else 1)
PY
