#!/usr/bin/env bash
# Starts tavik.exe under Wine the way the browser scenarios start the Linux program: LOCALAPPDATA
# (a Linux folder) holds the program's "Tavik" folder and the rest of the environment goes through
# as it is. Wine gives a program its own profile folders, so the prefix is kept in that folder,
# made from the template the first time (prefixo.sh), and its AppData\Local\Tavik leads there: a
# start on the same folder again is the same Windows user on the same data. Stops the program with
# its wineserver when the program ends or when this script is told to stop.
set -uo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
exe=$1
local=${LOCALAPPDATA:?LOCALAPPDATA: a pasta dos dados}
source "$aqui/prefixo.sh"
# the run's own folder goes under that folder too: a Wine process that outlives the stop leaves
# nothing in the caller's temporary folder
rm -rf "$trabalho"
trabalho=$local/.wine-tmp
export TMPDIR=$trabalho/tmp WINEPREFIX=$local/.prefixo-wine
mkdir -p "$TMPDIR"
if [[ ! -d $WINEPREFIX ]]; then
  cp -al "$modelo" "$WINEPREFIX.tmp"
  for r in "$WINEPREFIX.tmp"/*.reg; do cp --remove-destination "$modelo/$(basename "$r")" "$r"; done
  usuario=$(echo "$WINEPREFIX.tmp"/drive_c/users/*/AppData/Local)
  [[ -d $usuario && $usuario != */Public/* ]] || { echo "tavik_wine.sh: o prefixo não tem AppData\\Local do usuário" >&2; exit 1; }
  mkdir -p "$local/Tavik"
  ln -s "$local/Tavik" "$usuario/Tavik"
  mv "$WINEPREFIX.tmp" "$WINEPREFIX"
fi
unset LOCALAPPDATA
trap 'exit 143' TERM INT
# what Wine itself says (a crash, say) stays beside the data for the test to show
"$wine64" "$exe" "${@:2}" >>"$local/wine.log" 2>&1 &
programa=$!
wait "$programa"
