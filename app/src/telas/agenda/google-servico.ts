// Google Agenda through the vendor's service ("serviço do Tavik"): the professional's new service
// key written into the config record "gagenda", the bodies the program relays to the service, the
// state "/gagenda/srv/estado" reports, and the marks of a disconnect.

import { ehObjeto, type Obj } from "../../registros/json";
import { bool, num, txt } from "../../registros/valores";
import type { Registro } from "../../servidor/gravar";

/** One professional as the service reports it (the sealed values are not read here). */
export interface ProfServico {
  ligado: boolean;
  kid: string;
  erro: string;
  calOk: boolean;
  bloqueio: number;
}

export interface EstadoServico {
  ativo: boolean;
  semConta: boolean;
  profs: Record<string, ProfServico>;
}

export function lerEstadoServico(j: Obj): EstadoServico {
  const profs: Record<string, ProfServico> = {};
  for (const [id, p] of Object.entries(ehObjeto(j.profs) ? j.profs : {}))
    if (ehObjeto(p)) profs[id] = { ligado: bool(p.ligado), kid: txt(p.kid), erro: txt(p.erro), calOk: bool(p.calOk), bloqueio: num(p.bloqueio) };
  return { ativo: bool(j.ativo), semConta: bool(j.semConta), profs };
}

/** A new service key: 32 random bytes in standard Base64 (44 characters). */
export function chaveNova(): string {
  const b = crypto.getRandomValues(new Uint8Array(32));
  return btoa(String.fromCharCode(...b));
}

const binding = (rec: unknown, prof: string): Obj => {
  const r = ehObjeto(rec) ? rec : {};
  const pp = ehObjeto(r.porProf) ? r.porProf : {};
  return ehObjeto(pp[prof]) ? (pp[prof] as Obj) : {};
};

/** The record with one binding changed and the clinic's zone set when it had none. */
function comBinding(rec: unknown, prof: string, fuso: string, mudar: (b: Obj) => Obj): Registro {
  const r = ehObjeto(rec) ? rec : {};
  const pp = ehObjeto(r.porProf) ? r.porProf : {};
  return { ...r, id: "gagenda", fuso: txt(r.fuso) || fuso || "America/Sao_Paulo", porProf: { ...pp, [prof]: mudar(binding(rec, prof)) } };
}

/** "chaveNova" waits in the binding until the service confirms the key; the rest stays as it was. */
export function gagendaComChaveNova(rec: unknown, prof: string, chave: string, fuso: string): Registro {
  return comBinding(rec, prof, fuso, (b) => ({ ...b, chaveNova: chave }));
}

/** The binding marked for a disconnect (with "apagar" when the calendar goes too). */
export function gagendaDesligando(rec: unknown, prof: string, apagar: boolean): Registro {
  return comBinding(rec, prof, "", (b) => ({ ...b, desligando: true, apagar }));
}

/** The body of "/gagenda/srv/ligar": the new key, the calendar and Google account of the binding, and its old key when the service already served it. */
export function corpoLigar(rec: unknown, prof: string, chave: string, profNome: string): Obj {
  const b = binding(rec, prof);
  const corpo: Obj = { prof, chave, profNome, calAnt: txt(b.cal), gcontaAnt: txt(b.gconta) };
  if (txt(b.comp) === "servico" && txt(b.chave)) corpo.chaveAnt = txt(b.chave);
  return corpo;
}

/**
 * The disconnect the service confirmed, as the program ends a late one: the binding goes when the
 * calendar went too or there is none, else only its calendar and Google account stay. Null when
 * the binding is no longer the one being disconnected (another change came meanwhile).
 */
export function gagendaDesligado(rec: unknown, prof: string, chave: string): Registro | null {
  const b = binding(rec, prof);
  if (!bool(b.desligando) || (chave && txt(b.chave) !== chave)) return null;
  const r = ehObjeto(rec) ? rec : {};
  const pp: Obj = { ...(ehObjeto(r.porProf) ? r.porProf : {}) };
  if (bool(b.apagar) || !txt(b.cal)) delete pp[prof];
  else pp[prof] = { cal: b.cal, ...(b.gconta !== undefined ? { gconta: b.gconta } : {}) };
  return { ...r, id: "gagenda", porProf: pp };
}

/** The binding's service key; empty when it has none. */
export const chaveDoProf = (rec: unknown, prof: string): string => txt(binding(rec, prof).chave);

/** The body of "/gagenda/srv/desligar". */
export function corpoDesligar(rec: unknown, prof: string, apagar: boolean): Obj {
  return { prof, chave: chaveDoProf(rec, prof), apagar };
}

/**
 * What the panel says of a professional and the service: empty lines when the service has nothing
 * to say of it; erro is the service's state of the Google access, for the panel to put in words.
 */
export function situacaoServico(
  est: EstadoServico | undefined,
  rec: unknown,
  prof: string,
): { estado: string; notas: string[]; erro: string; servico: boolean; bloqueio: number } {
  const b = binding(rec, prof);
  const servico = txt(b.comp) === "servico";
  const p = est?.profs[prof];
  const notas: string[] = [];
  if (bool(b.desligando)) return { estado: "Desligando do serviço do Tavik…", notas, erro: "", servico, bloqueio: 0 };
  if (!servico) {
    if (txt(b.chaveNova)) notas.push("Esperando o login do Google pelo serviço do Tavik. A ligação aparece aqui quando ele terminar.");
    return { estado: "", notas, erro: "", servico, bloqueio: 0 };
  }
  if (p && !p.ligado) notas.push("O serviço do Tavik não tem mais o acesso ao Google. Use o serviço do Tavik de novo.");
  return { estado: "Ligado pelo serviço do Tavik.", notas, erro: p?.erro ?? "", servico, bloqueio: p?.bloqueio ?? 0 };
}

/** The binding was promoted with this key: the sign-in through the service is over. */
export function servicoLigou(rec: unknown, prof: string, chave: string): boolean {
  const b = binding(rec, prof);
  return txt(b.comp) === "servico" && txt(b.chave) === chave;
}
