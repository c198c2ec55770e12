// What a link-up publishes: the index of the cases the colleague sees and one item per report.
// Ids are derived from the area key and a digest of the content, so a changed report gets a new
// item and the old one is deleted as stale.

import { ehObjeto } from "../registros/json";
import { ativo, type Agendamento } from "../registros/tipos-agenda";
import type { Documento, Paciente, PlanoItem } from "../registros/tipos-paciente";
import { acolDigesto, acolItemId } from "./area-colega-cripto";
import type { ItemArea, Ligacao } from "./area-colega";
import type { Imagens } from "./contrarref";

export interface ClinicaIndice {
  nome: string;
  dentista: string;
  cro: string;
  cidade: string;
  /** the link of the colleague's referral card */
  enc: string;
  avisos: boolean;
}

export interface PdfRelatorio {
  bytes: Uint8Array;
  arquivo: string;
}

const s = (v: unknown): string => (typeof v === "string" ? v : "");
const dia = (t: string): string => t.slice(0, 10);

/** The reports of a patient that go to the area: saved "relatorio" documents not kept out. */
export const relatoriosDaArea = (p: Paciente): Documento[] =>
  (p.docs ?? []).filter((d) => d.tipo === "relatorio" && d.id && d.acolNao !== true);

/** The referral date: the received referral's, else the patient's creation when referred. */
function encaminhadoEm(p: Paciente): string {
  const qr = ehObjeto(p.encQR) ? p.encQR : undefined;
  if (qr && s(qr.recebido)) return dia(s(qr.recebido));
  return typeof p.created === "number" ? new Date(p.created).toISOString().slice(0, 10) : "";
}

export interface Etapa {
  t: string;
  d: string;
  feito: boolean;
  /** a control's result */
  x?: string;
}

const CONTROLE = /control|proserva|acompanhamento|retorno/i;
const CONCLUIDO = new Set(["concluido", "proservacao"]);

interface SessaoDente {
  dente: string;
  d: string;
  proc: string;
  res: string;
}

/** The endodontic sessions since the referral, oldest first. */
function sessoesEndo(p: Paciente, desde: string): SessaoDente[] {
  const r: SessaoDente[] = [];
  for (const [dente, t] of Object.entries(p.teeth ?? {}))
    for (const x of Array.isArray(t?.sessoes) ? t.sessoes : []) {
      const d = dia(s(x.data));
      if (d && d >= desde) r.push({ dente, d, proc: s(x.proc), res: s(x.res) });
    }
  return r.sort((a, b) => a.d.localeCompare(b.d));
}

const ehControle = (x: SessaoDente): boolean => x.proc === "Proservação";
const dentesDe = (t: string): string[] => t.split(/[^0-9]+/).filter((x) => /^[1-8][1-8]$/.test(x));

/**
 * The stages of a case since the referral, ordered by date, and the next booked appointment:
 * "Encaminhado"; "Primeira consulta" (the first attended or past appointment, or the first
 * endodontic session) else "Consulta marcada"; "Em tratamento" (the first treatment session or
 * plan item); "Tratamento concluído" when the referred teeth (else every treated tooth and plan
 * item) are done, on the latest of those dates; a "Controle" per attended control or follow-up
 * session, with its result.
 */
export function acolEtapas(p: Paciente, consultas: Agendamento[], hoje: string): { etapas: Etapa[]; proximo: { t: string; d: string } | null } {
  const enc = encaminhadoEm(p);
  const minhas = consultas
    .filter((a) => a.pid === p.id && a.tipo === "consulta" && ativo(a.status) && a.status !== "faltou" && a.date >= enc)
    .sort((a, b) => (a.date + a.time).localeCompare(b.date + b.time));
  const passadas = minhas.filter((a) => a.status === "atendido" || a.date < hoje);
  const futuras = minhas.filter((a) => a.status !== "atendido" && a.date >= hoje);
  const endo = sessoesEndo(p, enc);
  const tratamento = [
    ...endo.filter((x) => !ehControle(x)).map((x) => x.d),
    ...(p.evol ?? []).map((e) => dia(s(e.data))).filter((d) => d && d >= enc),
  ].sort();
  const itens = (p.plano?.itens ?? []).filter((i) => !i.perdido);
  const etapas: Etapa[] = [];
  if (enc) etapas.push({ t: "Encaminhado", d: enc, feito: true });
  const primeira = [passadas[0]?.date, endo[0]?.d].filter((d): d is string => !!d).sort()[0];
  if (primeira) etapas.push({ t: "Primeira consulta", d: primeira, feito: true });
  else if (futuras[0]) etapas.push({ t: "Consulta marcada", d: futuras[0].date, feito: false });
  const inicio = [tratamento[0], ...itens.map((i) => dia(s(i.aprovEm) || s(i.feito)))].filter((d): d is string => !!d && d >= enc).sort()[0];
  if (inicio) etapas.push({ t: "Em tratamento", d: inicio, feito: true });
  const concluido = concluidoEm(p, itens, endo);
  if (concluido) etapas.push({ t: "Tratamento concluído", d: concluido, feito: true });
  const controles = new Map<string, Etapa>();
  for (const a of passadas) if (CONTROLE.test(s(a.proc) + " " + s(a.titulo))) controles.set(a.date, { t: "Controle", d: a.date, feito: true });
  // a follow-up session on the same day is the same control, with its result
  for (const x of endo.filter(ehControle)) controles.set(x.d, { t: "Controle", d: x.d, feito: true, ...(x.res ? { x: x.res } : {}) });
  etapas.push(...controles.values());
  etapas.sort((a, b) => a.d.localeCompare(b.d));
  const prox = futuras[0];
  const proximo = prox ? { t: CONTROLE.test(s(prox.proc) + " " + s(prox.titulo)) ? "Próximo controle" : "Próxima consulta", d: prox.date } : null;
  return { etapas, proximo };
}

/**
 * When the treatment ended: every referred tooth (else every treated tooth and plan item)
 * concluded, on the latest of their dates; "" while any is open.
 */
function concluidoEm(p: Paciente, itens: PlanoItem[], endo: SessaoDente[]): string {
  const qr = ehObjeto(p.encQR) ? p.encQR : {};
  const referidos = dentesDe(s(qr.dente));
  const tratados = [...new Set(endo.filter((x) => !ehControle(x)).map((x) => x.dente))];
  const alvo = referidos.length ? referidos : tratados;
  const datas: string[] = [];
  for (const dente of alvo) {
    const doDente = itens.filter((i) => s(i.dente) === dente);
    const sessoes = endo.filter((x) => x.dente === dente && !ehControle(x)).map((x) => x.d);
    const endoFeito = CONCLUIDO.has(s(p.teeth?.[dente]?.status)) && sessoes.length > 0;
    const planoFeito = doDente.length > 0 && doDente.every((i) => i.status === "concluido" && i.feito);
    if (!endoFeito && !planoFeito) return "";
    if (doDente.some((i) => i.status !== "concluido")) return "";
    datas.push(...sessoes, ...doDente.map((i) => dia(s(i.feito))));
  }
  // without referred teeth the whole plan counts too
  if (!referidos.length) {
    if (itens.some((i) => i.status !== "concluido" || !i.feito)) return "";
    datas.push(...itens.map((i) => dia(s(i.feito))));
  }
  return datas.filter(Boolean).sort().at(-1) ?? "";
}

/**
 * Tooth and reason of a case: the referral's, else the teeth of the plan and of the endodontic
 * treatment (at most 4) and "Tratamento de canal" / "Retratamento de canal" or at most two of
 * the plan's procedures.
 */
export function acolDenteMotivo(p: Paciente): { dente: string; motivo: string } {
  const qr = ehObjeto(p.encQR) ? p.encQR : {};
  const itens = (p.plano?.itens ?? []).filter((i) => !i.perdido);
  const endo = Object.entries(p.teeth ?? {}).filter(([, t]) => (Array.isArray(t?.sessoes) && t.sessoes.length > 0) || t?.status === "retratamento");
  const dentes = [...new Set([...endo.map(([d]) => d), ...itens.map((i) => s(i.dente)).filter(Boolean)])].slice(0, 4).join(", ");
  const retrat = endo.some(([, t]) => t?.status === "retratamento" || (t?.sessoes ?? []).some((x) => s(x.proc).startsWith("Retratamento")));
  const procs = [...new Set(itens.map((i) => i.proc).filter(Boolean))].slice(0, 2).join(" e ");
  const motivo = endo.length ? (retrat ? "Retratamento de canal" : "Tratamento de canal") : procs;
  return { dente: (s(qr.dente) || dentes).slice(0, 40), motivo: (s(qr.motivo) || motivo).slice(0, 120) };
}

/** The page images of a report's PDF, for a colleague without a PDF viewer at hand. */
export type PaginasRelatorio = (pdf: Uint8Array) => Promise<Imagens | undefined>;

const juntar = (partes: readonly Uint8Array[]): Uint8Array => {
  const r = new Uint8Array(partes.reduce((n, b) => n + b.length, 0));
  let pos = 0;
  for (const b of partes) {
    r.set(b, pos);
    pos += b.length;
  }
  return r;
};

/**
 * The items of one link-up: per report of the patients shown, the report item and (when pages
 * can be drawn) its page images, and the index that lists them (with the stages when the
 * clinic publishes them). `pdf` makes a report's PDF when one of its items must be sent.
 */
export async function acolItens(
  l: Ligacao,
  clinica: ClinicaIndice,
  pacientes: Paciente[],
  situacao: { consultas: Agendamento[]; hoje: string } | null,
  pdf: (p: Paciente, d: Documento) => Promise<PdfRelatorio | null>,
  paginas?: PaginasRelatorio,
): Promise<ItemArea[]> {
  const itens: ItemArea[] = [];
  const casos: unknown[] = [];
  for (const p of pacientes) {
    const { dente, motivo } = acolDenteMotivo(p);
    const docs: unknown[] = [];
    let atualizado = encaminhadoEm(p);
    for (const d of relatoriosDaArea(p)) {
      const digesto = await acolDigesto(d);
      const id = await acolItemId(l.s, `rel|${p.id}|${d.id}|${digesto}`);
      const titulo = d.titulo || "Relatório";
      // one PDF per report and turn, shared by its two items
      let feito: Promise<PdfRelatorio> | undefined;
      const fazer = (): Promise<PdfRelatorio> =>
        (feito ??= pdf(p, d).then((r) => {
          if (!r) throw new Error("não consegui gerar o PDF do relatório");
          return r;
        }));
      itens.push({
        id,
        montar: async () => {
          const r = await fazer();
          return { cab: { tipo: "rel", titulo, data: d.data, arquivo: r.arquivo }, corpo: r.bytes };
        },
      });
      let pg: string | undefined;
      if (paginas) {
        pg = await acolItemId(l.s, `pag|${p.id}|${d.id}|${digesto}`);
        itens.push({
          id: pg,
          montar: async () => {
            const im = await paginas((await fazer()).bytes);
            if (!im || !im.pags.length) throw new Error("não consegui desenhar as páginas do relatório");
            const pags = im.pags.map((x) => ({ w: x.w, h: x.h, b: x.bytes.length }));
            return { cab: { tipo: "pag", titulo, data: d.data, total: im.total, pags }, corpo: juntar(im.pags.map((x) => x.bytes)) };
          },
        });
      }
      docs.push({ i: id, ...(pg ? { pg } : {}), titulo, data: d.data });
      if (d.data > atualizado) atualizado = d.data;
    }
    const enc = encaminhadoEm(p);
    const { etapas, proximo } = situacao ? acolEtapas(p, situacao.consultas, situacao.hoje) : { etapas: [], proximo: null };
    for (const e of etapas) if (e.feito && e.d > atualizado) atualizado = e.d;
    casos.push({
      pac: (await acolItemId(l.s, `pac|${p.id}`)).slice(0, 12),
      nome: p.nome,
      dente,
      motivo,
      encaminhado: enc,
      atualizado,
      etapas,
      proximo,
      docs,
      imgs: [],
    });
  }
  const indice = { tipo: "indice", v: 1, clinica, casos, parcial: !l.hist };
  itens.unshift({ id: await acolItemId(l.s, `indice|${await acolDigesto(indice)}`), indice: true, montar: async () => ({ cab: indice }) });
  return itens;
}
