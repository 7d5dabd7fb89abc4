#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only when one of them is missing. Run by tools/demo, tools/run, tools/test,
# tools/screenshot, tools/fuzz, tools/run-benchmarks and tools/package.
# Extra packages a developer tool needs may be named as arguments
# (tools/fuzz passes clang-14 and libclang-rt-14-dev).
set -euo pipefail
packages=(cmake g++ make qtbase5-dev libqt5serialport5-dev qttools5-dev-tools qttools5-dev
          libqwt-qt5-dev libyaml-cpp-dev libqt5svg5-dev
          socat lrzsz picocom tio minicom ser2net openssl faketime fonts-liberation fonts-wqy-microhei xvfb xauth python3
          dpkg-dev file help2man desktop-file-utils appstream lintian "$@")
# locales: the sources localedef compiles the tests' locales from (a decimal
# comma, digits that are not ASCII).
packages+=(locales)
# bench_startup: CuteCom as its reference, and XCB to see the windows appear.
packages+=(cutecom libxcb1-dev)
# tst_portpeers: terminal programs a technician has open beside corvane;
# tst_networkport: pyserial's RFC 2217 server as a peer.
packages+=(screen cu python3-serial)
# Every record and JUnit report the suites write is checked against the OCP
# output schema (python3-jsonschema) and a JUnit XML schema (xmllint).
packages+=(python3-jsonschema libxml2-utils)
# The unit history: Qt SQL's SQLite and PostgreSQL drivers; tst_history and
# bench_history start a private PostgreSQL server (initdb, pg_ctl).
packages+=(libqt5sql5-sqlite libqt5sql5-psql postgresql)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
