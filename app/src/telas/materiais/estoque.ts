// The stock arithmetic of the "Materiais" screen: stock as the sum of the movements, batches
// and their order, taking out first-expiry-first-out, counting, the state of an item, the
// shopping list, the kit of a session, deducting a session and undoing a movement. Quantities
// are summed in whole thousandths and costs in ten-thousandths, so that thousands of movements
// never leave a stray fraction after a full count.

import { uid } from "../../registros/ids";
import { dataBr, somarDias } from "../../registros/relogio";
import type { LinhaMov, MatItem, MatKit, MatLima, MatMov, Material } from "../../registros/tipos-mat";
import type { Canal } from "../../registros/tipos-paciente";

/** Thousandths of a quantity; quantities keep three decimals. */
export const mil = (q: unknown): number => (typeof q === "number" && Number.isFinite(q) ? Math.round(q * 1000) : 0);
export const deMil = (m: number): number => m / 1000;
/** Ten-thousandths of a unit cost; unit costs keep four decimals. */
export const dezMil = (c: unknown): number => (typeof c === "number" && Number.isFinite(c) ? Math.round(c * 10_000) : 0);
export const arredQ = (q: number): number => deMil(mil(q));
export const arredCusto = (c: number): number => dezMil(c) / 10_000;

/** "1,5" from 1.5: quantities read with a decimal comma. */
export const textoQ = (q: number): string => String(arredQ(q)).replace(".", ",");

export interface Lote {
  lote: string;
  /** Thousandths. */
  q: number;
  val: string;
  /** The first date something entered it (or touched it). */
  desde: string;
}

export interface SaldoItem {
  /** Thousandths. */
  q: number;
  lotes: Map<string, Lote>;
  /** Average unit cost of the purchases, in reais. */
  custoMedio: number;
  ultima: string;
}

export type Estoque = Map<string, SaldoItem>;

const SINAL: Record<string, number> = { entrada: 1, ajuste: 1, saida: -1, perda: -1 };

export const ehItem = (r: Material | undefined): r is MatItem => r?.tipo === "item";
export const ehMov = (r: Material | undefined): r is MatMov => r?.tipo === "mov";
export const ehKit = (r: Material | undefined): r is MatKit => r?.tipo === "kit";
export const ehLima = (r: Material | undefined): r is MatLima => r?.tipo === "lima";

const porDataEId = (a: { data?: string; id: string }, b: { data?: string; id: string }) =>
  (a.data ?? "").localeCompare(b.data ?? "") || a.id.localeCompare(b.id);

export const movimentos = (mats: Record<string, Material>): MatMov[] => Object.values(mats).filter(ehMov).sort(porDataEId);

/** Every item's stock, batches, average cost and last movement date. */
export function calcularEstoque(mats: Record<string, Material>): Estoque {
  const est: Estoque = new Map();
  const compras = new Map<string, { q: number; v: number }>();
  const saldo = (m: string): SaldoItem => {
    let s = est.get(m);
    if (!s) est.set(m, (s = { q: 0, lotes: new Map(), custoMedio: 0, ultima: "" }));
    return s;
  };
  for (const mov of movimentos(mats)) {
    const sinal = SINAL[mov.k];
    if (!sinal) continue;
    const data = mov.data ?? "";
    for (const l of mov.itens ?? []) {
      const s = saldo(l.m);
      const q = sinal * mil(l.q);
      const nome = l.lote ?? "";
      let lote = s.lotes.get(nome);
      if (!lote) s.lotes.set(nome, (lote = { lote: nome, q: 0, val: "", desde: data }));
      lote.q += q;
      s.q += q;
      if (mov.k === "entrada" && l.val) lote.val = l.val;
      else if (!lote.val && l.val) lote.val = l.val;
      if (data > s.ultima) s.ultima = data;
      if (mov.k === "entrada" && mil(l.q) > 0 && dezMil(l.custo) > 0) {
        const c = compras.get(l.m) ?? { q: 0, v: 0 };
        c.q += mil(l.q);
        c.v += mil(l.q) * dezMil(l.custo);
        compras.set(l.m, c);
      }
    }
  }
  for (const [m, s] of est) {
    const c = compras.get(m);
    const item = mats[m];
    s.custoMedio = c?.q ? Math.round(c.v / c.q) / 10_000 : ehItem(item) ? (item.custo ?? 0) : 0;
  }
  return est;
}

export const qtdItem = (est: Estoque, m: string): number => est.get(m)?.q ?? 0;

/** Batches with stock (any non-zero quantity), by expiry (none last), first entry, name. */
export function lotesEmUso(est: Estoque, m: string): Lote[] {
  return [...(est.get(m)?.lotes.values() ?? [])]
    .filter((l) => l.q !== 0)
    .sort((a, b) => (a.val ? (b.val ? a.val.localeCompare(b.val) : -1) : b.val ? 1 : 0) || a.desde.localeCompare(b.desde) || a.lote.localeCompare(b.lote));
}

/**
 * Takes `qMil` thousandths of an item out first-expiry-first-out; `jaTirado` holds the lines
 * already taken in the same operation, which count against their batches. What no batch covers
 * becomes one line without a batch.
 */
export function tirar(est: Estoque, m: string, qMil: number, jaTirado: readonly LinhaMov[] = []): LinhaMov[] {
  const r: LinhaMov[] = [];
  let falta = qMil;
  for (const l of lotesEmUso(est, m)) {
    if (falta <= 0) break;
    const usado = jaTirado.filter((t) => t.m === m && (t.lote ?? "") === l.lote).reduce((s, t) => s + mil(t.q), 0);
    const tem = l.q - usado;
    if (tem <= 0) continue;
    const q = Math.min(tem, falta);
    falta -= q;
    r.push({ m, q: deMil(q), ...(l.lote ? { lote: l.lote } : {}), ...(l.val ? { val: l.val } : {}) });
  }
  if (falta > 0) {
    const semLote = r.find((x) => !x.lote);
    if (semLote) semLote.q = deMil(mil(semLote.q) + falta);
    else r.push({ m, q: deMil(falta) });
  }
  return r;
}

/** The lines of an "ajuste" movement from counted values (thousandths by item); none when nothing changed. */
export function linhasDaContagem(est: Estoque, contados: ReadonlyMap<string, number>): LinhaMov[] {
  const r: LinhaMov[] = [];
  for (const [m, contado] of contados) {
    const dif = contado - qtdItem(est, m);
    if (dif > 0) r.push({ m, q: deMil(dif) });
    else if (dif < 0) r.push(...tirar(est, m, -dif).map((l) => ({ ...l, q: -(l.q ?? 0) })));
  }
  return r;
}

export const NADA_MUDOU = "Nada mudou: a contagem bate com o estoque.";

export interface Estado {
  nivel: "erro" | "aviso" | "ok";
  texto: string;
}

/** The state of an item on the day; the first that applies wins. */
export function estadoDoItem(item: MatItem, est: Estoque, hoje: string): Estado {
  const s = est.get(item.id);
  const q = s?.q ?? 0;
  const comEstoque = lotesEmUso(est, item.id).filter((l) => l.q > 0);
  const min = mil(item.min);
  if (q < 0) return { nivel: "erro", texto: "Saldo negativo: confira a contagem" };
  if (comEstoque.some((l) => l.val && l.val < hoje)) return { nivel: "erro", texto: "Tem lote vencido" };
  if (min > 0 && q <= 0) return s ? { nivel: "erro", texto: "Acabou" } : { nivel: "aviso", texto: "Sem estoque" };
  if (q < min) return { nivel: "aviso", texto: "Abaixo do mínimo" };
  const vence = comEstoque.map((l) => l.val).filter((v) => v && v <= somarDias(hoje, 30)).sort()[0];
  if (vence) return { nivel: "aviso", texto: `Vence em ${dataBr(vence)}` };
  return { nivel: "ok", texto: "" };
}

/** Items to buy: below their minimum, with the suggested quantity in units. */
export function listaDeCompras(itens: readonly MatItem[], est: Estoque): { item: MatItem; q: number }[] {
  return itens
    .filter((i) => !i.arq && mil(i.min) > 0 && qtdItem(est, i.id) < mil(i.min))
    .map((item) => ({ item, q: Math.max(1, Math.ceil(deMil(2 * mil(item.min) - Math.max(0, qtdItem(est, item.id))))) }));
}

// --- kits and sessions

/** The tooth group of an FDI number: "ant" incisors and canines, "pre" premolars, "mol" molars. */
export function grupoDoDente(dente: string | number): "ant" | "pre" | "mol" | "" {
  const n = Number(dente);
  const q = Math.floor(n / 10);
  const u = n % 10;
  if (!Number.isInteger(n) || q < 1 || q > 8 || u < 1 || u > (q <= 4 ? 8 : 5)) return "";
  if (u <= 3) return "ant";
  if (q >= 5) return "mol"; // deciduous teeth have no premolars
  return u <= 5 ? "pre" : "mol";
}

/**
 * The usual number of root canals of a tooth, for kits measured per canal when the session
 * names none:
 *   upper incisors and canines 1, upper first premolar 2, upper second premolar 1,
 *   upper first molar 4 (MV, MV2, DV, P), upper second and third molars 3;
 *   lower incisors, canines and premolars 1, lower first and second molars 3, lower third molar 2;
 *   deciduous incisors and canines 1, deciduous molars 3.
 */
export function canaisUsuais(dente: string | number): number {
  const n = Number(dente);
  const q = Math.floor(n / 10);
  const u = n % 10;
  if (q >= 5) return u <= 3 ? 1 : 3;
  const superior = q === 1 || q === 2;
  if (u <= 3) return 1;
  if (u === 4) return superior ? 2 : 1;
  if (u === 5) return 1;
  if (u === 6) return superior ? 4 : 3;
  if (u === 7) return 3;
  return superior ? 3 : 2;
}

/** The canals a session names (a name, a length or a file), else the tooth's usual count. */
export function canaisDaSessao(canais: readonly Canal[] | undefined, dente: string | number): number {
  const n = (canais ?? []).filter((c) => c.c || c.ct || c.lima).length;
  return n || canaisUsuais(dente);
}

export interface SessaoBaixa {
  id: string;
  data: string;
  proc: string;
  dente: string;
  pid: string;
  prof?: string;
  canais?: Canal[];
}

/** The kit of a session: the best-scored kit that applies (tooth group 2, professional 1); the first found on a tie. */
export function escolherKit(kits: readonly MatKit[], s: Pick<SessaoBaixa, "proc" | "dente" | "prof">): MatKit | undefined {
  const grupo = grupoDoDente(s.dente);
  let melhor: MatKit | undefined;
  let nota = -1;
  for (const k of kits) {
    if (!(k.procs ?? []).includes(s.proc)) continue;
    if (k.dentes?.length && !k.dentes.includes(grupo)) continue;
    if (k.prof && k.prof !== s.prof) continue;
    const n = (k.dentes?.length ? 2 : 0) + (k.prof ? 1 : 0);
    if (n > nota) {
      melhor = k;
      nota = n;
    }
  }
  return melhor;
}

/** The kit's lines for a session: per-canal lines times its canals. */
export function linhasDoKit(kit: MatKit, s: Pick<SessaoBaixa, "canais" | "dente">): { m: string; q: number }[] {
  const canais = canaisDaSessao(s.canais, s.dente);
  return (kit.itens ?? []).map((l) => ({ m: l.m, q: arredQ((l.q ?? 0) * (l.pc ? canais : 1)) }));
}

/** Uses before discarding: the file's own limit, else its item's, at least 1. */
const limiteDeUsos = (l: MatLima | undefined, item: MatItem | undefined): number => Math.max(1, Math.trunc(l?.max ?? item?.lima?.max ?? 1));

export const limasDoItem = (mats: Record<string, Material>, m: string): MatLima[] =>
  Object.values(mats).filter((r): r is MatLima => ehLima(r) && r.m === m);

export const movDaSessao = (mats: Record<string, Material>, ses: string): MatMov | undefined =>
  Object.values(mats).find((r): r is MatMov => ehMov(r) && r.ses === ses);

/** The records that deducting a session saves: its "saida" movement and the files it used or opened. */
export function baixarSessao(
  mats: Record<string, Material>,
  est: Estoque,
  kit: MatKit,
  s: SessaoBaixa,
  agora: number,
  aleatorio?: () => number,
): { mov: MatMov; limas: MatLima[] } {
  const mov: MatMov = {
    id: uid("v", agora, aleatorio), tipo: "mov", k: "saida", data: s.data, ses: s.id, pid: s.pid, dente: s.dente, proc: s.proc, kit: kit.id,
    ...(s.prof ? { prof: s.prof } : {}),
  };
  const itens: LinhaMov[] = [];
  const usadas: { l: string; novo?: number }[] = [];
  const tocadas = new Map<string, MatLima>();
  const uso = { data: s.data, ses: s.id, pid: s.pid, dente: s.dente, mov: mov.id };
  for (const linha of linhasDoKit(kit, s)) {
    const item = mats[linha.m];
    // a kit line whose item was deleted since takes nothing
    if (!ehItem(item)) continue;
    if (!item.lima) {
      itens.push(...tirar(est, linha.m, mil(linha.q), itens));
      continue;
    }
    for (let u = 0; u < Math.max(1, Math.round(linha.q)); u++) {
      const todas = [...limasDoItem(mats, linha.m).map((l) => tocadas.get(l.id) ?? l), ...[...tocadas.values()].filter((l) => !mats[l.id] && l.m === linha.m)];
      const aberta = todas
        .filter((l) => !l.desc && (l.usos?.length ?? 0) < limiteDeUsos(l, item))
        .sort((a, b) => (a.aberta ?? "").localeCompare(b.aberta ?? "") || a.n - b.n)[0];
      if (aberta) {
        tocadas.set(aberta.id, { ...aberta, usos: [...(aberta.usos ?? []), uso], ester: (aberta.ester ?? 0) + 1 });
        usadas.push({ l: aberta.id });
        continue;
      }
      const tirada = tirar(est, linha.m, 1000, itens);
      itens.push(...tirada);
      const lote = tirada[0]?.lote;
      const nova: MatLima = {
        id: uid("l", agora + tocadas.size + 1, aleatorio), tipo: "lima", m: linha.m, n: Math.max(0, ...todas.map((l) => l.n)) + 1, aberta: s.data,
        usos: [uso], ester: 0, max: limiteDeUsos(undefined, item), ...(lote ? { lote } : {}),
      };
      tocadas.set(nova.id, nova);
      usadas.push({ l: nova.id, novo: 1 });
    }
  }
  mov.itens = itens;
  if (usadas.length) mov.limas = usadas;
  return { mov, limas: [...tocadas.values()] };
}

export const LIMA_USADA_DEPOIS = "Esta lima foi usada em baixas mais novas. Desfaça essas baixas antes.";

export type Desfeito = { erro: string } | { apagar: string[]; limas: MatLima[]; fin: string[] };

/**
 * Undoing a movement: it goes, the files it opened go, the other files lose their last use
 * that names it and one sterilisation. A file it opened that later deductions used would take
 * their uses with it, so such an undo is refused.
 */
export function desfazerMov(mats: Record<string, Material>, movId: string): Desfeito {
  const mov = mats[movId];
  if (!ehMov(mov)) return { apagar: [], limas: [], fin: [] };
  const abertas = new Set((mov.limas ?? []).filter((x) => x.novo).map((x) => x.l));
  for (const id of abertas) {
    const l = mats[id];
    if (ehLima(l) && (l.usos ?? []).some((u) => u.mov !== movId)) return { erro: LIMA_USADA_DEPOIS };
  }
  const limas = new Map<string, MatLima>();
  for (const x of mov.limas ?? []) {
    if (abertas.has(x.l)) continue;
    const l = limas.get(x.l) ?? mats[x.l];
    if (!ehLima(l)) continue;
    const usos = [...(l.usos ?? [])];
    const i = usos.map((u) => u.mov).lastIndexOf(movId);
    if (i >= 0) usos.splice(i, 1);
    limas.set(l.id, { ...l, usos, ester: Math.max(0, (l.ester ?? 0) - 1) });
  }
  return { apagar: [movId, ...[...abertas].filter((id) => ehLima(mats[id]))], limas: [...limas.values()], fin: mov.fin ?? [] };
}

/** Removing a session takes its deduction along: the undoing of its movement, nothing when it had none. */
export function desfazerDaSessao(mats: Record<string, Material>, ses: string): Desfeito {
  const mov = ses ? movDaSessao(mats, ses) : undefined;
  return mov ? desfazerMov(mats, mov.id) : { apagar: [], limas: [], fin: [] };
}

/** Sessions of the last 60 days with a kit (not newer than the session) and no movement. */
export function sessoesPendentes<S extends SessaoBaixa>(sessoes: readonly S[], kits: readonly MatKit[], mats: Record<string, Material>, hoje: string): { s: S; kit: MatKit }[] {
  const desde = somarDias(hoje, -60);
  const comMov = new Set(Object.values(mats).filter(ehMov).map((m) => m.ses).filter(Boolean));
  const r: { s: S; kit: MatKit }[] = [];
  for (const s of sessoes) {
    if (s.data < desde || s.data > hoje || comMov.has(s.id)) continue;
    const kit = escolherKit(kits, s);
    if (kit && (!kit.criado || kit.criado <= s.data)) r.push({ s, kit });
  }
  return r;
}
