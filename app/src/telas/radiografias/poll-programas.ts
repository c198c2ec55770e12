// The imaging programs' poll: for each program switched on in its configuration record, new
// images of linked patients are copied into their charts (every 60 s, the last days only; the
// whole list every 61 s until nothing older is left to take), and the program's patients that
// nobody linked are kept as offers for the chart to show.

import { dataLocal } from "../../registros/relogio";
import type { Paciente } from "../../registros/tipos-paciente";
import { chavesTomadas, guardarRx, liberarChave, reservarChave, type Buscar } from "./arquivos";
import { fontesLigadas, planejar, type Fonte, type Oferta, type RespostaImagens } from "./programas";

export const NOME_FONTE: Record<Fonte, string> = { sopro: "SOPRO Imaging", nanopix: "NanoPix", alliage: "Intraoral Sensor" };

/** The poll of new images looks this many days back. */
const DIAS_NOVAS = 2;

export interface MeiosPoll {
  buscar: Buscar;
  agora(): number;
  config(f: Fonte): Record<string, unknown> | undefined;
  pacientes(): Record<string, Paciente>;
  /** The patient record as read now (the save merges with what changed meanwhile). */
  salvar(p: Paciente): void;
}

/** Offers of each program's unlinked patients, from its last full answer. */
export const ofertas: Partial<Record<Fonte, Oferta[]>> = {};

export function vincDe(cfg: Record<string, unknown> | undefined): Record<string, string> {
  const v = cfg?.["vinc"];
  if (!v || typeof v !== "object") return {};
  return Object.fromEntries(Object.entries(v as Record<string, unknown>).filter(([, n]) => typeof n === "string" || typeof n === "number").map(([k, n]) => [k, String(n)]));
}

async function pedirImagens(m: MeiosPoll, f: Fonte, antigas: boolean): Promise<RespostaImagens | undefined> {
  const desde = antigas ? "" : `?desde=${encodeURIComponent(dataLocal(m.agora() - DIAS_NOVAS * 86_400_000))}`;
  const r = await m.buscar(`/${f}/imagens${desde}`, { cache: "no-store" });
  if (!r.ok) return undefined;
  const j = (await r.json().catch(() => ({}))) as Partial<RespostaImagens>;
  return { pacientes: j.pacientes ?? {}, imagens: Array.isArray(j.imagens) ? j.imagens : [] };
}

/**
 * One round over the programs switched on; answers how many images entered charts. A copy that
 * fails is left for the next round (its key is not taken until the chart holds it).
 */
export async function rodadaImagens(m: MeiosPoll, antigas: boolean): Promise<number> {
  let n = 0;
  for (const f of fontesLigadas({ sopro: m.config("sopro"), nanopix: m.config("nanopix"), alliage: m.config("alliage") })) {
    const resp = await pedirImagens(m, f, antigas).catch(() => undefined);
    if (!resp) continue;
    const pacs = m.pacientes();
    const plano = planejar(resp, vincDe(m.config(f)), chavesTomadas(Object.values(pacs)), pacs);
    if (antigas || plano.oferecer.length) ofertas[f] = plano.oferecer;
    for (const c of plano.copiar) {
      if (!reservarChave(c.imagem.chave, Object.values(m.pacientes()))) continue;
      try {
        const r = await m.buscar(`/${f}/arquivo?chave=${encodeURIComponent(c.imagem.chave)}`, { cache: "no-store" });
        if (!r.ok) continue;
        const bytes = await r.arrayBuffer();
        const quando = typeof c.imagem["quando"] === "string" ? (c.imagem["quando"] as string) : "";
        const dente = typeof c.imagem["dente"] === "string" || typeof c.imagem["dente"] === "number" ? String(c.imagem["dente"]) : "";
        const nome = typeof c.imagem["arquivo"] === "string" ? String(c.imagem["arquivo"]).split(/[\\/]/).pop()! : c.imagem.chave.replace(":", "-");
        const e = await guardarRx(m.buscar, m.agora(), { nome, data: /^\d{4}-\d\d-\d\d/.test(quando) ? quando.slice(0, 10) : dataLocal(m.agora()), desc: NOME_FONTE[f], dente, chave: c.imagem.chave, onde: f }, bytes);
        // read again: the chart may have changed while the file was copied
        const p = m.pacientes()[c.pacId];
        if (!p) continue;
        m.salvar({ ...p, rx: [...(p.rx ?? []), e] });
        n++;
      } catch {
        // the next round tries again
      } finally {
        liberarChave(c.imagem.chave);
      }
    }
  }
  return n;
}
