// The page's one state object and what the page works out from it: the clinic data, the login
// and whether the screen is locked. The views read it; the page's wiring changes it.

import { configuracaoDaPagina, lerMetaDe, type Configuracao } from "../ambiente";
import type { Profissional, Seguranca } from "../registros/tipos-config";
import type { Desktop } from "../servidor/desktop";
import type { Tela } from "../servidor/estado";
import { waLigado } from "../servidor/whatsapp";
import type { Desenho } from "../telas/tela";
import { bloqueioLigado, type Entrada } from "./bloqueio";
import type { Papel } from "./navegacao";

/** The page's own sheets, or one a screen opened with its drawing. */
export type Conteudo = "busca" | "novidades" | "secao" | (() => Desenho);

export interface Estado {
  config: Configuracao;
  fase: "carregando" | "pronto";
  pacientesNaCopia: number;
  /** A tab id, "ajuda" or "config". */
  aba: string;
  secao: string;
  papel: Papel;
  /** The member's name the program gives for this login (the reception user's, on a reception login). */
  membro: string;
  entrada: Entrada | null;
  tela: Tela | null;
  pergunta: string;
  busca: string;
  maisAberto: boolean;
  folha: Conteudo | null;
  erroBloqueio: string;
  /** The program behind the page; null in the plain browser. */
  desktop: Desktop | null;
}

export const estado: Estado = {
  config: configuracaoDaPagina(lerMetaDe(document)),
  fase: "carregando",
  pacientesNaCopia: 0,
  aba: "inicio",
  secao: "clin",
  papel: "titular",
  membro: "",
  entrada: null,
  tela: null,
  pergunta: "",
  busca: "",
  maisAberto: false,
  folha: null,
  erroBloqueio: "",
  desktop: null,
};

export const dados = () => estado.desktop?.c.db;
export const seguranca = (): Seguranca | undefined => dados()?.config.seguranca as Seguranca | undefined;
export const profissionais = (): Profissional[] => ((dados()?.config.equipe as { lista?: Profissional[] } | undefined)?.lista ?? []);
export const papelAtual = (): Papel => (estado.entrada?.papel === "recepcao" ? "recepcao" : estado.papel);
export const bloqueado = (): boolean => estado.fase === "pronto" && !estado.entrada && bloqueioLigado(seguranca());
export const travado = (): boolean =>
  estado.fase === "carregando" || bloqueado() || estado.tela !== null || !!estado.desktop?.c.sobreposicao;

export function contexto() {
  // the account holder lets the reception see the receipts and charges
  const recepcao = dados()?.config.recepcao as { fin?: unknown } | undefined;
  return { papel: papelAtual(), whatsapp: waLigado(), recebimentos: recepcao?.fin === "receb" };
}
