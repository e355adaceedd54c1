#!/usr/bin/env bash
# Fails when a C++ file of the host differs from its clang-format layout (.clang-format
# at the root). `scripts/check-format.sh --fix` rewrites the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run -Werror)
[[ ${1:-} == --fix ]] && mode=(-i)

mapfile -d '' files < <(find host \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
if ((${#files[@]} == 0)); then
  echo "check-format: no host sources found" >&2
  exit 1
fi
clang-format --style=file "${mode[@]}" "${files[@]}"
[[ ${mode[0]} == -i ]] || echo "check-format: ${#files[@]} host files formatted as .clang-format asks"
