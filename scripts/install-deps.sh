#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# and only those that are not installed yet.
set -euo pipefail

packages=(
  # tool chain and test frameworks
  g++ cmake ninja-build make pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # the source formatting check
  clang-format-14
  # editor: Qt 6 widgets, the bitmap font sources and the converter, a Japanese face
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fontforge xfonts-base fonts-ipafont-gothic
  # headless runs of the editor and its screenshots
  xvfb xauth x11-apps
  # the editor benchmark answers the start-up question on the virtual screen
  xdotool
  # the command-line tool's outputs checked with other projects' readers, the
  # remote-board route, the Python package installed by pip into a venv
  jq gtkwave socat python3-venv python3-pip python3-setuptools python3-wheel imagemagick
  # the exporter's HTTP(S) server, its web configuration and password hashes,
  # and the test CA of its tests
  libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev openssl
  # Python client, packaging
  python3 python3-serial dpkg-dev file
  # Debian packages and their checks, manual pages, bash completion
  debhelper dh-python lintian mandoc bash-completion xfonts-intl-japanese
  # Windows: cross compilers and Wine for the Windows stage of test.sh
  # (wine64 installs its programs in /usr/lib/wine)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
  # the editor's translations (lupdate, lrelease, Qt6LinguistTools)
  qt6-l10n-tools qt6-tools-dev
  # other projects' readers and servers that the tests run: memory image tools,
  # the serial-over-network server, the metrics server and checker, pytest
  srecord ser2net prometheus python3-pytest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
