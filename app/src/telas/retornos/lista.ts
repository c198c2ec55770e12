// The list "Retornos e pendências": who should come back and why, from a patient's plan, tooth
// chart and appointments. One patient's items depend on that patient and their appointments
// only (and on the clinic's settings and today), so the list is kept per patient.

import { ehObjeto } from "../../registros/json";
import { somarDias } from "../../registros/relogio";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente, PlanoItem, Sessao } from "../../registros/tipos-paciente";
import { GRUPOS_PROCEDIMENTOS } from "../agenda/procedimentos";
import { perfilDe, profsDaClinica, type Config } from "../clinica";
import { moeda } from "../formato";
import { normalizarBusca } from "../pacientes/busca";
import { mensagem } from "./mensagens";
import { orcamentoDe, textoDosItens } from "./orcamento";
import {
  CODIGO_AREA, dentesDe, diasEntre, ehCanal, ehData, juntarE, linhaDoProc, mesesDaLinha, mesesTexto, prazosDe, somarMeses,
  tempoDesde, vencimento, type Area, type LinhaRetorno, type Prazos,
} from "./regras";

export type TipoItem = "pro" | "par" | "orc" | "rp" | "sv";

export interface Ciclo {
  k: string;
  /** Due date. */
  venc: string;
  area: Area;
  /** The recall row's procedure. */
  linha: string;
  dente: string;
}

export interface ItemRetorno {
  tipo: TipoItem;
  pid: string;
  /** Tooth, may be empty. */
  n: string;
  k: string;
  prof: string;
  urg: number;
  /** What "Agendar" proposes. */
  proc: string;
  titulo: string;
  sub: string;
  motivo: string;
  msg: string;
  ciclos?: Ciclo[];
  linhas?: string[];
}

export const HORIZONTE = 15;
export const VIVOS: ReadonlySet<string> = new Set(["agendado", "confirmado", "aguardando", "atendimento"]);
const OBTURACOES = new Set(["Obturação", "Sessão única (preparo e obturação)"]);
const PROSERVACAO = "Proservação";

/** What every patient's items depend on besides their own records. */
export interface Fonte {
  hoje: string;
  horizonte: string;
  prazos: Prazos;
  /** patient id + "|" + key → date taken off. */
  disp: Readonly<Record<string, string>>;
  profs: readonly string[];
  /** The clinic's own procedure names (price list), normalised. */
  daClinica: ReadonlySet<string>;
  /** The user may see amounts. */
  dinheiro: boolean;
  /** The keys taken off, by patient. */
  tiradas: ReadonlyMap<string, readonly { k: string; em: string }[]>;
  /** Recall rows already matched, by procedure name (a clinic names few procedures). */
  linhas: Map<string, LinhaRetorno | undefined>;
}

export function fonteDe(config: Config, hoje: string, dinheiro: boolean): Fonte {
  const r = config.retornos;
  const disp: Record<string, string> = {};
  const tiradas = new Map<string, { k: string; em: string }[]>();
  if (ehObjeto(r) && ehObjeto(r.disp))
    for (const [k, v] of Object.entries(r.disp)) {
      const i = k.indexOf("|");
      if (typeof v !== "string" || i < 0) continue;
      disp[k] = v;
      const pid = k.slice(0, i);
      const l = tiradas.get(pid);
      if (l) l.push({ k: k.slice(i + 1), em: v });
      else tiradas.set(pid, [{ k: k.slice(i + 1), em: v }]);
    }
  return {
    hoje,
    horizonte: somarDias(hoje, HORIZONTE),
    prazos: prazosDe(config),
    disp,
    profs: profsDaClinica(config).map((p) => p.id),
    daClinica: new Set(Object.keys(perfilDe(config).precos ?? {}).map(normalizarBusca)),
    dinheiro,
    tiradas,
    linhas: new Map(),
  };
}

function linhaDe(f: Fonte, proc: string): LinhaRetorno | undefined {
  if (f.linhas.has(proc)) return f.linhas.get(proc);
  const l = linhaDoProc(proc, f.daClinica);
  f.linhas.set(proc, l);
  return l;
}

const tirado = (f: Fonte, pid: string, k: string): boolean => `${pid}|${k}` in f.disp;

interface Visita {
  data: string;
  proc: string;
  dente: string;
  prof: string;
  linha?: LinhaRetorno;
}

const sessoesDe = (p: Paciente, d: string): Sessao[] => (ehObjeto(p.teeth?.[d]) ? (p.teeth[d].sessoes ?? []) : []).filter((s) => ehData(s.data));
const consultas = (appts: readonly Agendamento[], pid: string) => appts.filter((a) => a.tipo !== "bloqueio" && a.pid === pid && ehData(a.date));

function periodoDe(pros: PlanoItem["pros"]): { texto: string; dias: number; venc: (d: string) => string } | undefined {
  if (!pros || !Number.isInteger(pros.n) || pros.n < 1) return undefined;
  if (pros.u === "d" && pros.n <= 999) return { texto: pros.n === 1 ? "1 dia" : `${pros.n} dias`, dias: pros.n, venc: (d) => somarDias(d, pros.n) };
  if (pros.u === "m" && pros.n <= 120) return { texto: mesesTexto(pros.n), dias: pros.n * 30, venc: (d) => somarMeses(d, pros.n) };
  return undefined;
}

const limitar = (n: number): number => Math.min(60, Math.max(1, Math.round(n)));

interface Contexto {
  p: Paciente;
  f: Fonte;
  ags: Agendamento[];
  itens: ItemRetorno[];
}

function item(c: Contexto, i: Omit<ItemRetorno, "pid" | "msg">, partes: Parameters<typeof mensagem>[1]): void {
  c.itens.push({ ...i, pid: c.p.id, msg: mensagem(c.p, partes) });
}

/** The follow-up controls of concluded plan items; answers the teeth they cover. */
function controlesDoPlano(c: Contexto): Set<string> {
  const { p, f } = c;
  const notados = new Set<string>();
  for (const it of p.plano?.itens ?? []) {
    const per = periodoDe(it.pros);
    if (it.status !== "concluido" || !per || !ehData(it.feito)) continue;
    const dentes = dentesDe(it.dente);
    dentes.forEach((d) => notados.add(d));
    const venc = per.venc(it.feito);
    const desde = somarDias(venc, -limitar(per.dias * 0.3));
    const feito = it.feito;
    const visto =
      c.ags.some((a) => a.status === "atendido" && a.date > feito && a.date >= desde) ||
      dentes.some((d) => sessoesDe(p, d).some((s) => s.data! > feito && s.data! >= desde));
    const k = `prs:${it.id ?? ""}:${venc}`;
    if (visto || venc > f.horizonte || tirado(f, p.id, k)) continue;
    const urg = diasEntre(venc, f.hoje);
    const dente = dentes[0] ?? "";
    const canal = ehCanal(it.proc, dente);
    const motivo = (canal ? "controle do tratamento de canal" : `controle de ${it.proc.toLowerCase()}`) + (dente ? ` do dente ${dente}` : "");
    item(
      c,
      {
        tipo: "pro", n: dente, k, prof: it.prof ?? "", urg, proc: canal ? PROSERVACAO : "Retorno", motivo,
        titulo: `Controle de ${per.texto}${dente ? ` do ${dente}` : ""} (${it.proc})`,
        sub: `Feito em ${dataBr(feito)} · ${vencimento(urg)}`,
      },
      { tipo: "pro", hoje: f.hoje, desde: feito, oque: it.proc.toLowerCase(), dente, motivo },
    );
  }
  return notados;
}

const dataBr = (d: string): string => `${d.slice(8, 10)}/${d.slice(5, 7)}/${d.slice(0, 4)}`;
const ultimaPorData = (ss: readonly Sessao[]): Sessao | undefined =>
  ss.reduce<Sessao | undefined>((u, s) => (!u || s.data! >= u.data! ? s : u), undefined);

/** Controls after a filled root canal, and root canals left unfinished. */
function canais(c: Contexto, notados: ReadonlySet<string>): void {
  const { p, f } = c;
  for (const [d, dente] of Object.entries(p.teeth ?? {})) {
    if (!ehObjeto(dente)) continue;
    const ss = sessoesDe(p, d);
    if ((dente.status === "concluido" || dente.status === "proservacao") && !notados.has(d)) {
      const base = ultimaPorData(ss.filter((s) => OBTURACOES.has(s.proc)));
      if (!base) continue;
      const meses = [24, 12, 6].find((m) => somarMeses(base.data!, m) <= f.horizonte);
      if (!meses) continue;
      const venc = somarMeses(base.data!, meses);
      const desde = somarDias(venc, -60);
      const k = `pro:${d}:${meses}`;
      if (ss.some((s) => s.proc === PROSERVACAO && s.data! >= desde)) continue;
      if (c.ags.some((a) => a.status === "atendido" && a.proc === PROSERVACAO && a.date >= desde)) continue;
      if (tirado(f, p.id, k)) continue;
      const urg = diasEntre(venc, f.hoje);
      const motivo = `controle do tratamento de canal do dente ${d}`;
      item(
        c,
        {
          tipo: "pro", n: d, k, prof: base.prof ?? "", urg, proc: PROSERVACAO, motivo,
          titulo: `Controle de ${mesesTexto(meses)} do ${d}`,
          sub: `Canal obturado em ${dataBr(base.data!)} · ${vencimento(urg)}`,
        },
        { tipo: "pro", hoje: f.hoje, desde: base.data!, oque: "tratamento de canal", dente: d, motivo },
      );
    } else if (dente.status === "andamento" || dente.status === "retratamento") {
      const ult = ultimaPorData(ss);
      if (!ult) continue;
      const dias = diasEntre(ult.data!, f.hoje);
      const k = `par:${d}:${ult.data}`;
      if (dias < 21 || tirado(f, p.id, k)) continue;
      item(
        c,
        {
          tipo: "par", n: d, k, prof: ult.prof ?? "", urg: dias + 30,
          proc: dente.status === "retratamento" ? "Retratamento" : "Tratamento endodôntico",
          motivo: `continuação do tratamento de canal do dente ${d}`,
          titulo: `Canal do ${d} parado`,
          sub: `Última sessão em ${dataBr(ult.data!)}, há ${dias} dias · nada marcado`,
        },
        { tipo: "par", hoje: f.hoje, desde: ult.data!, oque: "tratamento de canal", dente: d, motivo: "" },
      );
    }
  }
}

const PROCS_AGENDA = new Set(GRUPOS_PROCEDIMENTOS.flatMap((g) => g.itens.map(([p]) => p)));
/** Procedure groups by a piece of the name, in the order they are tried. */
const GRUPOS_POR_NOME: readonly [RegExp, string][] = [
  [/retrat/, "Retratamento"], [/urgenc/, "Urgência"], [/canal|endodont/, "Tratamento endodôntico"], [/avalia/, "Avaliação"],
  [/restaura|resina/, "Restauração"], [/clarea/, "Clareamento"], [/faceta|lente/, "Faceta"], [/selant/, "Selante"],
  [/limpeza|profilax|raspag/, "Raspagem/profilaxia"], [/siso/, "Exodontia de siso"], [/exodont|extra/, "Exodontia"],
  [/cirurg/, "Cirurgia oral"], [/protese sobre implante/, "Prótese sobre implante"], [/implant/, "Implante"],
  [/removivel|dentadura/, "Prótese removível"], [/coroa|protese|ponte/, "Prótese fixa"],
];

function procDaAgenda(proc: string): string {
  if (PROCS_AGENDA.has(proc)) return proc;
  const n = normalizarBusca(proc);
  return GRUPOS_POR_NOME.find(([re]) => re.test(n))?.[1] ?? (proc || "Avaliação");
}

/** The open budget; answers whether it made an item. */
function orcamento(c: Contexto): boolean {
  const { p, f } = c;
  const o = orcamentoDe(p);
  if (!o.itens.length) return false;
  const valor = f.dinheiro ? ` (${moeda(o.valor)})` : "";
  const itens = textoDosItens(o.itens);
  let k: string, urg: number, titulo: string, sub: string;
  if (o.etapa === "conversa") {
    if (o.contato > f.hoje) return false;
    k = `orcc:${o.contato}`;
    urg = diasEntre(o.contato, f.hoje) + 20;
    titulo = `Retomar contato: orçamento${valor}`;
    sub = `${itens} · combinado para ${o.contato === f.hoje ? "hoje" : dataBr(o.contato)}${o.obs ? ` · ${o.obs}` : ""}`;
  } else {
    if (!o.desde) return false;
    const dias = diasEntre(o.desde, f.hoje);
    if (dias < 7 || dias > 180) return false;
    k = `orc:${o.desde}`;
    urg = dias - 30;
    titulo = `Orçamento sem resposta${valor}`;
    sub = `${itens} · proposto há ${dias} dias`;
  }
  if (tirado(f, p.id, k)) return false;
  item(
    c,
    { tipo: "orc", n: o.itens[0]!.dente ?? "", k, prof: profDoOrcamento(c, o.itens, o.desde), urg, proc: procDaAgenda(o.itens[0]!.proc), motivo: "orçamento", titulo, sub },
    { tipo: "orc", hoje: f.hoje, desde: o.desde, oque: itens, dente: "", motivo: "" },
  );
  return true;
}

function profDoOrcamento(c: Contexto, itens: readonly PlanoItem[], desde: string): string {
  const existe = (id: unknown): id is string => typeof id === "string" && c.f.profs.includes(id);
  const doItem = itens.find((i) => existe(i.prof))?.prof;
  if (doItem) return doItem;
  const ids = new Set(itens.map((i) => i.id));
  const doc = (c.p.docs ?? [])
    .filter((d) => d.tipo === "orcamento" && Array.isArray(d.itens) && d.itens.some((x) => ids.has(x as string)) && existe(d.prof))
    .sort((a, b) => (a.data < b.data ? 1 : -1))[0];
  if (doc) return doc.prof!;
  const ordem = [...c.ags].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  const antes = ordem.filter((a) => !desde || a.date <= desde).at(-1) ?? ordem[0];
  return antes?.prof && antes.prof !== "*" ? antes.prof : (c.f.profs[0] ?? "");
}

function visitasDe(c: Contexto): Visita[] {
  const { p, f } = c;
  const v: Visita[] = [];
  const por = (data: string, proc: string, dente: string, prof: string) => v.push({ data, proc, dente, prof, linha: linhaDe(f, proc) });
  for (const a of c.ags)
    if ((a.status === "atendido" && a.date <= f.hoje) || (VIVOS.has(a.status) && a.date < f.hoje))
      por(a.date, a.proc ?? "", typeof a.dente === "string" ? a.dente : "", a.prof ?? "");
  for (const it of p.plano?.itens ?? []) if (it.status === "concluido" && ehData(it.feito) && it.feito <= f.hoje) por(it.feito, it.proc, it.dente ?? "", it.prof ?? "");
  for (const d of Object.keys(p.teeth ?? {})) for (const s of sessoesDe(p, d)) if (s.data! <= f.hoje) por(s.data!, s.proc, d, s.prof ?? "");
  return v.sort((a, b) => (a.data < b.data ? -1 : a.data > b.data ? 1 : 0));
}

interface CicloCalc extends Ciclo {
  ancora: Visita;
  base: Visita;
  meses: number;
  linhaR: LinhaRetorno;
}

/** One cycle per area, from its anchor visit and the visits after it. */
function ciclosDe(visitas: readonly Visita[], f: Fonte): CicloCalc[] {
  const r: CicloCalc[] = [];
  const meses = (v: Visita) => (v.linha ? mesesDaLinha(v.linha, f.prazos) : 0);
  for (const area of Object.keys(CODIGO_AREA) as Area[]) {
    let iAncora = -1;
    visitas.forEach((v, i) => v.linha?.area === area && meses(v) > 0 && (iAncora = i));
    if (iAncora < 0) continue;
    const ancora = visitas[iAncora]!;
    const m = meses(ancora);
    const tol = limitar(9 * m);
    let base = ancora;
    let venc = somarMeses(base.data, m);
    let limite = somarDias(venc, -tol);
    for (let i = iAncora + 1; i < visitas.length; i++) {
      const v = visitas[i]!;
      if (!v.linha || v.data < limite || !(meses(v) > 0 || v.linha.area === "Clínica geral")) continue;
      base = v;
      venc = somarMeses(base.data, m);
      limite = somarDias(venc, -tol);
    }
    const dentes = new Set(visitas.filter((v) => v.linha?.area === area).flatMap((v) => dentesDe(v.dente)));
    const dente = area !== "Periodontia" && area !== "Clínica geral" && dentes.size === 1 ? [...dentes][0]! : "";
    r.push({ k: `rp:${CODIGO_AREA[area]}:${base.data}`, venc, area, linha: ancora.linha!.proc, dente, ancora, base, meses: m, linhaR: ancora.linha! });
  }
  return r;
}

const maiuscula = (t: string): string => t.charAt(0).toUpperCase() + t.slice(1);

/** A referred patient: a received referral, a referral origin, a referring dentist, or so says "indicacao". */
export function veioEncaminhado(p: Paciente): boolean {
  if (ehObjeto(p.encQR) || (Array.isArray(p.encAnt) && p.encAnt.length > 0)) return true;
  if (p.origem === "encaminhamento" || p.origem === "colega") return true;
  const dentista = typeof p.encaminhado === "string" ? normalizarBusca(p.encaminhado).replace(/^(dra?|doutora?)( |$)/, "") : "";
  if (dentista.replace(/[^a-z0-9]/g, "").length >= 2) return true;
  const ind = typeof p.indicacao === "string" ? normalizarBusca(p.indicacao) : "";
  return ind.includes("encaminh") || ind.includes("dentista");
}

/** Returns after procedures, else the patient who has not come back. */
function retornos(c: Contexto, temOrcamento: boolean): void {
  const { p, f } = c;
  const visitas = visitasDe(c);
  const todos = ciclosDe(visitas, f);
  const doPaciente = f.tiradas.get(p.id) ?? [];
  const tiradas = new Set(doPaciente.flatMap((t) => t.k.split(",")));
  const pendentes = todos
    .filter((x) => x.venc <= f.horizonte && !tiradas.has(x.k))
    .map((x) => ({ x, urg: diasEntre(x.venc, f.hoje) }))
    .sort((a, b) => b.urg - a.urg);
  if (pendentes.length) {
    const prim = pendentes[0]!;
    const motivos = [...new Set(pendentes.map(({ x }) => x.linhaR.motivo + (x.dente ? ` do dente ${x.dente}` : "")))];
    const moveu = prim.x.base !== prim.x.ancora;
    const ciclos: Ciclo[] = pendentes.map(({ x }) => ({ k: x.k, venc: x.venc, area: x.area, linha: x.linha, dente: x.dente }));
    item(
      c,
      {
        tipo: "rp", n: prim.x.dente, k: ciclos.map((x) => x.k).join(","), prof: prim.x.base.prof, urg: prim.urg, proc: prim.x.linhaR.agenda,
        motivo: juntarE(motivos),
        titulo: maiuscula(juntarE(motivos)) + (pendentes.length > 1 ? " (retornos)" : ` (retorno de ${mesesTexto(prim.x.meses)})`),
        sub: `${prim.x.ancora.proc} em ${dataBr(prim.x.ancora.data)}${moveu ? ` · última consulta em ${dataBr(prim.x.base.data)}` : ""} · ${vencimento(prim.urg)}`,
        ciclos,
        linhas: [...new Set(ciclos.map((x) => x.linha))],
      },
      { tipo: "rp", hoje: f.hoje, desde: prim.x.base.data, oque: moveu ? "da última consulta" : prim.x.linhaR.desde, dente: prim.x.dente, motivo: juntarE(motivos) },
    );
    return;
  }
  const ult = visitas.at(-1);
  if (todos.length || temOrcamento || !f.prazos.semVoltar.on || !ult) return;
  if (somarMeses(ult.data, f.prazos.semVoltar.meses) > f.hoje) return;
  if (!f.prazos.semVoltar.enc && veioEncaminhado(p)) return;
  if (doPaciente.some((t) => !t.k.startsWith("orc") && t.em >= ult.data)) return;
  const dias = diasEntre(ult.data, f.hoje);
  item(
    c,
    {
      tipo: "sv", n: "", k: `sv:${ult.data}`, prof: ult.prof, urg: -30 - Math.min(dias, 36_500) / 100_000, proc: "Avaliação", motivo: "consulta de revisão",
      titulo: `Sem voltar há ${tempoDesde(ult.data, f.hoje)}`,
      sub: `Última consulta em ${dataBr(ult.data)}${ult.proc ? ` (${ult.proc})` : ""} · nada marcado`,
    },
    { tipo: "sv", hoje: f.hoje, desde: ult.data, oque: "", dente: "", motivo: "consulta de revisão" },
  );
}

/** The items of one patient, given their appointments (any order). */
export function itensDoPaciente(p: Paciente, appts: readonly Agendamento[], f: Fonte): ItemRetorno[] {
  const ags = consultas(appts, p.id);
  if (ags.some((a) => a.date >= f.hoje && VIVOS.has(a.status))) return [];
  const c: Contexto = { p, f, ags, itens: [] };
  const notados = controlesDoPlano(c);
  canais(c, notados);
  const clinicos = c.itens.length;
  const comOrc = orcamento(c);
  if (!clinicos) retornos(c, comOrc);
  return c.itens;
}

/** Ordering: most urgent first, then patient and key. */
export const antes = (a: ItemRetorno, b: ItemRetorno): number =>
  b.urg - a.urg || (a.pid < b.pid ? -1 : a.pid > b.pid ? 1 : 0) || (a.k < b.k ? -1 : a.k > b.k ? 1 : 0);
export const ordenar = (itens: ItemRetorno[]): ItemRetorno[] => itens.sort(antes);

/** A user who views one professional sees that professional's items and those of none. */
export const doProfissional = (itens: readonly ItemRetorno[], prof: string | undefined): ItemRetorno[] =>
  prof ? itens.filter((i) => !i.prof || i.prof === prof) : [...itens];

/** The whole list, computed from scratch. */
export function listaCompleta(pacientes: Readonly<Record<string, Paciente>>, appts: Readonly<Record<string, Agendamento>>, f: Fonte): ItemRetorno[] {
  const porPid = agruparPorPaciente(appts);
  return ordenar(Object.values(pacientes).flatMap((p) => itensDoPaciente(p, porPid.get(p.id) ?? [], f)));
}

export function agruparPorPaciente(appts: Readonly<Record<string, Agendamento>>): Map<string, Agendamento[]> {
  const m = new Map<string, Agendamento[]>();
  for (const a of Object.values(appts)) {
    if (!a.pid) continue;
    const l = m.get(a.pid);
    if (l) l.push(a);
    else m.set(a.pid, [a]);
  }
  return m;
}
