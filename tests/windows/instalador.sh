#!/usr/bin/env bash
# The installer under Wine, in a throwaway prefix (prefixo.sh): a silent install puts the program,
# its shortcut and its uninstall entry in place and the installed program answers; a package of a
# later build, signed with a key made here and given through TAVIK_CHAVES_ATUALIZACAO, is downloaded
# from a stand-in service by the running program, verified, and its installer started by the
# program closes it and installs over it; the silent uninstaller removes the program and leaves the
# data. The installers are made from tools/windows/instalador.nsi with a faster compressor.
# The program opens its window in a stand-in browser, registered as Edge (without one it would
# stop on a message box before its tray window exists).
# Usage: instalador.sh tavik.exe tavik-novo.exe onnxruntime.dll tavik.ico falso-navegador.exe zoneinfo
set -uo pipefail
programa=$1 novo=$2 ort=$3 icone=$4 navegador=$5 zonas=$6
aqui=$(cd "$(dirname "$0")" && pwd)
script=$aqui/../../tools/windows/instalador.nsi
source "$aqui/prefixo.sh"
pasta=$trabalho/teste
mkdir -p "$pasta"
servico= dados=
tavik=

falhar() {
  echo "instalador.sh: $1" >&2
  for f in "$pasta"/saida-* "$dados/tavik.log"; do
    [[ -f $f ]] && { echo "--- $f" >&2; sed 's/^/  | /' "$f" >&2; }
  done
  exit 1
}
parar() {
  [[ -n $tavik ]] && kill "$tavik" 2>/dev/null
  [[ -n $servico ]] && kill "$servico" 2>/dev/null
  wait 2>/dev/null
  acabar
}
trap parar EXIT

# the wait for an event: bounded only against a hang
esperar() {
  local i
  for ((i = 0; i < 480; i++)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# the two installers, built at once
x86_64-w64-mingw32-strip -o "$pasta/tavik.exe" "$programa" || falhar "strip falhou"
fazer() {
  makensis -V1 -X"SetCompressor /FINAL zlib" -DVERSAO="$1" -DPROGRAMA="$2" -DORT="$ort" -DICONE="$icone" -DZONAS="$zonas" \
    -DSAIDA="$3" "$script" >"$pasta/saida-makensis-$1" 2>&1
}
fazer 0.1.0 "$pasta/tavik.exe" "$pasta/instalar-1.exe" &
um=$!
fazer 0.2.0 "$novo" "$pasta/Tavik-Instalador.exe" || falhar "makensis do build novo falhou"
wait "$um" || falhar "makensis falhou"

appdata=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)
[[ -d $appdata && $appdata != *Public* ]] || falhar "o prefixo não tem AppData\\Local do usuário"
usuario=${appdata%/AppData/Local}
programas=$appdata/Programs/Tavik
atalho="$usuario/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavik.lnk"
dados=$appdata/Tavik
chave='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavik'
versaoRegistrada() {
  "$wine64" reg query "$chave" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}'
}
registrada() { [[ $(versaoRegistrada) == "$1" ]]; }
semRegistro() { ! "$wine64" reg query "$chave" >/dev/null 2>&1; }

cp "$navegador" "$pasta/msedge.exe"
"$wine64" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /f \
  /d "$("$wine64" winepath -w "$pasta/msedge.exe" | tr -d '\r')" >/dev/null || falhar "o navegador não foi registrado"

# --- the silent install into the fresh prefix (Wine waits for the installer)
"$wine64" "$pasta/instalar-1.exe" /S || falhar "a instalação silenciosa terminou com erro"
for f in tavik.exe onnxruntime.dll tavik.ico Desinstalar.exe; do
  [[ -f $programas/$f ]] || falhar "a instalação não deixou $f em Programs\\Tavik"
done
cmp -s "$zonas/America/Sao_Paulo" "$programas/zoneinfo/America/Sao_Paulo" ||
  falhar "a instalação não deixou o banco de fusos em Programs\\Tavik\\zoneinfo"
cmp -s "$pasta/tavik.exe" "$programas/tavik.exe" || falhar "o tavik.exe instalado não é o do instalador"
[[ -f $atalho ]] || falhar "o atalho do menu Iniciar não foi criado"
# the shortcut points at the installed program (its path is written in UTF-16 or in the ANSI code page)
python3 -c 'import sys; d = open(sys.argv[1], "rb").read().lower(); p = sys.argv[2].lower()
sys.exit(0 if p.encode("utf-16-le") in d or p.encode() in d else 1)' "$atalho" 'Programs\Tavik\tavik.exe' ||
  falhar "o atalho não aponta para o tavik.exe instalado"
registrada 0.1.0 || falhar "o registro de desinstalação não tem a versão 0.1.0"

# --- the update package of build 2, signed with a key of this run
ssh-keygen -q -t ed25519 -N '' -C teste -f "$pasta/chave" || falhar "ssh-keygen falhou"
python3 - "$pasta/Tavik-Instalador.exe" "$pasta/pacote.zip" <<'PY' || falhar "o pacote não foi montado"
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as z:
    z.write(sys.argv[1], "Tavik-Instalador.exe")
    z.comment = b"tavik-build=2\r\n"
PY
ssh-keygen -q -Y sign -f "$pasta/chave" -n tavik-atualizacao "$pasta/pacote.zip" || falhar "a assinatura falhou"
python3 - "$pasta" <<'PY' || falhar "o anúncio não foi escrito"
import hashlib, json, os, sys
p = sys.argv[1]
pacote = open(os.path.join(p, "pacote.zip"), "rb").read()
json.dump({"build": 2, "versao": "0.2.0", "tamanho": len(pacote), "sha256": hashlib.sha256(pacote).hexdigest(),
           "notas": "", "baixar": "/pacote.zip", "assinatura": open(os.path.join(p, "pacote.zip.sig")).read(),
           "pausada": False}, open(os.path.join(p, "anuncio.json"), "w"))
PY
python3 "$aqui/nuvem_falsa.py" "$pasta/porta-servico" "$pasta/anuncio.json" "$pasta/pacote.zip" \
  >"$pasta/saida-servico" 2>&1 &
servico=$!
esperar test -s "$pasta/porta-servico" || falhar "o serviço de teste não abriu"
nuvem=http://127.0.0.1:$(cat "$pasta/porta-servico")

# --- the installed program, pointed at the stand-in service and the key of this run
porta=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
endereco=http://127.0.0.1:$porta
iniciar() {
  TAVIK_PORTA=$porta TAVIK_NUVEM=$nuvem TAVIK_CHAVES_ATUALIZACAO="$(cat "$pasta/chave.pub")" \
    "$wine64" "$programas/tavik.exe" >"$pasta/saida-tavik-$1" 2>&1 &
  tavik=$!
  responde() {
    [[ $(curl -s -m 5 "$endereco/tavik-ping") == tavik ]] && return 0
    kill -0 "$tavik" 2>/dev/null || falhar "o tavik.exe instalado terminou antes de responder"
    return 1
  }
  esperar responde || falhar "o tavik.exe instalado não respondeu \"/tavik-ping\""
}
# the session secret the program wrote for its window, wherever the account's folder put it
segredo() { cat "$(find "$dados" -name sessao.chave -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"; }
api() { curl -s -m 30 -H "X-Tavik: $(segredo)" "$@"; }
estado() { api "$endereco/atualizacao/estado" | python3 -c "import json, sys; print(json.load(sys.stdin)$1)"; }
terminou() { ! kill -0 "$tavik" 2>/dev/null; }

iniciar 1
[[ $(estado '["buildAtual"]') == 1 ]] || falhar "o programa instalado não é o build 1"

# signing in starts an update cycle: the package is downloaded with the account, verified and
# its installer extracted
resposta=$(api -X POST -H 'Content-Type: application/json' -d '{"usuario":"ana","senha":"senha-da-ana"}' \
  "$endereco/conta/entrar")
[[ $resposta == *'"ok":true'* ]] || falhar "a entrada na conta respondeu $resposta"
pronto() {
  local e
  e=$(estado '' 2>/dev/null) || return 1
  [[ $e == *"'recusada': True"* ]] && falhar "a atualização foi recusada: $e"
  [[ $e == *"'pronto': True"* ]]
}
esperar pronto || falhar "a atualização não ficou pronta: $(estado '')"
[[ $(estado '["build"]') == 2 ]] || falhar "a atualização pronta não é o build 2"
baixado=$(find "$dados" -name Tavik-Instalador-b2.zip)
cmp -s "$baixado" "$pasta/pacote.zip" || falhar "o pacote baixado não é o publicado"

# installing: the program starts the installer and answers; the installer closes the program
# through its tray window and replaces its files
resposta=$(api -X POST "$endereco/atualizacao/instalar?como=clique")
[[ $resposta == *'"ok":true'* ]] || falhar "instalar respondeu $resposta"
esperar terminou || falhar "o instalador não fechou o programa"
wait "$tavik"
tavik=
# the uninstall entry is written after the files
esperar registrada 0.2.0 || falhar "o registro de desinstalação não passou para 0.2.0"
grep -q 'atualização: instalando a 0.2.0, build 2 (a 0.1.0, build 1, fecha agora; clique)' "$dados/tavik.log" ||
  falhar "o log não registra a instalação"
cmp -s "$novo" "$programas/tavik.exe" || falhar "o tavik.exe instalado não é o do build novo"

iniciar 2
[[ $(estado '["buildAtual"]') == 2 ]] || falhar "depois de reaberto, o programa não é o build 2"

# --- the silent uninstaller (it runs from a copy of itself) closes the running program, removes
# it and leaves the data. The downloaded package is no witness: the new build removes it on its
# first update check, which a slow machine reaches before the uninstaller closes the program.
echo "do teste" >"$dados/testemunha.txt"
"$wine64" "$programas/Desinstalar.exe" /S || falhar "a desinstalação terminou com erro"
esperar terminou || falhar "o desinstalador não fechou o programa"
wait "$tavik"
tavik=
# the entry goes last
esperar semRegistro || falhar "a desinstalação deixou o registro"
[[ ! -e $programas ]] || falhar "a desinstalação deixou $(ls "$programas")"
[[ ! -e $atalho ]] || falhar "a desinstalação deixou o atalho"
[[ -f $dados/tavik.log && $(cat "$dados/testemunha.txt" 2>/dev/null) == "do teste" ]] ||
  falhar "a desinstalação mexeu na pasta de dados"
echo "instalador.sh: instalou o build 1, atualizou para o build 2 pelo programa e desinstalou mantendo os dados"
