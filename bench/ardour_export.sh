#!/usr/bin/env bash
# Exports an Ardour 7 project holding the instrument with four LV2 plug-ins in
# its insert slots (see tools/InsertProject.h), many times, several at once
# beside busy loops, right after opening it: what a user does with
# ardour7-export. Every export must write the same file, with every insert in
# from the first sample, and sound as the headless host's render of the same
# state and beat does. Prints, for each export, how it ended, how long it
# took, how its file compares with the most common one and how it compares
# with the headless host's render, then a summary (bench/ardour_report.py).
# Fails (exit 1) when the project's track is not connected to Master as it
# should be (the refusal names the fault), or when an export does not end
# well, writes no file, is not as long as the render within a block, is
# silent or does not sound as the render does. The session's range is the
# render's length.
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
#                      (default 600); a hung export's threads are written
#                      before it is ended, to a file that is kept (in the
#                      work folder's "hung" folder, or beside a temporary
#                      work folder) and named in the report
#     --keep DIR       work in DIR and keep it (default: a temporary folder,
#                      removed at the end)
#     --other URI      export the same beat through another instrument, an
#                      installed LV2 plug-in, in place of this one (no state,
#                      no inserts): to tell what the host does with any
#                      instrument from what this one does (its exports are
#                      checked for silence, not compared with a render)
#     --fault F        put a fault in on purpose, which the bench must find:
#                      unconnected  the track's outputs connected to nothing,
#                                   as Ardour saves a track it has not yet
#                                   connected (refused, the fault named)
#                      swapped      its left output to Master's right input
#                                   and its right to the left (refused)
#                      short-range  the session's range ending at 2 s, after
#                                   the check (every export fails its length)
#                      no-file      the file of the first export that ended
#                                   well taken away (that export fails)
#     --unconnected    the same as --fault unconnected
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
fault=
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
        --fault) fault=$2; shift 2 ;;
        --unconnected) fault=unconnected; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
case "$format" in vst3|lv2) ;; *) echo "--format is vst3 or lv2" >&2; exit 2 ;; esac
case "$fault" in ""|unconnected|swapped|short-range|no-file) ;;
    *) echo "--fault is unconnected, swapped, short-range or no-file" >&2; exit 2 ;;
esac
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
    hung="$work/hung"
else
    work=$(mktemp -d /tmp/bk-ardour-export-XXXXXX)
    hung="$work-hung"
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
run_ardour env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/BRAKKON YOQ.vst3" \
    > "$work/scan.log" 2>&1 || {
    cat "$work/scan.log" >&2
    echo "Ardour's scan of the instrument's VST3 failed" >&2
    exit 1
}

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
# session is saved. (--fault unconnected: Ardour is told to connect no new
# track's outputs, and they are left so; --fault swapped: each output goes to
# the other side's input.)
cat > "$work/make.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
local leave_unconnected = "$fault" == "unconnected"
local swapped = "$fault" == "swapped"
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
        local n = out:n_ports ():n_audio ()
        for i = 0, n - 1 do
            local to = master:audio (swapped and n - 1 - i or i):name ()
            assert (out:connect (out:audio (i), to, nil) == 0, "cannot connect the track to " .. to)
            assert (out:audio (i):connected_to (to), "the track is not connected to " .. to)
        end
    end
end
s:save_state ("", false, false, false, false, false)
close_session ()
EOF
mkdir -p "$work/template"
if ! run_ardour /usr/bin/ardour7-lua "$work/make.lua" > "$work/make.log" 2>&1 \
        || [ ! -f "$work/template/sess/sess.ardour" ]; then
    cat "$work/make.log" >&2
    echo "Ardour did not make the project" >&2
    exit 1
fi
# The headless host's render of the same state and beat at the session's
# rate: what every export must sound like, and as long.
reference=
range_frames=$(( 5 * 48000 ))
if [ -z "$other" ]; then
    reference="$work/headless.wav"
    "$host" --rate 48000 --state "$work/project/state.bin" "$work/project/beat.mid" "$reference" \
        > "$work/headless.log" 2>&1 || {
        cat "$work/headless.log" >&2
        echo "the headless host did not render the project" >&2
        exit 1
    }
    range_frames=$(python3 "$root/bench/ardour_report.py" --frames "$reference")
fi
# Two bars of 4/4 at the session's 120 BPM, in a range as long as the render
# (another instrument: five seconds); a session whose track is not connected
# to Master as it should be is refused here, the fault named. (--fault
# short-range: the range is cut to 2 s once the session has passed.)
[ "$fault" != short-range ] || range_frames=$(( 2 * 48000 ))
python3 "$root/bench/ardour_session.py" "$work/template/sess/sess.ardour" \
    "$([ -n "$other" ] && echo - || echo "$work/project/state.bin")" "$work/project/beat.mid" 8 \
    "$(python3 -c "print (repr ($range_frames / 48000))")" || {
    echo "the project is refused: its exports would not be the instrument's sound as it is" >&2
    exit 1
}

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
        # Kept where the work folder's removal does not reach; the export's
        # folder links to it.
        if command -v gdb > /dev/null && mkdir -p "$hung"; then
            timeout 120 gdb -p "$pid" -batch -ex "thread apply all bt 20" > "$hung/export-$n-threads.txt" 2>&1 || true
            ln -s "$hung/export-$n-threads.txt" "$dir/threads"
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
export work hung export_tool preload timeout_s

for _ in $(seq 1 "$busy"); do
    ( while :; do :; done ) &
    busy_pids+=($!)
done
seq 1 "$exports" | xargs -P "$parallel" -I{} bash -c 'one_export {}'
for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
busy_pids=()

# --fault no-file: the file of the first export that ended well goes, as if
# it had written none.
if [ "$fault" = no-file ]; then
    for n in $(seq 1 "$exports"); do
        if read -r _ rc _ < "$work/runs/$n/result" && [ "$rc" = 0 ] && [ -e "$work/runs/$n/out.wav" ]; then
            rm -f "$work/runs/$n/out.wav"
            break
        fi
    done
fi

python3 "$root/bench/ardour_report.py" "$work" "$exports" "${other:-$format}" "$inserts" "$parallel" "$busy" \
    "${reference:--}" "$range_frames"
