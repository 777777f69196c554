#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when missing.
set -euo pipefail

# libudev-dev: fwload reads a port's udev record (ModemManager check, USB ids and serial).
# libsqlite3-dev: the history of updates. nettle-dev: the files' SHA-256.
# python3-jsonschema: the tests validate fwload's JSON events against their schema.
# dpkg-dev, file: CPack's DEB generator finds the package's dependencies with
# dpkg-shlibdeps, and the programs among the files with file.
# lintian: the package test checks the package with it; appstream: the package and
# install tests validate the AppStream metadata with appstreamcli.
# clang, libclang-rt-dev: the fuzz flavour (libFuzzer and clang's sanitizer runtimes).
# locales: the tests run fwload under a locale that writes 1,5 for 1.5 (see below).
# weston, qt6-wayland: the window's Wayland test runs it on a headless weston (its headless
# backend comes with weston) through Qt's wayland platform plugin.
# dbus-daemon: the tests of logind's inhibitor start a private system bus of their own.
# libsodium-dev: the signatures of update sets. nlohmann-json3-dev: a set's JSON manifest.
# minisign: the tests sign sets with the stock tool, as a maker does.
# libpq-dev: the site history (libpq); postgresql: the tests start a private server.
packages=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev qt6-svg-dev libgl-dev libudev-dev libsqlite3-dev nettle-dev
    clang libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core xvfb xauth desktop-file-utils
    dpkg-dev file lintian appstream python3-jsonschema locales
    weston qt6-wayland dbus-daemon
    libsodium-dev nlohmann-json3-dev minisign
    postgresql libpq-dev
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JSON and exit statuses must not follow the locale: the tests check them under one whose
# decimal separator is a comma. A fresh Debian has no locale generated besides C.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the locale de_DE.UTF-8"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
