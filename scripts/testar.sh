#!/usr/bin/env bash
# Runs every test suite; fails when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
export TZ=America/Sao_Paulo
falhou=0
# a failed phase says so in a line of its own, which the run's end gathers with the failed tests
falhou_em() { falhou=1; echo "== $1: falhou"; }
# each phase says when it starts, so a slow run shows where its time went
fase() { echo "== $1 ($((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

# The folders the tests make (programs' data, services, browsers) all live under one that goes
# when the run ends, whatever the outcome.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/tavik-testes.XXXXXX")
# open like /tmp: some tests run a program as another user
chmod 1777 "$TMPDIR"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# the whole run is kept so its end can name what failed: a long log is often read from its tail
exec > >(tee "$TMPDIR/tudo.log") 2>&1

# "scripts/testar.sh sanitizadores" runs the sanitizer passes alone (make test-sanitizadores)
so_sanitizadores=0
[[ ${1:-} == sanitizadores ]] && so_sanitizadores=1

# The Windows suites under Wine (tests/windows/wine.sh runs each binary): cross-built in
# BUILD_WIN against the libraries of scripts/instalar_windows.sh, with the Linux build's tavik-nuvem.
# The cross-build runs at a lower priority, taking what the Linux phases leave idle. With four cores
# or more they run beside the Linux phases, their report printed at the end (the build on three
# quarters of the cores, the suites on a quarter), with the whole program (tavik.exe) started under Wine, driven
# by Chromium through the daily screens, backing up and syncing with a Linux tavik, and its installer
# taken through an update; on fewer, after the Linux C++ phase, without the program and with the
# suites of the platform floor, the data store and sync alone: the cold cross-build of the rest
# would not fit a small machine's time. TAVIK_WINDOWS=0 leaves them out.
BUILD_WIN=${BUILD_WIN:-build-win}
windows() {
  local jobs=$1 jobs_testes=$2 programa=$3
  nice -n 10 bash scripts/instalar_windows.sh >/dev/null || return 1
  cmake -S . -B "$BUILD_WIN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw64.cmake" -DTAVIK_APP_PRONTO="$(realpath "$BUILD/app-dist")" \
    -DTAVIK_BUILD_LINUX="$(realpath "$BUILD")" >/dev/null || return 1
  local alvos=(testes_windows ort-eco tavik tavik-novo) escolha=()
  if ((!programa)); then
    local suites=(base plataforma data sync)
    alvos=("${suites[@]/#/teste_}" teste_janela teste_certwin teste_nanopix_tela ort-eco)
    escolha=(-R "^(teste_($(IFS='|'; echo "${suites[*]}"))/[0-9]+|teste_janela|certwin_wine|teste_nanopix_tela)\$")
  fi
  nice -n 10 cmake --build "$BUILD_WIN" -j "$jobs" --target "${alvos[@]}" || return 1
  ctest --test-dir "$BUILD_WIN" -j "$jobs_testes" --output-on-failure --timeout 900 "${escolha[@]}" || return 1
  # the native AI's model paths of the Windows build under Wine against this system's
  TAVIK_ORT_WINE=1 "$BUILD/teste_dictation" --gtest_filter='OrtWine.*'
}
win_pid=
win_log="$TMPDIR/windows.log"
if ((!so_sanitizadores && ${TAVIK_WINDOWS:-1} && $(nproc) >= 4)); then
  fase "C++ do Windows sob o Wine (ao lado das fases do Linux)"
  windows $(( $(nproc) * 3 / 4 )) $(( $(nproc) / 4 )) 1 >"$win_log" 2>&1 &
  win_pid=$!
fi

if ((!so_sanitizadores)); then
  fase "C++ (ctest)"
  # no retries: a test that fails once fails the run
  ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600 || falhou_em "C++"
fi

if ((!so_sanitizadores && ${TAVIK_WINDOWS:-1})) && [[ -z $win_pid ]]; then
  fase "C++ do Windows sob o Wine"
  windows "$JOBS" "$JOBS" 0 || falhou_em "C++ do Windows"
fi

# The shell, data, cloud and imaging suites again under ThreadSanitizer (with the sync engine's
# concurrency tests) and under AddressSanitizer with UBSan (the programs they start are built the
# same way). The tray and window tests under Xvfb stay out: GTK and the browser are not instrumented.
# Any report, in a test or in a program it started, fails the run: each one lands in a file under
# relatos/. No report is suppressed.
# On fewer than four cores the passes keep to the suites with threads and parsing, those of the
# data store, the sync engine, the servers and the cloud copy: the whole set would take the run
# past its hour there.
pequena=0
(($(nproc) < 4)) && pequena=1
sanitizado() {
  local tipo=$1 dir="$BUILD-$2"
  local relatos="$PWD/$dir/relatos"
  fase "C++ sob $tipo"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_SANITIZAR="$tipo" \
    -DTAVIK_APP_PRONTO="$(realpath "$BUILD/app-dist")" >/dev/null || return 1
  local suites=(shell data cloud imaging)
  # the address build also runs the native AI's suite (the ONNX Runtime threads are not
  # instrumented, so ThreadSanitizer would not see their synchronisation)
  [[ $tipo == address ]] && suites+=(dictation)
  # the sync engine's and WhatsApp's concurrency tests, alone, under ThreadSanitizer
  [[ $tipo == thread ]] && suites+=(sync whatsapp)
  if ((pequena)); then
    suites=(shell data cloud)
    [[ $tipo == thread ]] && suites+=(sync)
  fi
  local alvos=("${suites[@]/#/teste_}") rotulos
  rotulos="^($(IFS='|'; echo "${suites[*]}"))\$"
  cmake --build "$dir" -j "$JOBS" --target "${alvos[@]}" || return 1
  rm -rf "$relatos" && mkdir -p "$relatos"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$relatos/tsan" \
  ASAN_OPTIONS="halt_on_error=1 log_path=$relatos/asan" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 log_path=$relatos/ubsan" \
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 900 -L "$rotulos" \
      -E '^(Bandeja|JanelaXvfb)\.'
  local r=$?
  if compgen -G "$relatos/*" >/dev/null; then
    cat "$relatos"/*
    return 1
  fi
  return $r
}
# TAVIK_SANITIZADORES=0 leaves the passes out.
if ((so_sanitizadores || ${TAVIK_SANITIZADORES:-1})); then
  ((pequena)) && fase "C++ sob os sanitizadores: só as suítes com fios e leitores ($(nproc) núcleos)"
  sanitizado thread tsan || falhou_em "C++ sob thread"
  sanitizado address asan || falhou_em "C++ sob address"
fi

if ((!so_sanitizadores)) && [[ -f app/package.json ]]; then
  fase "web (vitest)"
  (cd app && npx vitest run) || falhou_em "web (vitest)"
fi

if ((!so_sanitizadores)) && [[ -f tests/e2e/package.json ]]; then
  fase "ponta a ponta (chromium)"
  (cd tests/e2e && TAVIK_BIN="$PWD/../../$BUILD/tavik" node run.mjs) || falhou_em "ponta a ponta"
fi

if [[ -n $win_pid ]]; then
  fase "C++ do Windows sob o Wine: o relato"
  wait "$win_pid"
  rw=$?
  cat "$win_log"
  ((rw)) && falhou_em "C++ do Windows"
fi

if ((falhou)); then
  fase "o que falhou"
  grep -aE '^\[  FAILED  \] [^ ]+\.|^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted|Exception|ILLEGAL|BAD_COMMAND)|^FALHOU - | FAIL |^SUMMARY: |^FAILED: |^== .*: falhou$' \
    "$TMPDIR/tudo.log" | awk '!visto[$0]++' | head -100
fi
fase fim
exit $falhou
