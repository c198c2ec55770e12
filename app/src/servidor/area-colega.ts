// The colleague area's cycle: the link-up requests colleagues posted are opened and accepted (or
// left for the user's decision), and each active link-up gets its sealed items published, through
// the program's relay "/encaminhar/area/".

import { normalizarBusca } from "../telas/pacientes/busca";
import { ehObjeto, type Obj } from "../registros/json";
import type { Paciente } from "../registros/tipos-paciente";
import { acolAbrirPedido, acolLinkConvite, acolNovoConvite, acolPartes, acolSelarItem, GRANDE_DEMAIS, type PedidoAberto } from "./area-colega-cripto";
import { corpoJSON, POST_JSON } from "./pedidos";

export const SO_DENTISTA = "Só o dentista ou o titular mexe na Área do colega.";
export const SEM_CONTA_CONVITE = "Entre na sua conta do Tavik (Configurações → Conta) para convidar.";

export type Origem = "r" | "e" | "c";

export interface Ligacao {
  id: string;
  nome: string;
  nomeColega: string;
  cro: string;
  uf: string;
  cel: string;
  s: string;
  desde: string;
  origem: Origem;
  chave: string;
  card?: string;
  pids: string[];
  conta: string;
  estado: "ativa" | "fora";
  fora?: string;
  hist: boolean;
  histPede?: boolean;
}

export interface ConviteGuardado {
  k: string;
  nome: string;
  tel: string;
  em: string;
  ts: number;
  usado?: string;
}

export interface AreaColega {
  situacao: boolean;
  ligs: Record<string, Ligacao>;
  convites: Record<string, ConviteGuardado>;
}

/** Where a request's key came from, as this clinic knows it. */
export interface Fonte {
  /** the key of the link (its fragment) or of the invitation */
  chave: string;
  /** the colleague's phone as the clinic has it */
  tel: string;
  /** the colleague's name as the clinic has it */
  nome: string;
  /** the patient of a report link */
  pid?: string;
  /** the referral card */
  card?: string;
}

export interface Decisao {
  lig: string;
  pedido: number;
  origem: Origem;
  ref: string;
  aberto: PedidoAberto;
  fonte: Fonte;
}

const AREA = "/encaminhar/area/";
const digitos = (t: string): string => t.replace(/\D/g, "");

/** The comparison key of a dentist's name: no accents, no case, no title. */
export const chaveColega = (nome: string): string => normalizarBusca(nome).replace(/^(dra?|doutora?)( |$)/, "");

/** The same phone, by its digits, when both have one. */
const mesmoTel = (a: string, b: string): boolean => {
  const x = digitos(a);
  const y = digitos(b);
  return x.length >= 10 && (x === y || x.slice(-11) === y.slice(-11));
};

export function acolNovaLigacao(a: AreaColega, d: Omit<Decisao, "pedido">, agora: string): Ligacao {
  const convite = d.origem === "c" ? a.convites[d.ref] : undefined;
  const hist = !!convite && (!convite.usado || convite.usado === d.lig);
  const nome = d.fonte.nome || d.aberto.nome;
  return {
    id: d.lig,
    nome,
    nomeColega: d.aberto.nome,
    cro: d.aberto.cro,
    uf: d.aberto.uf,
    cel: d.aberto.cel,
    s: d.aberto.s,
    desde: agora,
    origem: d.origem,
    chave: chaveColega(nome),
    ...(d.fonte.card ? { card: d.fonte.card } : {}),
    pids: d.fonte.pid ? [d.fonte.pid] : [],
    conta: d.aberto.conta,
    estado: "ativa",
    hist,
    ...(hist ? {} : { histPede: true }),
  };
}

export interface ResultadoPuxar {
  area: AreaColega;
  /** colleagues now following */
  novos: Ligacao[];
  /** requests whose phone differs from the source's, for the home screen */
  decidir: Decisao[];
  erro?: string;
}

/**
 * One turn of the cycle's first half: GET "ligacoes", link-ups the service dropped become
 * "fora", every request is opened and accepted, added to its link-up, dropped or left for a
 * decision; handled requests are acknowledged, and a link-up left with nothing active deleted.
 */
export async function acolPuxar(
  busca: typeof fetch,
  area: AreaColega,
  fonte: (origem: Origem, ref: string) => Fonte | null,
  agora: string,
): Promise<ResultadoPuxar> {
  const a: AreaColega = { ...area, ligs: { ...area.ligs }, convites: { ...area.convites } };
  const r = await busca(`${AREA}ligacoes`);
  const j = await corpoJSON(r);
  if (!r.ok) return { area, novos: [], decidir: [], erro: typeof j.erro === "string" ? j.erro : `a Área do colega respondeu ${r.status}` };
  const lista = (Array.isArray(j.ligacoes) ? j.ligacoes : []).filter(ehObjeto);
  const noServico = new Set(lista.map((l) => String(l.id)));
  for (const l of Object.values(a.ligs))
    if (l.estado === "ativa" && !noServico.has(l.id)) a.ligs[l.id] = { ...l, estado: "fora", fora: agora };

  const novos: Ligacao[] = [];
  const decidir: Decisao[] = [];
  for (const l of lista) {
    const lig = String(l.id);
    const feitos: number[] = [];
    for (const p of (Array.isArray(l.pedidos) ? l.pedidos : []).filter(ehObjeto)) {
      const id = Number(p.id);
      const origem = p.origem as Origem;
      const ref = String(p.ref ?? "");
      const f = ["r", "e", "c"].includes(origem) ? fonte(origem, ref) : null;
      let aberto: PedidoAberto | null = null;
      if (f) aberto = await acolAbrirPedido(f.chave, origem, ref, lig, String(p.pedido ?? "")).catch(() => null);
      if (!f || !aberto) {
        feitos.push(id);
        continue;
      }
      const ja = a.ligs[lig];
      if (ja && ja.estado === "ativa") {
        a.ligs[lig] = {
          ...ja,
          pids: f.pid && !ja.pids.includes(f.pid) ? [...ja.pids, f.pid] : ja.pids,
          ...(f.card && !ja.card ? { card: f.card } : {}),
        };
        feitos.push(id);
      } else if (mesmoTel(aberto.cel, f.tel)) {
        const nova = acolNovaLigacao(a, { lig, origem, ref, aberto, fonte: f }, agora);
        a.ligs[lig] = nova;
        if (origem === "c" && a.convites[ref] && !a.convites[ref].usado) a.convites[ref] = { ...a.convites[ref], usado: lig };
        novos.push(nova);
        feitos.push(id);
      } else {
        decidir.push({ lig, pedido: id, origem, ref, aberto, fonte: f });
      }
    }
    const ativa = a.ligs[lig]?.estado === "ativa";
    if (feitos.length > 0 || (l.ativa === true) !== ativa) {
      await busca(`${AREA}ligacao/${lig}/ok`, { ...POST_JSON, body: JSON.stringify({ pedidos: feitos, ativa }) });
    }
    if (!ativa && !decidir.some((d) => d.lig === lig)) await busca(`${AREA}ligacao/${lig}`, { method: "DELETE" });
  }
  return { area: a, novos, decidir };
}

/** "Área do colega: Ana e Beto agora acompanham os pacientes encaminhados." */
export function acolAviso(novos: Ligacao[]): string {
  if (novos.length === 0) return "";
  const nomes = novos.map((l) => l.nome || l.nomeColega);
  const lista = nomes.length === 1 ? nomes[0] : `${nomes.slice(0, -1).join(", ")} e ${nomes.at(-1)}`;
  const parcial = novos.some((l) => !l.hist) ? " (por enquanto, só os dos links; confirme no Início para mostrar os outros)" : "";
  return `Área do colega: ${lista} ${nomes.length === 1 ? "agora acompanha" : "agora acompanham"} os pacientes encaminhados${parcial}.`;
}

/** Which patients a colleague sees: the link requests' ones and, with the full history, the referred. */
export function acolVisiveis(l: Ligacao, pacientes: Iterable<Paciente>): Paciente[] {
  const r: Paciente[] = [];
  for (const p of pacientes) {
    if (p.acolNao === true) continue;
    if (l.pids.includes(p.id)) {
      r.push(p);
      continue;
    }
    if (!l.hist) continue;
    const qr = ehObjeto(p.encQR) ? (p.encQR as Obj) : undefined;
    if (l.card && qr && typeof qr.link === "string" && qr.link === l.card) {
      r.push(p);
      continue;
    }
    const quem = typeof p.encaminhado === "string" ? chaveColega(p.encaminhado) : "";
    if (!quem || quem !== l.chave) continue;
    const tel = digitos(typeof p.encTel === "string" ? p.encTel : "");
    if (tel.length >= 12 && !mesmoTel(tel, l.cel)) continue;
    r.push(p);
  }
  return r;
}

/** An item of the set a link-up should have: its id and how to make its header and body. */
export interface ItemArea {
  id: string;
  indice?: boolean;
  montar: () => Promise<{ cab: unknown; corpo?: Uint8Array }>;
}

export interface ResultadoSinc {
  enviados: string[];
  apagados: string[];
  /** the service does not know the link-up: skipped */
  pulou?: boolean;
  erros: string[];
}

/**
 * Publishes a link-up's items: those the service lacks whole are sealed and put in parts, those
 * no longer in the set are deleted. A 404 on the link-up skips it.
 */
export async function acolSincronizar(busca: typeof fetch, l: Ligacao, itens: ItemArea[]): Promise<ResultadoSinc> {
  const res: ResultadoSinc = { enviados: [], apagados: [], erros: [] };
  const r = await busca(`${AREA}ligacao/${l.id}`);
  const j = await corpoJSON(r);
  if (r.status === 404) return { ...res, pulou: true };
  if (!r.ok) return { ...res, erros: [typeof j.erro === "string" ? j.erro : `a Área do colega respondeu ${r.status}`] };
  const la = new Map((Array.isArray(j.itens) ? j.itens : []).filter(ehObjeto).map((i) => [String(i.id), i.completo === true]));
  const querer = new Set(itens.map((i) => i.id));
  for (const it of itens) {
    if (la.get(it.id) === true) continue;
    let feito: { cab: unknown; corpo?: Uint8Array };
    try {
      feito = await it.montar();
    } catch (e) {
      res.erros.push(e instanceof Error ? e.message : String(e));
      continue;
    }
    const { cab, corpo } = feito;
    const selado = await acolSelarItem(l.s, l.id, it.id, cab, corpo);
    const partes = acolPartes(selado);
    if ("erro" in partes) {
      res.erros.push(GRANDE_DEMAIS);
      continue;
    }
    let falhou = "";
    for (const [n, parte] of partes.entries()) {
      const q = `partes=${partes.length}&tam=${selado.length}${it.indice ? "&tipo=i" : ""}`;
      const p = await busca(`${AREA}item/${l.id}/${it.id}/${n}?${q}`, {
        method: "PUT",
        headers: { "content-type": "application/octet-stream" },
        body: parte,
      });
      if (!p.ok) {
        const e = await corpoJSON(p);
        falhou = typeof e.erro === "string" ? e.erro : `a Área do colega respondeu ${p.status}`;
        break;
      }
    }
    if (falhou) res.erros.push(falhou);
    else res.enviados.push(it.id);
  }
  for (const id of la.keys()) {
    if (querer.has(id)) continue;
    const d = await busca(`${AREA}item/${l.id}/${id}`, { method: "DELETE" });
    if (d.ok || d.status === 404) res.apagados.push(id);
    else res.erros.push(`não consegui apagar um item antigo (${d.status})`);
  }
  return res;
}

const DIA = 86_400_000;

/**
 * A new invitation for a colleague: its sealed header stored at the service (PUT "convite/" +
 * id), its key kept in "convites" (those older than 31 days dropped), and the link.
 */
export async function acolConvidar(
  busca: typeof fetch,
  estado: { conta: boolean; servidor: string },
  area: AreaColega,
  clinica: string,
  colega: { nome: string; tel: string },
  agora: number,
): Promise<{ area: AreaColega; link: string } | { erro: string }> {
  if (!estado.conta || !estado.servidor) return { erro: SEM_CONTA_CONVITE };
  const c = await acolNovoConvite({ clinica: { nome: clinica }, colega: { nome: colega.nome, cel: digitos(colega.tel) } });
  const r = await busca(`${AREA}convite/${c.id}`, { method: "PUT", headers: { "content-type": "application/json" }, body: JSON.stringify({ cab: c.cab }) });
  if (!r.ok) {
    const j = await corpoJSON(r);
    return { erro: typeof j.erro === "string" ? j.erro : "Não consegui criar o convite." };
  }
  const convites = Object.fromEntries(Object.entries(area.convites).filter(([, v]) => agora - v.ts <= 31 * DIA));
  convites[c.id] = { k: c.k, nome: colega.nome, tel: digitos(colega.tel), em: new Date(agora).toISOString(), ts: agora };
  return { area: { ...area, convites }, link: acolLinkConvite(estado.servidor, c) };
}

/** The user's decision on a request whose phone differed: accepted as a new link-up, or refused. */
export async function acolDecidir(busca: typeof fetch, area: AreaColega, d: Decisao, aceitar: boolean, agora: string): Promise<AreaColega> {
  const a: AreaColega = { ...area, ligs: { ...area.ligs }, convites: { ...area.convites } };
  if (aceitar) {
    a.ligs[d.lig] = acolNovaLigacao(a, d, agora);
    if (d.origem === "c" && a.convites[d.ref] && !a.convites[d.ref]!.usado) a.convites[d.ref] = { ...a.convites[d.ref]!, usado: d.lig };
  }
  await busca(`${AREA}ligacao/${d.lig}/ok`, { ...POST_JSON, body: JSON.stringify({ pedidos: [d.pedido], ativa: aceitar || a.ligs[d.lig]?.estado === "ativa" }) });
  if (!aceitar && a.ligs[d.lig]?.estado !== "ativa") await busca(`${AREA}ligacao/${d.lig}`, { method: "DELETE" });
  return a;
}
