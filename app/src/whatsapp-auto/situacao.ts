// What became of each automatic message the page posted, from the program's send records
// (GET "/whatsapp/fila" "enviados"). A record left "enviando" longer than two minutes means the
// program stopped in the middle of that send; it never tries it again, so the user is told to
// check with the patient rather than shown it as sent. The same holds for a send Meta never
// answered ("incerto"); both can be sent again by hand.

import { ehObjeto, type Obj } from "../registros/json";
import { dataBr, msDeRegAgora } from "../registros/relogio";
import { txt } from "../registros/valores";
import type { ItemFila } from "./fila";

export type Estado = "fila" | "enviando" | "interrompido" | "incerto" | "enviado" | "retido" | "descartado";

export interface LinhaSituacao {
  item: ItemFila;
  estado: Estado;
  texto: string;
}

export const INTERROMPIDO = "envio interrompido: confira com o paciente se chegou";
const MINUTOS_INTERROMPIDO = 2;

const quando = (t: string) => `${dataBr(t.slice(0, 10))} ${t.slice(11, 16)}`;

/** The situation of one item by its send record. */
export function situacaoDe(item: ItemFila, registro: unknown, agora: number): Omit<LinhaSituacao, "item"> {
  if (!ehObjeto(registro)) return { estado: "fila", texto: `aguardando: de ${quando(item.quando)} a ${quando(item.ate)}` };
  const r = registro as Obj;
  const em = txt(r.em);
  const modo = txt(r.modo);
  const erro = txt(r.erro);
  if (modo === "enviando") {
    const ms = msDeRegAgora(em);
    return Number.isNaN(ms) || agora - ms > MINUTOS_INTERROMPIDO * 60_000
      ? { estado: "interrompido", texto: INTERROMPIDO }
      : { estado: "enviando", texto: "enviando" };
  }
  if (modo === "incerto") return { estado: "incerto", texto: `sem confirmação: ${erro || "a Meta não respondeu"}` };
  if (modo === "pulado") return { estado: "descartado", texto: `não enviado: ${erro || "sem motivo informado"}` };
  if (erro) return { estado: "retido", texto: `retido: ${erro}` };
  return { estado: "enviado", texto: em ? `enviado em ${quando(em)}` : "enviado" };
}

/** The states whose outcome is unknown: the user may send the message again. */
export const REENVIAVEL: ReadonlySet<Estado> = new Set(["interrompido", "incerto"]);

/** The posted items with their situations, in the order of their sending times. */
export function situacoes(itens: readonly ItemFila[], enviados: unknown, agora: number): LinhaSituacao[] {
  const regs = ehObjeto(enviados) ? enviados : {};
  return [...itens]
    .sort((a, b) => (a.quando < b.quando ? -1 : a.quando > b.quando ? 1 : 0))
    .map((item) => ({ item, ...situacaoDe(item, regs[item.chave], agora) }));
}
