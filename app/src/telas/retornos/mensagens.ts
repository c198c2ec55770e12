// The prepared WhatsApp message of a list row, and whom it goes to. Until the automatic messages
// bring their own recipient rule, the patient receives it, and the guardian only when the
// patient has no number of their own.

import { soDigitos } from "../../algoritmos/documentos-br";
import type { Paciente } from "../../registros/tipos-paciente";
import { diasEntre, tempoDesde } from "./regras";

export interface Destinatario {
  nome: string;
  tel: string;
  responsavel: boolean;
}

const primeiro = (nome: unknown): string => (typeof nome === "string" ? (nome.trim().split(/\s+/)[0] ?? "") : "");

/** Digits for a click-to-chat address: a Brazilian number gets the country code. */
export function telWa(tel: unknown): string {
  const d = soDigitos(typeof tel === "string" ? tel : "");
  return d.length === 10 || d.length === 11 ? `55${d}` : d;
}

export function destinatario(p: Paciente): Destinatario {
  const proprio = telWa(p.tel);
  const resp = telWa(p.respTel);
  if (!proprio && resp && primeiro(p.respNome)) return { nome: primeiro(p.respNome), tel: resp, responsavel: true };
  return { nome: primeiro(p.nome), tel: proprio, responsavel: false };
}

export interface PartesMensagem {
  tipo: "pro" | "par" | "orc" | "rp" | "sv";
  hoje: string;
  /** The date the time is counted from. */
  desde: string;
  /** The procedure, the budget's items, or (returns) what the time is since. */
  oque: string;
  dente: string;
  motivo: string;
}

const PERGUNTA = "Qual é o melhor dia e horário para você?";

export function mensagem(p: Paciente, m: PartesMensagem, para: Destinatario = destinatario(p)): string {
  const ola = `Olá, ${para.nome}! Tudo bem?`;
  const de = para.responsavel ? ` de ${primeiro(p.nome)}` : "";
  const dente = m.dente ? ` do dente ${m.dente}` : "";
  const tempo = m.desde ? tempoDesde(m.desde, m.hoje) : "";
  switch (m.tipo) {
    case "pro":
      return `${ola} Já faz ${tempo} do procedimento (${m.oque}${dente}${de}), e chegou a hora do ${m.motivo}. ${PERGUNTA}`;
    case "par":
      return `${ola} O tratamento de canal${dente}${de} ainda não terminou: a última sessão foi há ${diasEntre(m.desde, m.hoje)} dias. Vamos marcar a continuação? ${PERGUNTA}`;
    case "orc":
      return `${ola} Passando para saber se ficou alguma dúvida sobre o orçamento${de} (${m.oque}). Podemos marcar o início do tratamento? ${PERGUNTA}`;
    case "rp":
      return `${ola} Já faz ${tempo} ${m.oque}${dente}${de}, e chegou a hora da ${m.motivo}. ${PERGUNTA}`;
    case "sv":
      return `${ola} Já faz ${tempo} da última consulta${de} aqui no consultório. Que tal marcar uma consulta de revisão? ${PERGUNTA}`;
  }
}

/** The click-to-chat address of a row. */
export const linkWa = (tel: string, texto: string): string => `https://wa.me/${tel}?text=${encodeURIComponent(texto)}`;
