# The processes of a run of the tests (sourced, not run): every process the
# run starts carries the run's mark in its environment, so whatever is still
# running at its end is found, named and ended, wherever it ended up in the
# process tree (a child orphaned by a test program that was killed is the
# system's first process's by then).
#
# Only the shell's own commands are used to look: a program started to read
# /proc would carry the mark and find itself.

# Marks the processes this shell starts from now on as this run's (exports
# BK_RUN_ID).
bk_mark_run()
{
    BK_RUN_ID="$$-$(date +%s%N)"
    export BK_RUN_ID
}

# Prints "pid name" for every running process whose environment holds
# BK_RUN_ID=$1.
bk_processes_of_run()
{
    local mark="BK_RUN_ID=$1" dir pid var name state rest
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ -r "$dir/environ" ] || continue
        {
            while IFS= read -r -d '' var; do
                if [ "$var" = "$mark" ]; then
                    # An ended process the system has not collected yet is no
                    # longer running.
                    state=""
                    if IFS= read -r rest < "$dir/stat" 2> /dev/null; then
                        rest=${rest##*) }
                        state=${rest%% *}
                    fi
                    if [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]; then
                        name="?"
                        IFS= read -r name < "$dir/comm" 2> /dev/null || true
                        echo "$pid $name"
                    fi
                    break
                fi
            done < "$dir/environ"
        } 2> /dev/null || true
    done
}

# Ends what is still running of run $1: each is named on the error output
# and killed. Returns 1 when anything was left, 0 when nothing was.
bk_end_processes_of_run()
{
    local run=$1 left pid name round
    left=$(bk_processes_of_run "$run")
    [ -z "$left" ] && return 0
    while read -r pid name; do
        echo "Left running by the run: $pid ($name); ended" >&2
        kill -KILL "$pid" 2> /dev/null || true
    done <<< "$left"
    # Gone within a few seconds (a process stuck in the kernel takes longer).
    for round in $(seq 1 50); do
        [ -z "$(bk_processes_of_run "$run")" ] && break
        sleep 0.1
    done
    return 1
}
