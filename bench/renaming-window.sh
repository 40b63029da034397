#!/usr/bin/env bash
# The renaming-window benchmark needs the test session's X server and private bus.
set -euo pipefail
build=${1:-build}
exec "$(dirname "$0")/../scripts/test-session" "$build/bench/RenamingWindowBench"
