#!/usr/bin/env bash
# The Windows certificate store under Wine (wine.sh, a throwaway prefix): the openssl tool makes a
# test root, an e-CPF A1 file (PKCS #12) and two certificates alone; the Windows test imports them
# into the user's personal store, lists, opens and signs with them and signs a PDF; here pdfsig and
# openssl cms check that PDF. Arguments after the binary go to it (--gtest_shuffle).
set -uo pipefail
exe=$1
shift
aqui=$(cd "$(dirname "$0")" && pwd)
pasta=$(mktemp -d "${TMPDIR:-/tmp}/tavik-certwin.XXXXXX")
trap 'rm -rf "$pasta"' EXIT
falhar() {
  echo "certwin.sh: $1" >&2
  exit 1
}
ssl() { openssl "$@" >>"$pasta/openssl.log" 2>&1 || { cat "$pasta/openssl.log" >&2; falhar "openssl $1 falhou"; }; }

cat >"$pasta/ext.cnf" <<'FIM'
[folha]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
subjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:0101198012345678901000000000000000000000
FIM
ssl req -x509 -newkey rsa:2048 -nodes -keyout "$pasta/raiz.key" -out "$pasta/raiz.pem" -days 3650 \
  -subj "/C=BR/O=ICP-Brasil/CN=Raiz de Teste"
for k in cpf:RSA ec:EC sumido:RSA; do
  nome=${k%%:*} alg=${k##*:}
  opcao=(-pkeyopt rsa_keygen_bits:2048)
  [[ $alg == EC ]] && opcao=(-pkeyopt ec_paramgen_curve:P-256)
  ssl genpkey -algorithm "$alg" "${opcao[@]}" -out "$pasta/$nome.key"
  ssl req -new -key "$pasta/$nome.key" -subj "/C=BR/O=ICP-Brasil/CN=MARIA DENTISTA:98765432100" -out "$pasta/$nome.csr"
  ssl x509 -req -in "$pasta/$nome.csr" -CA "$pasta/raiz.pem" -CAkey "$pasta/raiz.key" -CAcreateserial -days 30 \
    -sha256 -extfile "$pasta/ext.cnf" -extensions folha -out "$pasta/$nome.pem"
done
ssl pkcs12 -export -in "$pasta/cpf.pem" -inkey "$pasta/cpf.key" -certfile "$pasta/raiz.pem" -passout pass:segredo \
  -out "$pasta/cpf.pfx"
for nome in raiz ec sumido; do ssl x509 -in "$pasta/$nome.pem" -outform DER -out "$pasta/$nome.der"; done

TAVIK_CERTWIN_PASTA="Z:$pasta" "$aqui/wine.sh" "$exe" "$@" || falhar "o teste sob o Wine falhou"

# the signed document, checked by this system's peers
[[ -s $pasta/assinado.pdf ]] || falhar "o teste não deixou o PDF assinado"
pdfsig -nocert "$pasta/assinado.pdf" >"$pasta/pdfsig.txt" 2>&1
for esperado in "Signature is Valid" "Total document signed" "ETSI.CAdES.detached" "MARIA DENTISTA:98765432100"; do
  grep -q "$esperado" "$pasta/pdfsig.txt" || { cat "$pasta/pdfsig.txt" >&2; falhar "pdfsig não diz \"$esperado\""; }
done
openssl cms -verify -binary -inform DER -in "$pasta/sig.der" -content "$pasta/conteudo.bin" \
  -CAfile "$pasta/raiz.pem" -purpose any -out /dev/null 2>"$pasta/cms.txt" ||
  { cat "$pasta/cms.txt" >&2; falhar "openssl cms não confirmou a assinatura"; }
echo "certwin.sh: o PDF assinado pelo certificado do Windows confere no pdfsig e no openssl cms"
