// A patient's WhatsApp preferences as the chart changes them: refusals of appointment and
// follow-up messages, the marketing consent bound to the phone it was given for, the consent to
// the vendor's shared number, and the "no automatic messages" switch.

import { ehObjeto, type Obj } from "../registros/json";
import { dataLocal, regAgora } from "../registros/relogio";
import type { Paciente } from "../registros/tipos-paciente";
import { txt } from "../registros/valores";
import { chaveTel } from "../telas/conversas/regras";
import { destinoDe } from "./fila";

/** The version of the shared-number consent text the clinic reads to the patient. */
export const VERSAO_CONSENTIMENTO = 1;

export type Preferencia = "cons" | "acomp" | "mkt" | "tavik";

const prefDe = (p: Paciente): Obj => (ehObjeto(p.waPref) ? p.waPref : {});

/** The phone key the messages go to now: the guardian's for a minor, else the patient's. */
function telDoDestino(p: Paciente, agora: number): { tel: string; resp: string } {
  const d = destinoDe({ ...p, waSemAuto: false }, dataLocal(agora));
  return { tel: d ? chaveTel(d.para) : "", resp: d?.resp ? txt(p.respNome).trim() : "" };
}

/** Whether the patient accepts that kind now; "mkt" and "tavik" count only for the current phone. */
export function aceita(p: Paciente, k: Preferencia, agora: number): boolean {
  const o = prefDe(p)[k];
  if (k === "cons" || k === "acomp") return !(ehObjeto(o) && o.nao === true);
  return ehObjeto(o) && o.sim === true && !!txt(o.tel) && chaveTel(o.tel) === telDoDestino(p, agora).tel;
}

/** The patient with one preference set; `quem` is who recorded it. */
export function comPreferencia(p: Paciente, k: Preferencia, sim: boolean, agora: number, quem: string): Paciente {
  const pref: Obj = { ...prefDe(p) };
  const { tel, resp } = telDoDestino(p, agora);
  if (k === "cons" || k === "acomp") {
    if (sim) delete pref[k];
    else pref[k] = { nao: true };
  } else if (k === "mkt") pref.mkt = { sim, tel };
  else {
    const t: Obj = { sim, em: regAgora(agora), por: "recepcao", tel, v: VERSAO_CONSENTIMENTO };
    if (quem) t.quem = quem;
    if (resp) t.resp = resp;
    pref.tavik = t;
  }
  return { ...p, waPref: pref };
}

/**
 * The "no automatic messages" switch. Switching it back on takes the patient's numbers out of the
 * opt-out list too, or the messages would still be dropped; answers that list's new record when
 * it changed.
 */
export function comSemAuto(p: Paciente, semAuto: boolean, agora: number, lista: unknown): { paciente: Paciente; lista: Obj | null } {
  const r: Paciente = { ...p };
  if (semAuto) {
    r.waSemAuto = true;
    r.waSemAutoEm = regAgora(agora);
    r.waSemAutoPor = "clinica";
    return { paciente: r, lista: null };
  }
  delete r.waSemAuto;
  delete r.waSemAutoEm;
  delete r.waSemAutoPor;
  const nums = ehObjeto(lista) && ehObjeto(lista.nums) ? lista.nums : {};
  const meus = new Set([p.tel, p.respTel].map((t) => chaveTel(t)).filter((t) => t.length >= 10));
  const ficam = Object.fromEntries(Object.entries(nums).filter(([n]) => !meus.has(chaveTel(n))));
  const mudou = Object.keys(ficam).length !== Object.keys(nums).length;
  return { paciente: r, lista: mudou ? { ...(ehObjeto(lista) ? lista : {}), id: "waSemAuto", nums: ficam } : null };
}
