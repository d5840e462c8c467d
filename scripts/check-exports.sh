#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the dynamic symbols that the built library exports and fails on any that no installed header
# declares (standard-library instantiations, internal functions, underscore-prefixed members).
# Usage: scripts/check-exports.sh [BUILD_DIR]   (default build/release, after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
python3 scripts/exports.py check include "$build/libNRFoundation.so"
