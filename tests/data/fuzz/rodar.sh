#!/usr/bin/env bash
# Builds the backup checker's libFuzzer target with clang and runs it for a fixed time.
# Usage: rodar.sh <clang++> <work folder> [seconds]
set -euo pipefail
clang=${1:?clang++}
pasta=${2:?pasta de trabalho}
segundos=${3:-60}
fontes=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$pasta/corpus"

"$clang" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$fontes" "$fontes/tests/data/fuzz/copias_json_fuzz.cpp" "$fontes/data/copias_json_leitor.cpp" \
  -o "$pasta/copias_json_fuzz"

# a few seeds so the run starts from documents shaped like backups
printf '%s' '{"formato":"tavik-backup","versao":1,"dados":{"patients":{"p1":{"nome":"Z\u00e9","n":-1.5e+3,"l":[true,false,null,[],{}]}}}}' >"$pasta/corpus/semente-1"
printf '%s' '{"formato":"tavik-backup-cripto","iv":"QUJDREVGR0hJSktM","dados":"QUJD\/\"\\"}' >"$pasta/corpus/semente-2"
printf '%s' '[0,-0,1.0E-2,"\b\f\n\r\t",[[[[]]]]]' >"$pasta/corpus/semente-3"

# -timeout: one input may not take a second; a slow one is a fault of its own
"$pasta/copias_json_fuzz" -max_total_time="$segundos" -timeout=5 -rss_limit_mb=2048 \
  -max_len=65536 -dict="$fontes/tests/data/fuzz/json.dict" -artifact_prefix="$pasta/" \
  -print_final_stats=1 "$pasta/corpus"
