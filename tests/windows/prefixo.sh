# Sourced: a throwaway WINEPREFIX copied from a template kept in the cache outside the clone (made
# once by wineboot); it leaves nothing behind when the sourcing script exits. Sets wine64 and
# wineserver, and `trabalho`, the run's own folder.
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

