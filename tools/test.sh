#!/usr/bin/env bash
# Installs what is missing, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer on its own code, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
bk_install_missing_packages

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBK_SANITIZE=ON -DBK_BUILD_BENCH=ON
cmake --build "$build" -j "$(bk_jobs)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$build"
# One X server for every test process; -noreset keeps it from resetting
# (and dropping the clients connecting meanwhile, which then die of SIGPIPE
# on their first write) each time its last client leaves.
xvfb-run -a --server-args="-screen 0 1920x1080x24 -noreset" \
    ctest --output-on-failure -j "$(bk_jobs)" --timeout 900
