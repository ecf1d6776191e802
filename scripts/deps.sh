#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: packages already present
# are left alone.
# Usage: scripts/deps.sh [build|all]
#   build  what building the plug-in and the host needs (scripts/render.sh)
#   all    that, and what the tests, the fuzzing, the benchmarks and CI add (the default)
set -euo pipefail
what=${1:-all}
# Compiler, build tools (git: scripts/format-check.sh lists the sources with it), and the
# libraries the plug-in and the host are built against (the editor's font is built into the
# plug-in from fonts-liberation2).
BUILD=(build-essential cmake ninja-build pkg-config git
       libsndfile1-dev libcairo2-dev libfreetype-dev fonts-liberation2
       libxcb1-dev libxcb-randr0-dev libxcb-keysyms1-dev)
# Tests (GoogleTest, X tests under Xvfb driven by xdotool), format check, fuzzing (clang and
# its runtime), valgrind, and other people's VST 2.x plug-ins the host's tests and the benchmark
# load as peers.
TEST=(clang libclang-rt-14-dev libgtest-dev clang-format
      xvfb xauth xdotool locales valgrind
      dpf-plugins-vst lsp-plugins-vst zynaddsubfx-vst amsynth)
# Where one of these is missing from the archive the install goes on without it.
OPTIONAL=(dpf-plugins-vst lsp-plugins-vst zynaddsubfx-vst amsynth)
case "$what" in
  build) PKGS=("${BUILD[@]}") ;;
  all)   PKGS=("${BUILD[@]}" "${TEST[@]}") ;;
  *) echo "usage: scripts/deps.sh [build|all]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  required=()
  for p in "${missing[@]}"; do [[ " ${OPTIONAL[*]} " == *" $p "* ]] || required+=("$p"); done
  if [ ${#required[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${required[@]}"
  fi
  for p in "${OPTIONAL[@]}"; do
    [[ " ${missing[*]} " == *" $p "* ]] || continue
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$p" ||
      echo "note: $p could not be installed; the tests that load it are skipped" >&2
  done
fi
[ "$what" = all ] || exit 0
# A locale with a decimal comma: the patch tests load and save under it (a host process may run
# under one), which they can only do where it is generated.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
