// Matching imported rows to the patients already registered, the plan of what an import adds,
// the records it saves, and its undo. Pure: the clock, the ids and the data set come in.
//
// Appointment tables (history): a table whose header has a date ("data", "dia", "date",
// "data da consulta" ...), a time ("hora", "horário", "início", "time") and a patient column
// ("paciente", "cliente", "nome" ...) is an agenda. Each row whose patient is found (among the
// registered patients and those the same import creates, by name: a name two patients share
// leaves the row out) and whose date and time are valid
// becomes a "consulta" of 30 minutes ("duração" in minutes when given) with "proc" from a
// "procedimento"/"tratamento" column, status "atendido" before today and "agendado" from today
// on, and one "hist" entry "Trazido de " + the source. Rows of an appointment the patient
// already has at the same date and time are not brought twice. Instalment and progress-note
// tables are not read yet.

import { cpfValido, soDigitos } from "../algoritmos/documentos-br";
import { uid, type Aleatorio } from "../registros/ids";
import { dataLocal, regAgora } from "../registros/relogio";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Paciente } from "../registros/tipos-paciente";
import { normCab, type Preparada } from "./campos";
import { lerData, type CamposImp } from "./linha";

/** Fields an import may fill in a registered patient when they are empty there. */
export const COMPLETAVEIS = ["nasc", "sexo", "tel", "cpf", "email", "convenio", "carteirinha", "prontuario", "cep", "endereco", "bairro", "cidadeP", "respNome", "respCpf", "respTel", "indicacao", "obs"] as const;

type Pessoa = { nome?: unknown; nasc?: unknown; tel?: unknown; cpf?: unknown };

const s = (v: unknown): string => (typeof v === "string" ? v : "");
const cpfDe = (p: Pessoa): string => (cpfValido(s(p.cpf)) ? soDigitos(s(p.cpf)) : "");
const fone8 = (p: Pessoa): string => soDigitos(s(p.tel)).slice(-8);

export interface Indice<T extends Pessoa> {
  porCpf: Map<string, T>;
  porNome: Map<string, T[]>;
}

export function impIndice<T extends Pessoa>(pessoas: Iterable<T>): Indice<T> {
  const ix: Indice<T> = { porCpf: new Map(), porNome: new Map() };
  for (const p of pessoas) impIndexar(ix, p);
  return ix;
}

export function impIndexar<T extends Pessoa>(ix: Indice<T>, p: T): void {
  const cpf = cpfDe(p);
  if (cpf && !ix.porCpf.has(cpf)) ix.porCpf.set(cpf, p);
  const nome = normCab(s(p.nome));
  if (nome) ix.porNome.set(nome, [...(ix.porNome.get(nome) ?? []), p]);
}

/**
 * The registered person a row is: the same valid CPF; else, among those of the same name, the
 * one with the same birth date or phone, else one with nothing (birth date, phone, CPF) that
 * could contradict.
 */
export function impAcha<T extends Pessoa>(ix: Indice<T>, q: Pessoa): T | undefined {
  const cpf = cpfDe(q);
  if (cpf && ix.porCpf.has(cpf)) return ix.porCpf.get(cpf);
  const cands = ix.porNome.get(normCab(s(q.nome))) ?? [];
  const nasc = s(q.nasc);
  const fone = fone8(q);
  const igual = cands.find((p) => (nasc && s(p.nasc) === nasc) || (fone.length === 8 && fone8(p) === fone));
  if (igual) return igual;
  return cands.find((p) => !s(p.nasc) && !fone8(p) && !cpfDe(p) && !(cpf && cpfDe(p) !== cpf));
}

export interface Plano {
  novos: CamposImp[];
  comp: { id: string; campos: CamposImp }[];
  presentes: number;
  agenda: LinhaAgenda[];
}

export interface LinhaAgenda {
  nome: string;
  date: string;
  time: string;
  dur: number;
  proc: string;
}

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

/** What the rows add to the data set: repeated rows complete the first, then each row is matched. */
export function impPlano(linhas: readonly CamposImp[], pacientes: readonly Paciente[], agenda: readonly LinhaAgenda[] = []): Plano {
  const unicos: CamposImp[] = [];
  const ixArq = impIndice<CamposImp>([]);
  for (const r of linhas) {
    const igual = impAcha(ixArq, r);
    if (igual) Object.assign(igual, faltantes(igual, r));
    else {
      const novo = { ...r };
      unicos.push(novo);
      impIndexar(ixArq, novo);
    }
  }
  const ix = impIndice(pacientes);
  const plano: Plano = { novos: [], comp: [], presentes: 0, agenda: [...agenda] };
  for (const r of unicos) {
    const p = impAcha(ix, r);
    if (!p) {
      plano.novos.push(r);
      continue;
    }
    const campos = faltantes(p, r);
    if (Object.keys(campos).length) plano.comp.push({ id: p.id, campos });
    else plano.presentes++;
  }
  return plano;
}

const AG_DATA = /^(data|dia|date)( (da|de) (consulta|agendamento|atendimento))?$/;
const AG_HORA = /^(hora|horario|hora inicio|inicio|time)$/;
const AG_PAC = /paciente|cliente|patient|^nome$/;
const AG_PROC = /procediment|tratament|servico|^proc$|procedure/;
const AG_DUR = /duracao|minutos|duration/;

/** The appointments of an agenda table, by patient name. */
export function lerAgenda(t: Preparada): LinhaAgenda[] {
  const h = t.cab.map(normCab);
  const col = (re: RegExp) => h.findIndex((x) => re.test(x));
  const [cd, ch, cp, cpr, cdu] = [col(AG_DATA), col(AG_HORA), col(AG_PAC), col(AG_PROC), col(AG_DUR)];
  if (cd < 0 || ch < 0 || cp < 0) return [];
  const r: LinhaAgenda[] = [];
  for (const l of t.dados) {
    // appointments may lie in the future: the date is read against a far limit
    const date = lerData(l[cd] ?? "", "9999-12-31", true);
    const m = /^(\d{1,2})[:h](\d{2})/.exec(l[ch] ?? "");
    const nome = (l[cp] ?? "").trim();
    if (!date || !m || +m[1]! > 23 || +m[2]! > 59 || !nome) continue;
    const dur = Number(l[cdu] ?? "");
    r.push({ nome, date, time: `${m[1]!.padStart(2, "0")}:${m[2]}`, dur: Number.isInteger(dur) && dur > 0 && dur <= 720 ? dur : 30, proc: (l[cpr] ?? "").trim() });
  }
  return r;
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

/** The records an import saves and its record; nothing to save gives `NADA_NOVO`. */
export function impImportar(plano: Plano, pacientes: Readonly<Record<string, Paciente>>, appts: Readonly<Record<string, Agendamento>>, c: CtxImportar): Importacao {
  const impId = uid("imp", c.agora, c.aleatorio);
  const sis = c.sis.trim() || "outro sistema";
  const criados: Paciente[] = plano.novos.map((r, i) => ({ ...r, id: uid("p", c.agora + i, c.aleatorio), created: c.agora + i, nome: r.nome!, origem: "importacao", imp: impId }));
  const completados: Paciente[] = plano.comp.map(({ id, campos }) => ({ ...pacientes[id]!, ...campos }));
  const ix = impIndice([...Object.values(pacientes), ...criados]);
  const ocupados = new Set(Object.values(appts).map((a) => `${a.pid}|${a.date}|${a.time}`));
  const hoje = dataLocal(c.agora);
  const novasAg: Agendamento[] = [];
  for (const l of plano.agenda) {
    // the agenda names the patient only: one patient of that name, or the row is left out
    const cands = ix.porNome.get(normCab(l.nome)) ?? [];
    const p = cands.length === 1 ? cands[0] : undefined;
    const chave = `${p?.id}|${l.date}|${l.time}`;
    if (!p || ocupados.has(chave)) continue;
    ocupados.add(chave);
    const a: Agendamento = {
      id: uid("a", c.agora + novasAg.length, c.aleatorio), tipo: "consulta", pid: p.id, date: l.date, time: l.time, dur: l.dur,
      status: l.date < hoje ? "atendido" : "agendado", created: c.agora, imp: impId, hist: [{ t: c.agora, a: `Trazido de ${sis}` }],
    };
    if (c.prof) a.prof = c.prof;
    if (l.proc) a.proc = l.proc;
    novasAg.push(a);
  }
  if (!criados.length && !completados.length && !novasAg.length) return { texto: NADA_NOVO, pacientes: [], appts: [] };
  const partes = [
    criados.length ? contar(criados.length, "paciente novo", "pacientes novos") : "",
    completados.length ? contar(completados.length, "cadastro completado", "cadastros completados") : "",
    novasAg.length ? contar(novasAg.length, "consulta", "consultas") : "",
  ].filter(Boolean);
  return {
    texto: `Trazido de ${sis}: ${juntarContas(partes)}.`,
    pacientes: [...criados, ...completados],
    appts: novasAg,
    registro: {
      id: impId, sis, arq: c.arq, em: regAgora(c.agora), novos: criados.length, completados: completados.length,
      criados: criados.map((p) => p.id), comp: plano.comp.map(({ id, campos }) => ({ id, campos: Object.keys(campos) })),
      nAg: novasAg.length, nParc: 0, nEvol: 0, agendas: novasAg.map((a) => a.id),
    },
  };
}

/** The "importacoes" configuration record with one import more (the last 20 kept). */
export function comImportacao(atual: unknown, r: RegistroImportacao): { id: "importacoes"; lista: RegistroImportacao[] } {
  const lista = Array.isArray((atual as { lista?: unknown } | undefined)?.lista) ? ((atual as { lista: RegistroImportacao[] }).lista) : [];
  return { id: "importacoes", lista: [...lista, r].slice(-20) };
}

const CLINICOS = ["docs", "rx", "exames", "midias", "evol", "perio", "lab", "formularios", "assinados", "pagamentos"] as const;

const cheio = (v: unknown): boolean =>
  Array.isArray(v) ? v.length > 0 : v && typeof v === "object" ? Object.keys(v).length > 0 : v !== undefined && v !== null && v !== "";

/** The patient has been used since the import: charts with content or appointments of their own stay. */
export function emUso(p: Paciente, appts: readonly Agendamento[], trazidas: ReadonlySet<string>): boolean {
  if (CLINICOS.some((k) => cheio(p[k])) || cheio(p.teeth) || cheio(p.anamnese)) return true;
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
 * leave unless in use, and the completed fields are emptied unless the audit trail shows a
 * change to them since the import.
 */
export function impDesfazer(r: RegistroImportacao, pacientes: Readonly<Record<string, Paciente>>, appts: Readonly<Record<string, Agendamento>>, rotulo: (campo: string) => string): Desfazer {
  const todas = Object.values(appts);
  const apagarAppts = r.agendas.filter((id) => {
    const a = appts[id];
    return a && (a.hist ?? []).length <= 1;
  });
  const saem = new Set(apagarAppts);
  const apagarPacientes = r.criados.filter((id) => pacientes[id] && !emUso(pacientes[id]!, todas, saem));
  const salvarPacientes: Paciente[] = [];
  let camposFicaram = 0;
  for (const { id, campos } of r.comp) {
    const p = pacientes[id];
    if (!p) continue;
    const q: Paciente = { ...p };
    for (const k of campos) {
      const mudou = (p.registro ?? []).some((e) => e.t >= r.em && (e.c === rotulo(k) || e.c === k));
      if (mudou) camposFicaram++;
      else delete q[k];
    }
    if (Object.keys(q).length !== Object.keys(p).length) salvarPacientes.push(q);
  }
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
