#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the instrument and the tests need,
# only those that are missing. Sourced by the run and test scripts.
set -euo pipefail

BK_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source lv2-dev
    libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
    xvfb xauth fonts-dejavu-core fonts-cantarell openssl libxcomposite1
    x42-plugins lsp-plugins-lv2 python3
)

# What the fuzz targets are built with: clang and its libFuzzer runtime.
BK_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# What the scripts that drive the Standalone's window use: clicks and
# window sizes, and screen captures.
BK_DRIVE_PACKAGES=(xdotool imagemagick)

# Installs the packages named (by default BK_PACKAGES) that are missing.
bk_install_missing_packages()
{
    local wanted=("$@")
    if [ ${#wanted[@]} -eq 0 ]; then
        wanted=("${BK_PACKAGES[@]}")
    fi
    local missing=()
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

bk_jobs()
{
    nproc 2>/dev/null || echo 2
}
