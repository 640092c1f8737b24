#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer on its own code, and runs every test; then
# builds the fuzz targets with clang and runs each for a few seconds
# (BK_FUZZ_SECONDS, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
source tools/run-processes.sh
bk_install_missing_packages

# Every process of the run carries its mark; at the end (however it ends)
# whatever of it still runs is named, ended, and fails the run.
bk_mark_run
bk_end_run()
{
    local status=$?
    if ! bk_end_processes_of_run "$BK_RUN_ID"; then
        echo "The run left processes running" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    exit "$status"
}
trap bk_end_run EXIT

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBK_SANITIZE=ON -DBK_BUILD_BENCH=ON
cmake --build "$build" -j "$(bk_jobs)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One X server for every test process; -noreset keeps it from resetting
# (and dropping the clients connecting meanwhile, which then die of SIGPIPE
# on their first write) each time its last client leaves. The server answers
# the desktop settings JUCE's windows ask for, so they start no helper
# programs (tools/display-settings.sh).
(cd "$build" && xvfb-run -a --server-args="-screen 0 1920x1080x24 -noreset" \
    bash ../../tools/display-settings.sh tools/bk_xsettings \
    ctest --output-on-failure -j "$(bk_jobs)" --timeout 900)

# The fuzz targets, every one the build defines: built with clang in a
# folder of their own (only they and what they link), then each run for a
# few seconds from its seeds. What a run finds new goes to a scratch corpus
# (the seeds stay as they are); an input that crashes is kept in
# build/fuzz/crashes and fails the run.
bk_install_missing_packages "${BK_FUZZ_PACKAGES[@]}"
fuzz_build=build/fuzz
fuzz_seconds=${BK_FUZZ_SECONDS:-5}
fuzz_start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBK_FUZZ=ON -DBK_SANITIZE=ON \
    -DBK_BUILD_TESTS=OFF -DBK_BUILD_BENCH=OFF -DBK_BUILD_PLUGIN=OFF
cmake --build "$fuzz_build" -j "$(bk_jobs)" --target bk_fuzz
fuzz_built=$SECONDS
mkdir -p "$fuzz_build/crashes"
fuzz_count=0
while read -r name program; do
    [ -n "$name" ] || continue
    corpus=$(mktemp -d)
    dirs=("$corpus")
    if [ -d "fuzz/seeds/$name" ]; then
        dirs+=("fuzz/seeds/$name")
    fi
    echo "fuzz: $name for ${fuzz_seconds} s"
    status=0
    "$program" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$PWD/$fuzz_build/crashes/$name-" "${dirs[@]}" </dev/null || status=$?
    rm -rf "$corpus"
    if [ "$status" -ne 0 ]; then
        echo "fuzz: $name failed (exit $status); its input is in $fuzz_build/crashes" >&2
        exit "$status"
    fi
    fuzz_count=$((fuzz_count + 1))
done < "$fuzz_build/fuzz-targets.txt"
if [ "$fuzz_count" -eq 0 ]; then
    echo "fuzz: the build defines no fuzz target" >&2
    exit 1
fi
echo "fuzz: $fuzz_count targets, built in $((fuzz_built - fuzz_start)) s, run in $((SECONDS - fuzz_built)) s"
