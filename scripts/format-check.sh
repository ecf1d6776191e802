#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what clang-format makes of it (.clang-format
# at the root). Usage: scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc')
# No file at all means the listing failed (no git, or not a checkout), not a clean tree.
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ source found to check (git ls-files listed nothing)" >&2
  exit 1
fi
fmt=$(command -v clang-format-14 || command -v clang-format)
if [ "${1:-}" = "--fix" ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
"$fmt" --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format writes them"
