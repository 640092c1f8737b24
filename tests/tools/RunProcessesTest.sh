#!/usr/bin/env bash
# What tools/test.sh does at its end: the processes of its run that still
# run (a child, an orphan of a child) are named and ended; another run's
# processes and the processes that ended are left alone.
# Usage: RunProcessesTest.sh SOURCE_DIR
set -uo pipefail
source "$1/tools/run-processes.sh"
scratch=$(mktemp -d)
others=()
cleanup()
{
    for pid in "${others[@]}"; do
        kill -KILL "$pid" 2> /dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail()
{
    echo "FAIL: $*" >&2
    exit 1
}
running()
{
    local rest
    { IFS= read -r rest < "/proc/$1/stat"; } 2> /dev/null || return 1
    rest=${rest##*) }
    [ "${rest%% *}" != Z ]
}

BK_RUN_ID=another-run sleep 300 &
another=$!
others+=("$another")
bk_mark_run
run=$BK_RUN_ID
sleep 300 &
child=$!
others+=("$child")
sh -c 'sleep 300 & echo $! > "$0"' "$scratch/orphan"
orphan=$(< "$scratch/orphan")
others+=("$orphan")
sleep 0 # ended at once

# A child started with & carries the run's mark from its exec on: until
# then it is a copy of this shell, whose first environment has no mark.
started()
{
    local deadline=$((SECONDS + 30)) name
    while [ "$SECONDS" -lt "$deadline" ]; do
        name=""
        IFS= read -r name < "/proc/$1/comm" 2> /dev/null
        [ "$name" = sleep ] && return 0
        sleep 0.05
    done
    fail "process $1 did not start sleep"
}
for pid in "$another" "$child"; do
    started "$pid"
done

listed=$(bk_processes_of_run "$run")
echo "$listed"
grep -q "^$child sleep$" <<< "$listed" || fail "the run's child is not listed"
grep -q "^$orphan sleep$" <<< "$listed" || fail "the orphan is not listed"
[ "$(wc -l <<< "$listed")" -eq 2 ] || fail "more than the run's two are listed"

if bk_end_processes_of_run "$run" 2> "$scratch/said"; then
    fail "what was left is not reported"
fi
cat "$scratch/said"
grep -q "Left running by the run: $child (sleep)" "$scratch/said" || fail "the child is not named"
wait "$child" 2> /dev/null
running "$child" && fail "the child still runs"
running "$orphan" && fail "the orphan still runs"
running "$another" || fail "another run's process was ended"

bk_end_processes_of_run "$run" || fail "a second look still finds some"
echo "PASS"
