// What the page tells the user about its talk with the program.

import type { Sobreposicao } from "./estado";

export const MSG_GRAVADO_DE_NOVO = "Dados gravados de novo no computador.";
export const MSG_GRAVADO_DE_NOVO_ESTACAO = "Ligado de novo à base; o que ficou pendente foi enviado.";
export const MSG_SEM_BASE_ENVIO = "Sem ligação com a base: o que você mudar fica guardado aqui e vai quando ela voltar.";
export const MSG_TROCA_RECUSADA = "O Tavik não gravou esta troca dos dados.";
export const MSG_COPIA_NAO_CHEGOU = "a cópia não chegou ao programa do Tavik; as cópias anteriores continuam guardadas";
export const MSG_FECHADO = "O Tavik foi fechado. Pode fechar esta janela.";

export const msgFalhaGravar = (erro: string): string =>
  `Atenção: não consegui gravar os dados no computador (${erro}). Não feche o Tavik; tentando de novo…`;

export const msgSemBase = (base: string): string =>
  "Sem ligação com o computador base" + (base ? ` (${base})` : "") + ". O que você mudar fica guardado aqui e vai quando ele voltar.";

export function msgExcluidos(nomes: string[]): string {
  const fim = " em outro aparelho. A mudança feita aqui não foi aplicada.";
  if (nomes.length === 1) return `${nomes[0] || "O paciente"} foi excluído${fim}`;
  return `${nomes.length} pacientes foram excluídos${fim}`;
}

export const SOBRE_FECHADO: Sobreposicao = {
  tipo: "fechado",
  titulo: "O Tavik foi fechado",
  textos: [
    "Esta janela ficou aberta sem o programa do Tavik por trás e não grava mais nada. O que você já tinha feito está guardado.",
    "Para continuar, abra o Tavik pelo atalho da área de trabalho ou pelo menu Iniciar. Esta janela se fecha sozinha quando ele abrir.",
  ],
  botao: "Fechar esta janela",
};

export const SOBRE_SESSAO: Sobreposicao = {
  tipo: "sessao",
  titulo: "Abra o Tavik pelo atalho",
  textos: [
    "Por segurança, os dados do Tavik só aparecem na janela que o próprio Tavik abre. Feche esta janela e abra o Tavik pelo atalho da área de trabalho ou pelo ícone perto do relógio.",
    "Se outro usuário do Windows estiver com o Tavik aberto neste computador, ele precisa sair do Tavik antes (ícone perto do relógio → Sair do Tavik).",
  ],
};
