// Matching imported rows to the patients already registered, the plan of what an import adds,
// the records it saves, and its undo. Pure: the clock, the ids and the data set come in. The
// history tables (historico.ts) come along in the plan.

import { cpfValido, soDigitos } from "../algoritmos/documentos-br";
import { uid, type Aleatorio } from "../registros/ids";
import { dataLocal, regAgora } from "../registros/relogio";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Evolucao, Paciente, Parcela } from "../registros/tipos-paciente";
import { normCab } from "./campos";
import type { Historico } from "./historico";
import type { CamposImp } from "./linha";

/** Fields an import may fill in a registered patient when they are empty there. */
export const COMPLETAVEIS = ["nasc", "sexo", "tel", "cpf", "email", "convenio", "carteirinha", "prontuario", "cep", "endereco", "bairro", "cidadeP", "respNome", "respCpf", "respTel", "indicacao", "obs"] as const;

type Pessoa = { nome?: unknown; nasc?: unknown; tel?: unknown; cpf?: unknown };

const s = (v: unknown): string => (typeof v === "string" ? v : "");
/** The digits of a valid CPF, else "" (called for every row and patient: no check without digits). */
function cpfDe(p: Pessoa): string {
  const v = s(p.cpf);
  // the check reads the digits in place: only a valid CPF's are copied out
  return v.length >= 11 && cpfValido(v) ? soDigitos(v) : "";
}
const fone8 = (p: Pessoa): string => soDigitos(s(p.tel)).slice(-8);

/** What matching compares of a person, worked out once per person rather than at each comparison. */
interface Marcas {
  cpf: string;
  nasc: string;
  fone: string;
}

const marcasDe = (p: Pessoa): Marcas => ({ cpf: cpfDe(p), nasc: s(p.nasc), fone: fone8(p) });

/** A person in an index with their marks (kept beside them: maps keyed by the records cost more than the matching). */
interface Marcado<T> {
  p: T;
  m: Marcas;
}

export interface Indice<T extends Pessoa> {
  porCpf: Map<string, Marcado<T>>;
  porNome: Map<string, Marcado<T>[]>;
}

export function impIndice<T extends Pessoa>(pessoas: Iterable<T>): Indice<T> {
  const ix: Indice<T> = { porCpf: new Map(), porNome: new Map() };
  for (const p of pessoas) impIndexar(ix, p);
  return ix;
}

export function impIndexar<T extends Pessoa>(ix: Indice<T>, p: T, nome = normCab(s(p.nome)), m = marcasDe(p)): Marcado<T> {
  const x = { p, m };
  if (x.m.cpf && !ix.porCpf.has(x.m.cpf)) ix.porCpf.set(x.m.cpf, x);
  if (!nome) return x;
  const lista = ix.porNome.get(nome);
  if (lista) lista.push(x);
  else ix.porNome.set(nome, [x]);
  return x;
}

/**
 * The registered person a row is: the same valid CPF; else, among those of the same name, the
 * one with the same birth date or phone, else one with nothing (birth date, phone, CPF) that
 * could contradict.
 */
export function impAcha<T extends Pessoa>(ix: Indice<T>, q: Pessoa, nome = normCab(s(q.nome))): T | undefined {
  return acharMarcado(ix, nome, marcasDe(q))?.p;
}

function acharMarcado<T extends Pessoa>(ix: Indice<T>, nome: string, q: Marcas): Marcado<T> | undefined {
  const porCpf = q.cpf ? ix.porCpf.get(q.cpf) : undefined;
  if (porCpf) return porCpf;
  const cands = ix.porNome.get(nome);
  if (!cands) return undefined;
  const igual = cands.find(({ m }) => (q.nasc && m.nasc === q.nasc) || (q.fone.length === 8 && m.fone === q.fone));
  if (igual) return igual;
  return cands.find(({ m }) => !m.nasc && !m.fone && !m.cpf && !(q.cpf && m.cpf !== q.cpf));
}

/** A row of the file that does not become a new patient, and why. */
export interface Fora {
  nome: string;
  motivo: string;
}

export interface Plano {
  novos: CamposImp[];
  comp: { id: string; campos: CamposImp }[];
  presentes: number;
  /** Every row not created, named with its reason: a child under a parent's CPF must not vanish unseen. */
  fora: Fora[];
  hist: Historico;
}

/** What made the row that person: the CPF (whatever the name) or the name. */
const pelo = (r: Marcas, p: Marcas): string => (r.cpf && r.cpf === p.cpf ? "mesmo CPF" : "mesmo nome");

const SEM_HISTORICO: Historico = { agenda: [], parcelas: [], evol: [] };

const falta = (p: Record<string, unknown>, k: string): boolean => !s(p[k]).trim();

/** The fields of the row that fill empty fields of the patient (a valid CPF over an invalid one too). */
function faltantes(p: Record<string, unknown>, r: CamposImp): CamposImp {
  const c: CamposImp = {};
  for (const k of COMPLETAVEIS) {
    const v = r[k];
    if (!v) continue;
    if (falta(p, k) || (k === "cpf" && cpfValido(v) && !cpfValido(s(p.cpf)))) c[k] = v;
  }
  return c;
}

/**
 * What the rows add to the data set: repeated rows complete the first, then each row is matched
 * against the registered patients (or their index, kept while they do not change).
 */
export function impPlano(linhas: readonly CamposImp[], pacientes: readonly Paciente[] | Indice<Paciente>, hist: Historico = SEM_HISTORICO): Plano {
  const fora: Fora[] = [];
  const ixArq = impIndice<CamposImp>([]);
  // each row's normalised name and marks, made once
  const unicos: { x: Marcado<CamposImp>; chave: string }[] = [];
  for (const r of linhas) {
    const chave = normCab(r.nome ?? "");
    const marcas = marcasDe(r);
    const igual = acharMarcado(ixArq, chave, marcas);
    if (igual) {
      fora.push({ nome: s(r.nome), motivo: `repete ${s(igual.p.nome)} no arquivo (${pelo(marcas, igual.m)})` });
      // completed in a copy, made only when a repeat completes it: the rows given stay as they are
      igual.p = { ...igual.p, ...faltantes(igual.p, r) };
      // what it gained is compared from now on, as the rows after it are matched
      igual.m = marcasDe(igual.p);
    } else unicos.push({ x: impIndexar(ixArq, r, chave, marcas), chave });
  }
  const ix = Array.isArray(pacientes) ? impIndice(pacientes) : (pacientes as Indice<Paciente>);
  const plano: Plano = { novos: [], comp: [], presentes: 0, fora, hist };
  // a patient that two rows complete (names alike but for accents or case) gets both rows' fields
  // in one completion: two would each start from the patient as saved, the second undoing the first
  const completados = new Map<string, CamposImp>();
  for (const { x: { p: r, m: marcas }, chave } of unicos) {
    const achado = acharMarcado(ix, chave, marcas);
    if (!achado) {
      plano.novos.push(r);
      continue;
    }
    const p = achado.p;
    const antes = completados.get(p.id);
    const campos = faltantes(antes ? { ...p, ...antes } : p, r);
    const completa = Object.keys(campos).length > 0;
    if (completa && antes) Object.assign(antes, campos);
    else if (completa) {
      completados.set(p.id, campos);
      plano.comp.push({ id: p.id, campos });
    } else plano.presentes++;
    fora.push({ nome: s(r.nome), motivo: `${completa ? "completa o cadastro de" : "já está no Tavik como"} ${p.nome} (${pelo(marcas, achado.m)})` });
  }
  return plano;
}

export interface RegistroImportacao {
  id: string;
  sis: string;
  arq: string;
  em: string;
  novos: number;
  completados: number;
  criados: string[];
  comp: { id: string; campos: string[] }[];
  nAg: number;
  nParc: number;
  nEvol: number;
  agendas: string[];
  /** Registered patients that got instalments or progress notes (the created ones are in "criados"). */
  comHist: string[];
}

export interface Importacao {
  texto: string;
  pacientes: Paciente[];
  appts: Agendamento[];
  registro?: RegistroImportacao;
}

export const NADA_NOVO = "Não há nada novo para trazer.";

const contar = (n: number, um: string, varios: string): string => `${n} ${n === 1 ? um : varios}`;

export function juntarContas(partes: string[]): string {
  return partes.length > 1 ? `${partes.slice(0, -1).join(", ")} e ${partes.at(-1)}` : (partes[0] ?? "");
}

export interface CtxImportar {
  agora: number;
  aleatorio?: Aleatorio;
  /** The source's name; "outro sistema" when not known. */
  sis: string;
  arq: string;
  /** The professional the brought appointments go to. */
  prof?: string;
}

/** The one patient of that name; none when nobody or several have it (history rows name the patient only). */
function donoDoNome(ix: Indice<Paciente>, nome: string): Paciente | undefined {
  const cands = ix.porNome.get(normCab(nome)) ?? [];
  return cands.length === 1 ? cands[0]!.p : undefined;
}

/** The records an import saves and its record; nothing to save gives `NADA_NOVO`. */
export function impImportar(plano: Plano, pacientes: Readonly<Record<string, Paciente>>, appts: Readonly<Record<string, Agendamento>>, c: CtxImportar): Importacao {
  const impId = uid("imp", c.agora, c.aleatorio);
  const sis = c.sis.trim() || "outro sistema";
  const id = (prefixo: string, n: number) => uid(prefixo, c.agora + n, c.aleatorio);
  const criados: Paciente[] = plano.novos.map((r, i) => ({ ...r, id: id("p", i), created: c.agora + i, nome: r.nome!, origem: "importacao", imp: impId }));
  // every patient the import touches, by id, in the order it first touched them
  const salvar = new Map<string, Paciente>(criados.map((p) => [p.id, p]));
  for (const { id: pid, campos } of plano.comp) salvar.set(pid, { ...pacientes[pid]!, ...campos });
  // the history rows alone look patients up by name: a file of patients only indexes nobody
  let ix: Indice<Paciente> | undefined;
  const donoDe = (nome: string) => donoDoNome((ix ??= impIndice([...Object.values(pacientes), ...criados])), nome);
  const atual = (p: Paciente): Paciente => salvar.get(p.id) ?? { ...p };
  const comHist = new Set<string>();

  const ocupados = new Set(plano.hist.agenda.length ? Object.values(appts).map((a) => `${a.pid}|${a.date}|${a.time}`) : []);
  const hoje = dataLocal(c.agora);
  const novasAg: Agendamento[] = [];
  for (const l of plano.hist.agenda) {
    const p = donoDe(l.nome);
    const chave = `${p?.id}|${l.date}|${l.time}`;
    if (!p || ocupados.has(chave)) continue;
    ocupados.add(chave);
    const a: Agendamento = {
      id: id("a", novasAg.length), tipo: "consulta", pid: p.id, date: l.date, time: l.time, dur: l.dur,
      status: l.date < hoje ? "atendido" : "agendado", created: c.agora, imp: impId, hist: [{ t: c.agora, a: `Trazido de ${sis}` }],
    };
    if (c.prof) a.prof = c.prof;
    if (l.proc) a.proc = l.proc;
    novasAg.push(a);
  }

  let nParc = 0;
  for (const l of plano.hist.parcelas) {
    const dono = donoDe(l.nome);
    if (!dono) continue;
    const p = atual(dono);
    const lista: Parcela[] = [...(p.plano?.parcelas ?? [])];
    if (lista.some((q) => q.venc === l.venc && q.valor === l.valor)) continue;
    lista.push({ id: id("q", nParc++), venc: l.venc, valor: l.valor, imp: impId });
    salvar.set(p.id, { ...p, plano: { ...(p.plano ?? {}), parcelas: lista } });
    comHist.add(p.id);
  }

  let nEvol = 0;
  for (const l of plano.hist.evol) {
    const dono = donoDe(l.nome);
    if (!dono) continue;
    const p = atual(dono);
    const lista: Evolucao[] = [...(p.evol ?? [])];
    if (lista.some((e) => e.data === l.data && e.texto === l.texto)) continue;
    const e: Evolucao = { id: id("ev", nEvol++), data: l.data, texto: l.texto, imp: impId };
    if (l.dentes.length) e.dentes = l.dentes;
    lista.push(e);
    salvar.set(p.id, { ...p, evol: lista });
    comHist.add(p.id);
  }

  if (!salvar.size && !novasAg.length) return { texto: NADA_NOVO, pacientes: [], appts: [] };
  const partes = [
    criados.length ? contar(criados.length, "paciente novo", "pacientes novos") : "",
    plano.comp.length ? contar(plano.comp.length, "cadastro completado", "cadastros completados") : "",
    novasAg.length ? contar(novasAg.length, "consulta", "consultas") : "",
    nParc ? contar(nParc, "parcela", "parcelas") : "",
    nEvol ? contar(nEvol, "evolução", "evoluções") : "",
  ].filter(Boolean);
  const criadosIds = new Set(criados.map((p) => p.id));
  return {
    texto: `Trazido de ${sis}: ${juntarContas(partes)}.`,
    pacientes: [...salvar.values()],
    appts: novasAg,
    registro: {
      id: impId, sis, arq: c.arq, em: regAgora(c.agora), novos: criados.length, completados: plano.comp.length,
      criados: [...criadosIds], comp: plano.comp.map(({ id: pid, campos }) => ({ id: pid, campos: Object.keys(campos) })),
      nAg: novasAg.length, nParc, nEvol, agendas: novasAg.map((a) => a.id), comHist: [...comHist].filter((x) => !criadosIds.has(x)),
    },
  };
}

/** The "importacoes" configuration record with one import more (the last 20 kept). */
export function comImportacao(atual: unknown, r: RegistroImportacao): { id: "importacoes"; lista: RegistroImportacao[] } {
  const lista = Array.isArray((atual as { lista?: unknown } | undefined)?.lista) ? ((atual as { lista: RegistroImportacao[] }).lista) : [];
  return { id: "importacoes", lista: [...lista, r].slice(-20) };
}

const CLINICOS = ["docs", "rx", "exames", "midias", "perio", "lab", "formularios", "assinados", "pagamentos"] as const;

const cheio = (v: unknown): boolean =>
  Array.isArray(v) ? v.length > 0 : v && typeof v === "object" ? Object.keys(v).length > 0 : v !== undefined && v !== null && v !== "";

/** The patient has been used since the import: charts with content or appointments of their own stay. */
export function emUso(p: Paciente, appts: readonly Agendamento[], trazidas: ReadonlySet<string>): boolean {
  if (CLINICOS.some((k) => cheio(p[k])) || cheio(p.teeth) || cheio(p.anamnese)) return true;
  if ((p.evol ?? []).some((e) => !e.imp)) return true;
  const plano = p.plano as { itens?: { imp?: unknown }[]; pagamentos?: unknown[] } | undefined;
  if (plano && ((plano.itens ?? []).some((i) => !i.imp) || cheio(plano.pagamentos))) return true;
  return appts.some((a) => a.pid === p.id && !trazidas.has(a.id));
}

export interface Desfazer {
  apagarPacientes: string[];
  apagarAppts: string[];
  salvarPacientes: Paciente[];
  texto: string;
}

/**
 * Undoing an import: the appointments brought leave unless changed since, the patients created
 * leave unless in use, the completed fields are emptied unless the audit trail shows a change to
 * them since the import, and the instalments and progress notes brought leave the charts that
 * stay (the notes stay when the trail shows a note changed since).
 */
export function impDesfazer(r: RegistroImportacao, pacientes: Readonly<Record<string, Paciente>>, appts: Readonly<Record<string, Agendamento>>, rotulo: (campo: string) => string): Desfazer {
  const todas = Object.values(appts);
  const apagarAppts = r.agendas.filter((id) => {
    const a = appts[id];
    return a && (a.hist ?? []).length <= 1;
  });
  const saem = new Set(apagarAppts);
  const apagarPacientes = r.criados.filter((id) => pacientes[id] && !emUso(pacientes[id]!, todas, saem));
  const apagados = new Set(apagarPacientes);
  const mudados = new Map<string, Paciente>();
  const doPaciente = (id: string): Paciente | undefined => (apagados.has(id) || !pacientes[id] ? undefined : (mudados.get(id) ?? { ...pacientes[id]! }));
  const desdeAImportacao = (p: Paciente, c: (texto: string) => boolean) => (p.registro ?? []).some((e) => e.t >= r.em && typeof e.c === "string" && c(e.c));
  let camposFicaram = 0;
  for (const { id, campos } of r.comp) {
    const q = doPaciente(id);
    if (!q) continue;
    for (const k of campos) {
      if (desdeAImportacao(q, (c) => c === rotulo(k) || c === k)) camposFicaram++;
      else delete q[k];
    }
    mudados.set(id, q);
  }
  for (const id of [...(r.comHist ?? []), ...r.criados]) {
    const q = doPaciente(id);
    if (!q) continue;
    const parcelas = q.plano?.parcelas;
    if (parcelas?.some((x) => x.imp === r.id)) q.plano = { ...q.plano, parcelas: parcelas.filter((x) => x.imp !== r.id) };
    if (q.evol?.some((e) => e.imp === r.id) && !desdeAImportacao(q, (c) => c.startsWith("Evolução"))) q.evol = q.evol.filter((e) => e.imp !== r.id);
    mudados.set(id, q);
  }
  const salvarPacientes = [...mudados.values()].filter((q) => JSON.stringify(q) !== JSON.stringify(pacientes[q.id]));
  const ficaramP = r.criados.filter((id) => pacientes[id]).length - apagarPacientes.length;
  const ficaramA = r.agendas.filter((id) => appts[id]).length - apagarAppts.length;
  const saiu = [contar(apagarPacientes.length, "paciente", "pacientes"), contar(apagarAppts.length, "consulta", "consultas")];
  const ficou = [
    ficaramP ? contar(ficaramP, "paciente já em uso", "pacientes já em uso") : "",
    ficaramA ? contar(ficaramA, "consulta mudada depois", "consultas mudadas depois") : "",
    camposFicaram ? contar(camposFicaram, "campo editado depois", "campos editados depois") : "",
  ].filter(Boolean);
  return {
    apagarPacientes, apagarAppts, salvarPacientes,
    texto: `Saíram ${juntarContas(saiu)}.` + (ficou.length ? ` Ficaram ${juntarContas(ficou)}.` : ""),
  };
}
