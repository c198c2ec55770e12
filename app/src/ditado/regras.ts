// What a dictated sentence does, first match wins: a screen, tab or command; the periodontal
// chart; pausing; pressing a button; a patient picked by name; the focused field; the reception's
// limit; clinical facts on the open chart.

import { acharPaciente, comandoDe, destinoDe, normal, type Comando, type Destino, type PacienteNome } from "./comandos";

export interface Situacao {
  hoje: string;
  pacientes: readonly PacienteNome[];
  /** The chart open now, and its tab. */
  ficha?: { pid: string; aba: string };
  /** The chart that was open when the sentence was said. */
  pidDaFala?: string;
  recepcao: boolean;
  /** The all-screens mode: no chart holds the dictation. */
  todasTelas: boolean;
  /** A text field of the page has the focus. */
  campoFocado: boolean;
  /** The screen has a text field that dictation writes to. */
  campoDaTela: boolean;
  /** The buttons' names on the screen. */
  botoes: readonly string[];
}

export type Decisao =
  | { regra: 1; tipo: "ir"; destino: Destino }
  | { regra: 1; tipo: "comando"; comando: Comando }
  | { regra: 2; tipo: "perio" }
  | { regra: 3; tipo: "pausar" }
  | { regra: 4; tipo: "botao"; nome: string; achado: boolean }
  | { regra: 5; tipo: "paciente"; pid: string }
  | { regra: 6; tipo: "campo"; desfazer: boolean }
  | { regra: 7; tipo: "recepcao" }
  | { regra: 8; tipo: "clinico" | "desfazer" | "pausar" }
  | { regra: 8; tipo: "outro-paciente"; pid: string }
  | { regra: 0; tipo: "nada" };

export const AVISO_RECEPCAO =
  "Na recepção, o ditado entende os comandos de agenda, cadastro e recebimento: o prontuário clínico é dos profissionais.";

const PAUSAR = /^(pausar|pausa|parar|para|pare)( o| a)?( ditado| microfone| de ouvir)?$/;
const DESFAZER = /^(desfazer|desfaz|desfaca|desfaca isso|apagar o ultimo|apaga o ultimo)$/;
const BOTAO = /^(clicar em|clica em|clique em|clicar no|clica no|clique no|clicar na|apertar|aperta|aperte|pressionar|botao)\s+(?:(?:o|a|no|na|em|botao)\s+)*(.+)$/;

export function decidir(frase: string, s: Situacao): Decisao {
  const n = normal(frase);
  const destino = destinoDe(frase, !!s.ficha);
  if (destino) return { regra: 1, tipo: "ir", destino };
  const comando = comandoDe(frase, s.hoje, s.pacientes);
  if (comando) return { regra: 1, tipo: "comando", comando };
  if (s.ficha?.aba === "perio" && !DESFAZER.test(n) && !PAUSAR.test(n)) return { regra: 2, tipo: "perio" };
  if (PAUSAR.test(n) && !s.ficha) return { regra: 3, tipo: "pausar" };
  const b = BOTAO.exec(n);
  if (b) {
    const nome = b[2]!;
    return { regra: 4, tipo: "botao", nome, achado: s.botoes.some((x) => normal(x) === nome) };
  }
  if (s.todasTelas) {
    const p = acharPaciente(frase, s.pacientes, true);
    if (p) return { regra: 5, tipo: "paciente", pid: p.id };
  }
  if (s.campoFocado || (s.campoDaTela && (!s.ficha || s.recepcao))) return { regra: 6, tipo: "campo", desfazer: DESFAZER.test(n) };
  if (s.recepcao) return { regra: 7, tipo: "recepcao" };
  if (s.ficha) {
    if (s.pidDaFala && s.pidDaFala !== s.ficha.pid) return { regra: 8, tipo: "outro-paciente", pid: s.pidDaFala };
    if (DESFAZER.test(n)) return { regra: 8, tipo: "desfazer" };
    if (PAUSAR.test(n)) return { regra: 8, tipo: "pausar" };
    return { regra: 8, tipo: "clinico" };
  }
  return { regra: 0, tipo: "nada" };
}
