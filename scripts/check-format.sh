#!/usr/bin/env bash
# The format check: every tracked C++ file is as clang-format 14 writes it
# with the tree's .clang-format. Names each file and line that differs and
# fails; `clang-format-14 -i <file>` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r -n 50 -P 2 clang-format-14 --dry-run -Werror
