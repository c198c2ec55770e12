#!/usr/bin/env bash
# Runs every test suite; fails when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
export TZ=America/Sao_Paulo
falhou=0

echo "== C++ (ctest)"
# no retries: a test that fails once fails the run
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600 || falhou=1

if [[ -f app/package.json ]]; then
  echo "== web (vitest)"
  (cd app && npx vitest run) || falhou=1
fi

if [[ -f tests/e2e/package.json ]]; then
  echo "== ponta a ponta (chromium)"
  (cd tests/e2e && TAVIK_BIN="$PWD/../../$BUILD/tavik" node run.mjs) || falhou=1
fi

exit $falhou
