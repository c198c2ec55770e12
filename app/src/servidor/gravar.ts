// Saving records from the screens: the page's state changes at once, the
// change goes to the queue, and the browser copy, the WhatsApp pushes and
// the automatic backup follow.

import { auditar } from "../registros/auditoria";
import type { Colecao } from "../registros/colecoes";
import type { Obj } from "../registros/json";
import type { Paciente } from "../registros/tipos-paciente";
import { backupLogo } from "./backup";
import { discoMudar, discoMudarVarios } from "./disco";
import { marcarMudanca, type Cliente } from "./estado";
import { chaveDe } from "./fila";
import { copiaLogo } from "./local";

export type Registro = Obj & { id: string };

const ESPERA_DIGITACAO = 600;

const colecao = (c: Cliente, k: Colecao): Record<string, Obj> => c.db[k] as Record<string, Obj>;

/** Imported records are the old system's, not a change someone made here: they get no audit entries. */
export interface OpcoesSalvar {
  semAuditoria?: boolean;
}

/** Puts the record into the page's state; a patient gets its audit trail first. */
function por(c: Cliente, k: Colecao, rec: Registro, o: OpcoesSalvar = {}): Registro {
  const r =
    k === "patients" && !o.semAuditoria
      ? (auditar(c.db.patients[rec.id], rec as unknown as Paciente, { agora: c.amb.agora(), login: c.pagina.login() }) as unknown as Registro)
      : rec;
  c.bases.antesDeMudar(chaveDe(k, r.id));
  colecao(c, k)[r.id] = r;
  marcarMudanca(c, k, r.id);
  return r;
}

function depoisDeMudar(c: Cliente, k: Colecao): void {
  copiaLogo(c);
  // the WhatsApp queue and digest depend on appointments, settings and patients
  if (k === "appts" || k === "config" || k === "patients") c.rotinas.aposMudanca();
  backupLogo(c);
}

function cancelarDigitacao(c: Cliente, k: Colecao, id: string): void {
  const chave = chaveDe(k, id);
  c.amb.clearTimeout(c.t.logo.get(chave)?.t);
  c.t.logo.delete(chave);
}

export function save(c: Cliente, k: Colecao, rec: Registro, o: OpcoesSalvar = {}): void {
  cancelarDigitacao(c, k, rec.id);
  const r = por(c, k, rec, o);
  discoMudar(c, k, r.id, r);
  depoisDeMudar(c, k);
}

/** While the user types: the state changes now, the save waits for 600 ms of quiet on this record. */
export function saveSoon(c: Cliente, k: Colecao, rec: Registro): void {
  por(c, k, rec);
  cancelarDigitacao(c, k, rec.id);
  const gravar = () => {
    cancelarDigitacao(c, k, rec.id);
    const atual = colecao(c, k)[rec.id];
    if (!atual) return;
    discoMudar(c, k, rec.id, atual);
    depoisDeMudar(c, k);
  };
  c.t.logo.set(chaveDe(k, rec.id), { t: c.amb.setTimeout(gravar, ESPERA_DIGITACAO), gravar });
}

/** The window is hidden, reloaded or closed: what waits for the quiet of typing goes into the queue now. */
export function gravarDigitacaoJa(c: Cliente): void {
  for (const { gravar } of [...c.t.logo.values()]) gravar();
}

export function saveVarios(c: Cliente, k: Colecao, recs: Registro[], o: OpcoesSalvar = {}): void {
  if (!recs.length) return;
  // the queue is kept in the browser once for the whole lot, not once per record
  discoMudarVarios(
    c,
    k,
    recs.map((rec) => {
      cancelarDigitacao(c, k, rec.id);
      const r = por(c, k, rec, o);
      return [r.id, r] as const;
    }),
  );
  depoisDeMudar(c, k);
}

/** Deletes a record; the access log is never shortened. */
export function remove(c: Cliente, k: Colecao, id: string): void {
  removeVarios(c, k, [id]);
}

/** Deletes several records of one collection; the queue is kept in the browser once for the lot. */
export function removeVarios(c: Cliente, k: Colecao, ids: readonly string[]): void {
  if (k === "acessos" || !ids.length) return;
  for (const id of ids) {
    cancelarDigitacao(c, k, id);
    c.bases.antesDeMudar(chaveDe(k, id));
    delete colecao(c, k)[id];
    marcarMudanca(c, k, id);
  }
  discoMudarVarios(c, k, ids.map((id) => [id, null] as const));
  depoisDeMudar(c, k);
}
