#!/usr/bin/env bash
# Installs what is missing, builds the instrument and runs it: the Standalone
# instrument when a display is present, otherwise a short demo rendered by
# the headless host into build/release/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
bk_install_missing_packages

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBK_BUILD_TESTS=OFF -DBK_BUILD_BENCH=OFF
cmake --build "$build" -j "$(bk_jobs)"

standalone="$build/BrakkonYoq_artefacts/Release/Standalone/BRAKKON YOQ"
host="$build/tools/bk_headless_host"
if [ -n "${DISPLAY:-}" ] && [ -x "$standalone" ]; then
    exec "$standalone"
elif [ -x "$host" ]; then
    exec "$host" --demo "$build/demo"
else
    echo "Built: $build/BrakkonYoq_artefacts/Release"
fi
