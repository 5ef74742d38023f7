#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Run with root rights (or through sudo). Safe to run again.
set -euo pipefail

packages=(
  # toolchain and build
  g++ cmake ninja-build pkg-config python3
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format-14
  # libraries
  libicu-dev rapidjson-dev libcjson-dev libsimpleini-dev zlib1g-dev libpng-dev
  libwxgtk3.2-dev wx3.2-headers libwxgtk-webview3.2-dev
  libisal-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libcurl4-openssl-dev
  # media and JSON tools used by tests and benchmarks
  ffmpeg gzip isal zip unzip jq
  # holding a run at one system call (strace -e inject)
  strace
  # the storage media live on, mounted through FUSE for the storage tests (exFAT, NTFS, sshfs
  # through a private sshd, bindfs)
  exfat-fuse exfatprogs ntfs-3g sshfs openssh-server openssh-client bindfs
  # a private X server, mouse and screenshots for the GUI tests
  xvfb xdotool imagemagick x11-utils
  # a window manager for the keep-above test, and the settings window's start-up reference
  openbox zenity
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
