// The service-invoice work list: which payments and incomes carry an invoice, their deadline,
// the request the program gets for each, the checks before sending, and how the program's
// answers change the invoice state kept in the records.

import { soDigitos } from "../../algoritmos/documentos-br";
import { ehObjeto, type Obj } from "../../registros/json";
import { ddmm } from "../../registros/relogio";
import type { Financeiro } from "../../registros/tipos-fin";
import type { Pagamento, Paciente } from "../../registros/tipos-paciente";
import { num, txt } from "../../registros/valores";

export const TPL_PADRAO = "Serviços odontológicos: {procedimentos}.";
export const LOTE = 25;
export const CONVENIO =
  "Pagamento por convênio: a nota fiscal vai para a operadora do plano de saúde. Emita pela entrada da receita da operadora no Financeiro.";

export interface ItemNota {
  /** The payment's or the entry's id: the "ref" the program keys its ledger by. */
  ref: string;
  tipo: "plano" | "fin";
  /** The patient of a plan payment; the taker's record of an income, when it names one. */
  pid: string;
  data: string;
  valor: number;
  forma: string;
  /** The invoice state as stored ({} when none). */
  nota: Obj;
  /** "pendente" when the state has none. */
  st: string;
}

/** The invoice state of a record: its "nota" as an object, {} when absent. */
export const notaDe = (r: { nota?: unknown }): Obj => (ehObjeto(r.nota) ? r.nota : {});

/**
 * Every plan payment (a "Convênio" one only once issued) and every income with an invoice
 * state, by date.
 */
export function listaDeNotas(pacientes: readonly Paciente[], fin: readonly Financeiro[]): ItemNota[] {
  const r: ItemNota[] = [];
  for (const p of pacientes)
    for (const g of p.plano?.pagamentos ?? []) {
      const nota = notaDe(g);
      if (!g.id || (g.forma === "Convênio" && nota.st !== "emitida")) continue;
      r.push({ ref: g.id, tipo: "plano", pid: p.id, data: txt(g.data), valor: num(g.valor), forma: txt(g.forma), nota, st: txt(nota.st) || "pendente" });
    }
  for (const f of fin) {
    if (f.tipo !== "receita" || !ehObjeto(f.nota)) continue;
    const nota = notaDe(f);
    r.push({ ref: f.id, tipo: "fin", pid: txt(f.pid), data: txt(f.data), valor: num(f.valor), forma: txt(f.forma), nota, st: txt(nota.st) || "pendente" });
  }
  return r.sort((a, b) => a.data.localeCompare(b.data) || a.ref.localeCompare(b.ref));
}

/** The 10th of the month after the payment: the deadline of its invoice. */
export function prazoDe(data: string): string {
  const a = Number(data.slice(0, 4)),
    m = Number(data.slice(5, 7));
  return m === 12 ? `${a + 1}-01-10` : `${a}-${String(m + 1).padStart(2, "0")}-10`;
}

export function textoDoPrazo(data: string, hoje: string): string {
  if (!/^\d{4}-\d\d-\d\d/.test(data)) return "";
  const p = prazoDe(data);
  if (p < hoje) return `prazo venceu em ${ddmm(p)}`;
  if (p === hoje) return "prazo termina hoje";
  return `prazo até ${ddmm(p)}`;
}

const itensFeitos = (p: Paciente) => (p.plano?.itens ?? []).filter((i) => i.status !== "proposto");

/** The description of a plan payment's invoice from the template, with the partial-payment note. */
export function descricaoDoPlano(p: Paciente, g: Pagamento, tpl: string): string {
  const itens = itensFeitos(p);
  const procs = itens.map((i) => `${txt(i.proc)}${txt(i.dente) ? ` (dente ${txt(i.dente)})` : ""}`).join("; ") || "atendimento odontológico";
  const dentes = [...new Set(itens.map((i) => txt(i.dente)).filter(Boolean))].join(", ");
  const contratado = itens.reduce((s, i) => s + num(i.valor), 0);
  const texto = (tpl.trim() || TPL_PADRAO).replaceAll("{procedimentos}", procs).replaceAll("{dentes}", dentes).replaceAll("{paciente}", txt(p.nome));
  return num(g.valor) < contratado - 0.009 ? `${texto} Referente a pagamento parcial.` : texto;
}

export interface Tomador {
  documento: string;
  nome: string;
  email: string;
}

export interface NotaPedido {
  ref: string;
  valor: number;
  data: string;
  descricao: string;
  tomador: Tomador;
  canceladas?: string[];
}

/** The access keys of the payment's cancelled invoices. */
export const chavesCanceladas = (nota: Obj): string[] =>
  (Array.isArray(nota.hist) ? nota.hist : []).map((h) => (ehObjeto(h) ? txt(h.chave) : "")).filter(Boolean);

/** The request for one plan payment. */
export function pedidoDoPlano(p: Paciente, g: Pagamento, tpl: string): NotaPedido {
  const nota = notaDe(g);
  const resp = nota.tom === "resp";
  const tomador: Tomador = resp
    ? { documento: txt(p.respCpf), nome: txt(p.respNome), email: "" }
    : { documento: txt(p.cpf), nome: txt(p.nome), email: txt(p.email) };
  return comCanceladas({ ref: txt(g.id), valor: num(g.valor), data: txt(g.data), descricao: txt(nota.desc).trim() || descricaoDoPlano(p, g, tpl), tomador }, nota);
}

/** The request for one income entry. */
export function pedidoDaReceita(f: Financeiro): NotaPedido {
  const nota = notaDe(f);
  return comCanceladas(
    { ref: f.id, valor: num(f.valor), data: txt(f.data), descricao: txt(nota.desc).trim() || txt(f.desc), tomador: { documento: txt(f.tomDoc), nome: txt(f.tomador), email: "" } },
    nota,
  );
}

function comCanceladas(n: NotaPedido, nota: Obj): NotaPedido {
  const c = chavesCanceladas(nota);
  return c.length ? { ...n, canceladas: c } : n;
}

/** What keeps the invoice from going: "" when nothing, else "Falta … para emitir.". */
export function faltaParaEmitir(n: NotaPedido, hoje: string): string {
  const f: string[] = [];
  const d = soDigitos(n.tomador.documento).length;
  if (d !== 11 && d !== 14) f.push("CPF/CNPJ");
  if (!n.tomador.nome.trim()) f.push("nome do tomador");
  if (!n.descricao.trim()) f.push("descrição");
  if (n.data > hoje) f.push("data futura");
  return f.length ? `Falta ${f.join(", ")} para emitir.` : "";
}

export function emLotes<T>(lista: readonly T[], n = LOTE): T[][] {
  const r: T[][] = [];
  for (let i = 0; i < lista.length; i += n) r.push(lista.slice(i, i + n));
  return r;
}

/** One result or lookup entry of the program. */
export interface Resultado {
  ref: string;
  status: string;
  numero?: string;
  chave?: string;
  emitidaEm?: string;
  mensagem?: string;
  erros?: unknown[];
}

export const resultadosDe = (v: unknown): Resultado[] =>
  (Array.isArray(v) ? v : []).filter(ehObjeto).map((o) => ({
    ref: txt(o.ref),
    status: txt(o.status),
    numero: txt(o.numero),
    chave: txt(o.chave),
    emitidaEm: txt(o.emitidaEm),
    mensagem: txt(o.mensagem),
    erros: Array.isArray(o.erros) ? o.erros : [],
  }));

/**
 * The invoice state after the program's answer for it; "contar" names the key of a note newly
 * issued in production (the usage event counts once per key).
 */
export function aplicarResultado(nota: Obj, r: Resultado, ambiente: string, hoje: string, agora: number): { nota: Obj; contar?: string } {
  if (r.status === "emitida" && ambiente === "producao") {
    const chave = txt(r.chave);
    if (chavesCanceladas(nota).includes(chave)) return { nota };
    return {
      nota: { ...nota, st: "emitida", num: txt(r.numero), em: txt(r.emitidaEm).slice(0, 10) || hoje, chave, auto: true, erro: null },
      contar: chave,
    };
  }
  if (r.status === "emitida") {
    const n: Obj = { ...nota, teste: { num: txt(r.numero), chave: txt(r.chave), em: hoje } };
    delete n.erro;
    return { nota: n };
  }
  return { nota: { ...nota, erro: { st: r.status, msg: txt(r.mensagem), erros: (r.erros ?? []).slice(0, 5), t: agora } } };
}

/** The state after a cancellation the national service registered: pending again, with its history. */
export function notaCancelada(nota: Obj, hoje: string): Obj {
  const hist = [...(Array.isArray(nota.hist) ? nota.hist : []), { num: txt(nota.num), chave: txt(nota.chave), em: txt(nota.em), cancelada: hoje }];
  const n: Obj = { st: "pendente", hist };
  if (nota.desc !== undefined) n.desc = nota.desc;
  if (nota.tom !== undefined) n.tom = nota.tom;
  return n;
}

export const CODIGOS_CANCELAMENTO: [number, string][] = [
  [1, "Erro na emissão"],
  [2, "Serviço não prestado"],
  [9, "Outros"],
];
export const MOTIVO_CURTO = "Descreva o motivo com pelo menos 15 caracteres.";
export const CANCELAMENTO_INCERTO = "Sem confirmação da Sefin: o cancelamento pode ter sido registrado.";
export const CONSULTE_A_CHAVE = "Confira a chave no Emissor Nacional antes de tentar de novo.";

/** The environment as the confirmation names it. */
export const textoDoAmbiente = (ambiente: string): string =>
  ambiente === "producao" ? "PRODUÇÃO, com valor fiscal" : "homologação (teste, sem valor fiscal)";
