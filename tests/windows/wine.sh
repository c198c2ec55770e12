#!/usr/bin/env bash
# Runs one Windows test binary under Wine: the Windows build's test launcher (ctest prefixes every
# test command with it). Each run gets a throwaway WINEPREFIX copied from a template kept in the
# cache outside the clone (made once by wineboot), and leaves nothing behind.
# The tests listed in pular.txt (beside this script) need a Linux-only peer and are left out.
set -uo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
cache="${TAVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik}/win64"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

# the template: one per Wine version, made under a lock so that parallel runs make it once
modelo="$cache/wineprefixo-$("$wine64" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)"
mkdir -p "$cache"
(
  flock 9
  if [[ ! -f $modelo/.pronto ]]; then
    rm -rf "$modelo.tmp" "$modelo"
    WINEPREFIX="$modelo.tmp" "$wine64" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$modelo.tmp" "$wineserver" -w
    touch "$modelo.tmp/.pronto"
    mv "$modelo.tmp" "$modelo"
  fi
) 9>"$cache/wineprefixo.trava"
[[ -f $modelo/.pronto ]] || { echo "wine.sh: o modelo do WINEPREFIX não ficou pronto" >&2; exit 1; }

# the copy shares the template's files by hard links; Wine replaces its registry files by rename,
# and those are copied anyway, so nothing written in the copy reaches the template
trabalho=$(mktemp -d "${TMPDIR:-/tmp}/tavik-wine.XXXXXX")
export WINEPREFIX="$trabalho/prefixo"
cp -al "$modelo" "$WINEPREFIX"
for r in "$WINEPREFIX"/*.reg; do cp --remove-destination "$modelo/$(basename "$r")" "$r"; done
# wineserver's socket folder goes under TMPDIR: a folder of this run
mkdir -p "$trabalho/tmp"
export TMPDIR="$trabalho/tmp"
acabar() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$trabalho"
}
trap acabar EXIT

# "Suite.Test  # reason" lines become one negative filter, joined to any filter already asked for
pular=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$aqui/pular.txt" | paste -sd: -)
if [[ -n $pular ]]; then
  filtro=${GTEST_FILTER:-*}
  if [[ $filtro == *-* ]]; then export GTEST_FILTER="$filtro:$pular"; else export GTEST_FILTER="$filtro-$pular"; fi
fi
"$wine64" "$@"
