#!/usr/bin/env bash
# Runs one Windows test binary under Wine: the Windows build's test launcher (ctest prefixes every
# test command with it). Each run gets a throwaway WINEPREFIX (prefixo.sh).
# The tests listed in pular.txt (beside this script) need a Linux-only peer and are left out.
set -uo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
source "$aqui/prefixo.sh"

# "Suite.Test  # reason" lines become one negative filter, joined to any filter already asked for
pular=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$aqui/pular.txt" | paste -sd: -)
if [[ -n $pular ]]; then
  filtro=${GTEST_FILTER:-*}
  if [[ $filtro == *-* ]]; then export GTEST_FILTER="$filtro:$pular"; else export GTEST_FILTER="$filtro-$pular"; fi
fi
"$wine64" "$@"
