#!/usr/bin/env bash
# The Windows program under Wine, in a throwaway prefix (wine.sh): it starts, serves its page to a
# Linux client on loopback, answers the port proof, keeps its API to the session secret, saves and
# reads the clinic's data in the user's local application data folder, and stops with its prefix.
set -uo pipefail
exe=$1
aqui=$(cd "$(dirname "$0")" && pwd)
pasta=$(mktemp -d "${TMPDIR:-/tmp}/tavik-programa-wine.XXXXXX")
trap 'rm -rf "$pasta"' EXIT
porta=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
endereco=http://127.0.0.1:$porta

# what every Windows already has: a 64-bit GUI program that imports system DLLs alone (ONNX
# Runtime's, beside it, is loaded only when the native AI is first asked for)
cabecalho=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-x86-64' <<<"$cabecalho" && grep -q '(PE32+)' <<<"$cabecalho" &&
  grep -q 'Subsystem.*(Windows GUI)' <<<"$cabecalho" || { echo "programa.sh: não é um programa gráfico de 64 bits" >&2; exit 1; }
sistema='^(advapi32|bcrypt|crypt32|gdi32|iphlpapi|kernel32|msvcrt|ncrypt|ole32|shell32|shlwapi|user32|userenv|ws2_32)\.dll$'
outras=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$cabecalho" | tr 'A-Z' 'a-z' | grep -Ev "$sistema")
[[ -z $outras ]] || { echo "programa.sh: importa DLLs que não são do sistema: $outras" >&2; exit 1; }

# the prefix goes under this run's folder, where the session secret is looked up
TMPDIR=$pasta TAVIK_PORTA=$porta "$aqui/wine.sh" "$exe" >"$pasta/saida" 2>&1 &
wine=$!
falhar() {
  echo "programa.sh: $1" >&2
  sed 's/^/  | /' "$pasta/saida" >&2
  kill "$wine" 2>/dev/null
  wait "$wine" 2>/dev/null
  exit 1
}

# the first start makes the profile's folders: bounded only against a hang
for ((i = 0; i < 240; i++)); do
  codigo=$(curl -s -m 5 -o "$pasta/pagina" -w '%{http_code}' "$endereco/")
  [[ $codigo == 200 ]] && break
  kill -0 "$wine" 2>/dev/null || falhar "o programa terminou antes de servir"
  sleep 0.5
done
[[ $codigo == 200 ]] || falhar "a página não veio (HTTP $codigo)"
grep -q '<meta name="tavik-desktop" content="1">' "$pasta/pagina" || falhar "a resposta não é a página do Tavik"

# the port proof: the key file made for this Windows user alone answers a challenge, the same way
# each time
[[ $(curl -s -m 30 "$endereco/tavik-ping") == tavik ]] || falhar "\"/tavik-ping\" não respondeu \"tavik\""
desafio=$(openssl rand -hex 32)
prova=$(curl -s -m 30 "$endereco/tavik-ping?d=$desafio")
[[ $prova =~ ^[0-9a-f]{64}$ ]] || falhar "a prova da porta veio como \"$prova\""
[[ $(curl -s -m 30 "$endereco/tavik-ping?d=$desafio") == "$prova" ]] || falhar "a prova da porta mudou entre dois pedidos"
codigo=$(curl -s -m 30 -o /dev/null -w '%{http_code}' "$endereco/tavik-ping?d=xyz")
[[ $codigo == 400 ]] || falhar "um desafio inválido respondeu HTTP $codigo"

# the data need the window's secret
codigo=$(curl -s -m 30 -o "$pasta/dados" -w '%{http_code}' "$endereco/dados")
[[ $codigo == 401 || $codigo == 403 ]] || falhar "\"/dados\" sem o segredo respondeu HTTP $codigo"

# with the window's secret: a change saved, read back, and on disk under %LOCALAPPDATA%\Tavik
segredo=$(find "$pasta" -path '*/AppData/Local/Tavik/*' -name sessao.chave -print -quit)
[[ -n $segredo ]] || falhar "o segredo da sessão não está em AppData\\Local\\Tavik"
segredo=$(cat "$segredo")
mudanca='{"mudancas":[{"k":"patients","id":"p1","v":{"id":"p1","nome":"Joana Prado","tel":"11 98888-0000"}}]}'
codigo=$(curl -s -m 60 -o "$pasta/mudou" -w '%{http_code}' -H "X-Tavik: $segredo" -H 'Content-Type: application/json' \
  --data-binary "$mudanca" "$endereco/dados/mudar")
[[ $codigo == 200 ]] || falhar "\"/dados/mudar\" respondeu HTTP $codigo: $(cat "$pasta/mudou")"
curl -s -m 60 -H "X-Tavik: $segredo" "$endereco/dados" >"$pasta/dados"
[[ $(python3 -c 'import json, sys; print(json.load(sys.stdin)["dados"]["patients"]["p1"]["nome"])' <"$pasta/dados" 2>/dev/null) == "Joana Prado" ]] || falhar "\"/dados\" não trouxe o paciente salvo"
arquivo=$(find "$pasta" -path '*/AppData/Local/Tavik/*' -name dados.json -print -quit)
[[ -n $arquivo ]] && grep -q "Joana Prado" "$arquivo" || falhar "o paciente não está num dados.json em AppData\\Local\\Tavik"

kill "$wine"
wait "$wine" 2>/dev/null
curl -s -m 5 -o /dev/null "$endereco/" && falhar "o programa continua servindo depois de parado"
echo "programa.sh: tavik.exe serviu a página e a prova da porta em $endereco, guardou e leu um paciente e parou"
