#!/usr/bin/env bash
# Builds and runs every benchmark, one after another (they time things, so never two at once),
# and prints one table of what each measured against its reference. BENCH=regex runs only the
# benchmarks whose name matches (bench_sqlite_leitor, abrir_bench.mjs ...). Fails when a
# benchmark could not run (it failed, crashed, hung or left files behind); a missed goal is not
# a failure, it shows as "não".
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
FILTRO=${BENCH:-}
# a benchmark that runs longer than this is taken for hung
LIMITE=${BENCH_LIMITE:-3600}
export TZ=America/Sao_Paulo

# What they measure has no goal, so they stay out of the table: the merge soak (a count of cases)
# and the backup checker's throughput beside `cat`.
SEM_META='^(bench_sinc_juntar_soak|bench_copias_json)$'

# Every benchmark gets its own temporary folder (TMPDIR), looked at after it ends and removed, so
# whatever a run leaves behind is seen and never piles up.
raiz=$(mktemp -d "${TMPDIR:-/tmp}/tavik-bancada.XXXXXX")
# open like /tmp: some benchmarks run a program as another user
chmod 1777 "$raiz"
trap 'rm -rf "$raiz"' EXIT

escolhidos() { grep -E -- "${FILTRO:-.}" | grep -v -E "$SEM_META"; }
nativos=$(ninja -C "$BUILD" -t targets all | sed -n 's/^\(bench_[a-z0-9_]*\): .*/\1/p' | sort -u | escolhidos)
navegador=$(cd bench && ls -- *_bench.mjs 2>/dev/null | escolhidos)
if [[ -z $nativos && -z $navegador ]]; then
  echo "bancada: nenhum benchmark com o nome \"$FILTRO\"" >&2
  exit 1
fi

# tavik and tavik-nuvem: the browser benchmarks and several native ones run them
echo "== compilar"
cmake --build "$BUILD" -j "$JOBS" --target tavik tavik-nuvem $nativos || exit 1

linhas="$raiz/linhas.tsv" falhas="$raiz/falhas.tsv"
: >"$linhas"
: >"$falhas"
falhou() { printf '%s\t%s\n' "$1" "$2" >>"$falhas"; }
rodar() {
  local nome=$1
  shift
  local pasta="$raiz/$nome" saida="$raiz/$nome.log" status
  mkdir -m 1777 "$pasta"
  echo "== $nome ($((SECONDS / 60)) min $((SECONDS % 60)) s)"
  TMPDIR="$pasta" timeout -k 30 "$LIMITE" "$@" 2>&1 | tee "$saida"
  status=${PIPESTATUS[0]}
  grep -a '^@bancada	' "$saida" | cut -f2- >>"$linhas"
  if ((status == 124)); then
    falhou "$nome" "passou de $LIMITE s"
  elif ((status != 0)); then
    falhou "$nome" "saiu com $status"
  elif ! grep -q -a '^@bancada	' "$saida"; then
    falhou "$nome" "não deu resultado"
  fi
  if [[ -n $(ls -A "$pasta") ]]; then
    falhou "$nome" "deixou na pasta temporária: $(ls -A "$pasta" | head -3 | tr '\n' ' ')"
  fi
  rm -rf "$pasta" "$saida"
}

for b in $nativos; do rodar "$b" "$BUILD/$b"; done
for b in $navegador; do rodar "$b" env TAVIK_BIN="$PWD/$BUILD/tavik" node "bench/$b"; done

echo
echo "== resultados"
python3 - "$linhas" "$falhas" <<'PY'
import math, sys

cab = ("bench", "trabalho", "referência", "meta", "razão", "cumpre")
linhas = []
for l in open(sys.argv[1], encoding="utf-8", errors="replace"):
    bench, trabalho, ref, sentido, meta, razao = l.rstrip("\n").split("\t")
    m, r = float(meta), float(razao)
    cumpre = not math.isnan(r) and (r <= m if sentido == "até" else r >= m)
    linhas.append((bench, trabalho, ref, f"{sentido} {meta}", razao, "sim" if cumpre else "não"))
for l in open(sys.argv[2], encoding="utf-8", errors="replace"):
    bench, motivo = l.rstrip("\n").split("\t", 1)
    linhas.append((bench, motivo, "", "", "", "falhou"))
larg = [max(len(x[i]) for x in [cab, *linhas]) for i in range(len(cab))]
for x in [cab, tuple("-" * n for n in larg), *linhas]:
    print("  ".join(c.ljust(n) for c, n in zip(x, larg)).rstrip())
PY

# a benchmark that did not run to its end fails the run; a missed goal does not
[[ ! -s $falhas ]]
