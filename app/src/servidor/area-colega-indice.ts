// What a link-up publishes: the index of the cases the colleague sees and one item per report.
// Ids are derived from the area key and a digest of the content, so a changed report gets a new
// item and the old one is deleted as stale.

import { ehObjeto } from "../registros/json";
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

/**
 * The items of one link-up: a report item per report of the patients shown, and the index that
 * lists them. `pdf` makes a report's PDF when the item must be sent.
 */
export async function acolItens(
  l: Ligacao,
  clinica: ClinicaIndice,
  pacientes: Paciente[],
  situacao: boolean,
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
    casos.push({
      pac: (await acolItemId(l.s, `pac|${p.id}`)).slice(0, 12),
      nome: p.nome,
      dente: s(qr.dente).slice(0, 40),
      motivo: s(qr.motivo).slice(0, 120),
      encaminhado: enc,
      atualizado,
      etapas: situacao && enc ? [{ t: "Encaminhado", d: enc, feito: true }] : [],
      docs,
      imgs: [],
    });
  }
  const indice = { tipo: "indice", v: 1, clinica, casos, parcial: !l.hist };
  itens.unshift({ id: await acolItemId(l.s, `indice|${await acolDigesto(indice)}`), indice: true, montar: async () => ({ cab: indice }) });
  return itens;
}
