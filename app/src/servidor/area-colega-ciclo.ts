// The colleague area's turn in the page's routines (15 s after start, then every 180 s): read
// the requests, keep "areaColega" up to date, and publish each active link-up. Desktop only, and
// never on a reception login.

import { ehObjeto, type Obj } from "../registros/json";
import type { Documento, Paciente } from "../registros/tipos-paciente";
import { dataLocal } from "../registros/relogio";
import { txt } from "../registros/valores";
import { perfilDe } from "../telas/clinica";
import { corpoDoCartao, lerEstadoEnc } from "../telas/config/encaminhar-regras";
import { acolAviso, acolPuxar, chaveColega, acolSincronizar, acolVisiveis, type AreaColega, type Decisao, type Fonte, type Origem } from "./area-colega";
import { MAX_PARTES, PARTE } from "./area-colega-cripto";
import { acolItens, type PdfRelatorio } from "./area-colega-indice";
import type { Imagens } from "./contrarref";
import { ehEstacao, type Cliente } from "./estado";
import { save, type Registro } from "./gravar";
import { corpoJSON, POST_JSON } from "./pedidos";

/** The "areaColega" record, anything missing read as empty. */
export function lerArea(x: unknown): AreaColega {
  const o = ehObjeto(x) ? x : {};
  return {
    situacao: o.situacao !== false,
    ligs: ehObjeto(o.ligs) ? (o.ligs as unknown as AreaColega["ligs"]) : {},
    convites: ehObjeto(o.convites) ? (o.convites as unknown as AreaColega["convites"]) : {},
  };
}

const estado = new WeakMap<Cliente, { decidir: Decisao[]; erros: string[] }>();
/** Requests waiting for the user's decision, for the home screen, and the last errors, for the settings. */
export const acolPendencias = (c: Cliente) => estado.get(c) ?? { decidir: [], erros: [] };

let fazerPdf: ((p: Paciente, d: Documento) => Promise<PdfRelatorio | null>) | null = null;
/** The documents screen lends the cycle its PDF maker. */
export const definirPdfRelatorio = (f: typeof fazerPdf): void => {
  fazerPdf = f;
};

let fazerPaginas: ((pdf: Uint8Array, folga: number) => Promise<Imagens | undefined>) | null = null;
/** The documents screen also lends the drawing of a PDF's pages as images. */
export const definirPaginasRelatorio = (f: typeof fazerPaginas): void => {
  fazerPaginas = f;
};
/** Room for a report's page images in one item: its parts less a margin for the header. */
const FOLGA_PAGINAS = PARTE * MAX_PARTES - 64 * 1024;

/** The report link whose id is `ref`, with its patient: the key is the link's fragment. */
function fonteRelatorio(pacientes: Iterable<Paciente>, ref: string): Fonte | null {
  for (const p of pacientes)
    for (const d of p.docs ?? []) {
      const l = Array.isArray(d.links) ? d.links.filter(ehObjeto).find((x) => x.id === ref) : undefined;
      if (!l) continue;
      const qr = ehObjeto(p.encQR) ? p.encQR : {};
      return { chave: txt(l.link).split("#")[1] ?? "", tel: txt(qr.colegaTel) || txt(p.encTel), nome: txt(l.para), pid: p.id };
    }
  return null;
}

export async function acolCiclo(c: Cliente): Promise<void> {
  if (c.pagina.login().papel === "recepcao" || ehEstacao(c) || !c.DADOS.ok || c.DADOS.copia) return;
  const pasta = c.PASTA.id;
  const mesma = (): boolean => c.PASTA.id === pasta && !c.PASTA.trocando;
  if (!pasta || pasta === "-") return;
  const est = await corpoJSON(await c.amb.fetch("/encaminhar/area-estado"));
  if (est.conta !== true || !mesma()) return;

  const pacientes = Object.values(c.db.patients);
  const antes = lerArea(c.db.config.areaColega);
  // the card links (their fragments are the cards' keys), read once per turn
  const cartoes: Obj[] = await c.amb
    .fetch("/encaminhar/estado")
    .then(async (r) => lerEstadoEnc(await corpoJSON(r)).links as unknown as Obj[])
    .catch(() => []);
  const fonte = (o: Origem, ref: string): Fonte | null => {
    if (o === "r") return fonteRelatorio(pacientes, ref);
    if (o === "c") {
      const cv = antes.convites[ref];
      return cv ? { chave: cv.k, tel: cv.tel, nome: cv.nome } : null;
    }
    const k = cartoes.find((x) => x.id === ref);
    return k ? { chave: txt(k.link).split("#")[1] ?? "", tel: txt(k.tel), nome: txt(k.colega), card: ref } : null;
  };
  const r = await acolPuxar(c.amb.fetch, antes, fonte, new Date().toISOString());
  if (!mesma()) return;
  const erros: string[] = r.erro ? [r.erro] : [];
  // a colleague following the full history (new, accepted on the home screen or confirmed) gets a
  // referral card, so the index carries its link
  for (const l of Object.values(r.area.ligs).filter((x) => x.estado === "ativa" && x.hist && !x.card)) {
    const achado = cartoes.find((k) => chaveColega(txt(k.colega)) === l.chave);
    let card = achado ? txt(achado.id) : "";
    if (!card) {
      const cel = l.cel.length >= 12 ? l.cel : "";
      const corpo = corpoDoCartao(l.nome || l.nomeColega, cel, false, perfilDe(c.db.config), txt((perfilDe(c.db.config) as Obj).nome));
      const criado = await c.amb.fetch("/encaminhar/criar", { ...POST_JSON, body: JSON.stringify(corpo) }).then(corpoJSON, () => ({}) as Obj);
      card = txt(criado.id);
      if (card) cartoes.push(...lerEstadoEnc(await corpoJSON(await c.amb.fetch("/encaminhar/estado"))).links.filter((k) => k.id === card).map((k) => k as unknown as Obj));
    }
    if (card) r.area.ligs[l.id] = { ...r.area.ligs[l.id]!, card };
  }
  if (!mesma()) return;
  if (JSON.stringify(r.area) !== JSON.stringify(antes)) save(c, "config", { ...r.area, id: "areaColega" } as unknown as Registro);
  const aviso = acolAviso(r.novos);
  if (aviso) c.pagina.avisar(aviso, 10_000);
  // the home screen shows the requests to decide while the items go out
  estado.set(c, { decidir: r.decidir, erros: [...erros] });
  c.pagina.desenhar();

  const perfil = perfilDe(c.db.config) as Obj;
  for (const l of Object.values(r.area.ligs)) {
    if (l.estado !== "ativa") continue;
    const card = cartoes.find((x) => x.id === l.card);
    const clinica = {
      nome: txt(perfil.clinica) || txt(perfil.nome),
      dentista: txt(perfil.nome),
      cro: txt(perfil.cro),
      cidade: txt(perfil.cidade),
      enc: card ? txt(card.link) : "",
      // the colleague asked for the patients' automatic notices on the card
      avisos: card?.avisar === true,
    };
    const pdf = fazerPdf ?? (async () => null);
    const situacao = r.area.situacao ? { consultas: Object.values(c.db.appts), hoje: dataLocal(Date.now()) } : null;
    const paginas = fazerPaginas;
    const itens = await acolItens(l, clinica, acolVisiveis(l, pacientes), situacao, pdf, paginas ? (b) => paginas(b, FOLGA_PAGINAS) : undefined);
    const s = await acolSincronizar(c.amb.fetch, l, itens).catch((e: unknown) => ({ erros: [String(e)] }));
    erros.push(...s.erros);
    if (!mesma()) return;
  }
  estado.set(c, { decidir: r.decidir, erros });
  c.pagina.desenhar();
}
