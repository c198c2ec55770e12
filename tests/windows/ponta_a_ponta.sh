#!/usr/bin/env bash
# The browser scenarios of the daily screens (tests/e2e) against tavik.exe under Wine: Chromium on
# Linux drives the page the Windows program serves, each program in a prefix of its own
# (tavik_wine.sh). The rest of the scenarios need a Linux-only peer or run the program in ways
# that only the Linux run covers. Usage: ponta_a_ponta.sh TAVIK_EXE LINUX_BUILD_DIR
set -uo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
linux=$(realpath "$2")
cenarios=(
  "a página abre do tavik isolada"
  "as folhas abrem em branco"
  "cada campo tem uma só validação"
  "o total do plano segue o valor editado"
  "os horários livres vão até o fim do expediente"
  "o laboratório busca o paciente como a agenda"
  "a consulta com paciente novo confere o cadastro repetido"
  "retornos e pendências no início"
  "pagamento no cartão com taxa"
  "na aba Dados um CPF errado"
  "um valor recusado no plano e na tabela de preços"
  "o que foi digitado logo antes de recarregar a janela"
  "a recepção só vê as seções das configurações"
  "link de agendamento: o colega marca"
  "os textos: a linha do tempo com os rótulos"
  "sem conta, cada seção das configurações abre"
  "materiais: a NF-e entra por lote"
)
so=$(IFS='|'; echo "${cenarios[*]}")
# no display: the program serves without its tray icon. With one, tavik.exe under Wine does not
# end after "/sistema/sair", which the scenarios that start a program again rely on.
unset DISPLAY WAYLAND_DISPLAY
cd "$aqui/../e2e" || exit 1
TAVIK_BIN=$exe TAVIK_LANCADOR=$aqui/tavik_wine.sh TAVIK_APP_DIST=$linux/app-dist \
  TAVIK_NUVEM_BIN=$linux/service/tavik-nuvem TAVIK_E2E_SO=$so node run.mjs
