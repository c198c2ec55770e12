// What a link-up publishes: the index of the cases the colleague sees and one item per report.
// Ids are derived from the area key and a digest of the content, so a changed report gets a new
// item and the old one is deleted as stale.

import { ehObjeto } from "../registros/json";
import { ativo, type Agendamento } from "../registros/tipos-agenda";
import type { Documento, Paciente } from "../registros/tipos-paciente";
import { acolDigesto, acolItemId } from "./area-colega-cripto";
import type { ItemArea, Ligacao } from "./area-colega";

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
}

const CONTROLE = /control|proserva|acompanhamento|retorno/i;

/**
 * The stages of a case since the referral, ordered by date, and the next booked appointment:
 * "Encaminhado"; "Primeira consulta" (the first attended or past appointment, or the first
 * session) else "Consulta marcada"; "Em tratamento"; "Tratamento concluído" when the referred
 * teeth (or every plan item) are done; "Controle" for each attended control.
 */
export function acolEtapas(p: Paciente, consultas: Agendamento[], hoje: string): { etapas: Etapa[]; proximo: { t: string; d: string } | null } {
  const enc = encaminhadoEm(p);
  const minhas = consultas
    .filter((a) => a.pid === p.id && a.tipo === "consulta" && ativo(a.status) && a.status !== "faltou" && a.date >= enc)
    .sort((a, b) => (a.date + a.time).localeCompare(b.date + b.time));
  const passadas = minhas.filter((a) => a.status === "atendido" || a.date < hoje);
  const futuras = minhas.filter((a) => a.status !== "atendido" && a.date >= hoje);
  const sessoes = (p.evol ?? []).map((e) => s(e.data).slice(0, 10)).filter((d) => d && d >= enc).sort();
  const itens = (p.plano?.itens ?? []).filter((i) => !i.perdido);
  const etapas: Etapa[] = [];
  if (enc) etapas.push({ t: "Encaminhado", d: enc, feito: true });
  const primeira = [passadas[0]?.date, sessoes[0]].filter((d): d is string => !!d).sort()[0];
  if (primeira) etapas.push({ t: "Primeira consulta", d: primeira, feito: true });
  else if (futuras[0]) etapas.push({ t: "Consulta marcada", d: futuras[0].date, feito: false });
  const inicio = [sessoes[0], ...itens.map((i) => dia(s(i.aprovEm) || s(i.feito)))].filter((d): d is string => !!d && d >= enc).sort()[0];
  if (inicio) etapas.push({ t: "Em tratamento", d: inicio, feito: true });
  const qr = ehObjeto(p.encQR) ? p.encQR : {};
  const dentes = s(qr.dente).split(/[^0-9]+/).filter(Boolean);
  const alvo = dentes.length ? itens.filter((i) => dentes.includes(s(i.dente))) : itens;
  if (alvo.length && alvo.every((i) => i.status === "concluido" && i.feito))
    etapas.push({ t: "Tratamento concluído", d: alvo.map((i) => dia(s(i.feito))).sort().at(-1)!, feito: true });
  for (const a of passadas) if (CONTROLE.test(s(a.proc) + " " + s(a.titulo))) etapas.push({ t: "Controle", d: a.date, feito: true });
  etapas.sort((a, b) => a.d.localeCompare(b.d));
  const prox = futuras[0];
  const proximo = prox ? { t: CONTROLE.test(s(prox.proc) + " " + s(prox.titulo)) ? "Próximo controle" : "Próxima consulta", d: prox.date } : null;
  return { etapas, proximo };
}

/**
 * The items of one link-up: a report item per report of the patients shown, and the index that
 * lists them (with the stages when the clinic publishes them). `pdf` makes a report's PDF when the item must be sent.
 */
export async function acolItens(
  l: Ligacao,
  clinica: ClinicaIndice,
  pacientes: Paciente[],
  situacao: { consultas: Agendamento[]; hoje: string } | null,
  pdf: (p: Paciente, d: Documento) => Promise<PdfRelatorio | null>,
): Promise<ItemArea[]> {
  const itens: ItemArea[] = [];
  const casos: unknown[] = [];
  for (const p of pacientes) {
    const qr = ehObjeto(p.encQR) ? p.encQR : {};
    const docs: unknown[] = [];
    let atualizado = encaminhadoEm(p);
    for (const d of relatoriosDaArea(p)) {
      const id = await acolItemId(l.s, `rel|${p.id}|${d.id}|${await acolDigesto(d)}`);
      const cab = { tipo: "rel", titulo: d.titulo || "Relatório", data: d.data, arquivo: "" };
      itens.push({
        id,
        montar: async () => {
          const r = await pdf(p, d);
          if (!r) throw new Error("não consegui gerar o PDF do relatório");
          return { cab: { ...cab, arquivo: r.arquivo }, corpo: r.bytes };
        },
      });
      docs.push({ i: id, titulo: cab.titulo, data: d.data });
      if (d.data > atualizado) atualizado = d.data;
    }
    const enc = encaminhadoEm(p);
    const { etapas, proximo } = situacao ? acolEtapas(p, situacao.consultas, situacao.hoje) : { etapas: [], proximo: null };
    for (const e of etapas) if (e.feito && e.d > atualizado) atualizado = e.d;
    casos.push({
      pac: (await acolItemId(l.s, `pac|${p.id}`)).slice(0, 12),
      nome: p.nome,
      dente: s(qr.dente).slice(0, 40),
      motivo: s(qr.motivo).slice(0, 120),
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
