// The conversations of the WhatsApp message log: grouped by the other party's phone key, each in
// time order, and the patient each message belongs to.

import { soDigitos } from "../../algoritmos/documentos-br";
import type { DadosClinica } from "../../registros/colecoes";
import { ehObjeto, type Obj } from "../../registros/json";
import type { MensagemWa } from "../../registros/tipos-wa";
import { txt } from "../../registros/valores";

/**
 * The key that tells two ways of writing one number apart from two numbers: the area code and
 * the last eight digits (a mobile's extra 9 and the country code 55 do not count), as the program
 * keys its records.
 */
export function chaveTel(tel: unknown): string {
  let d = soDigitos(txt(tel)).replace(/^0+/, "");
  if (d.length > 11 && d.startsWith("55")) d = d.slice(2);
  if (d.length < 10) return d;
  return d.slice(0, 2) + d.slice(-8);
}

export interface Midia {
  id: string;
  mime: string;
  nome: string;
}

/** The media of a record, when it names one by a valid media id. */
export function midiaDe(m: MensagemWa): Midia | null {
  const o = m.midia;
  if (!ehObjeto(o)) return null;
  const id = txt(o.id);
  if (!/^[A-Za-z0-9]{5,64}$/.test(id)) return null;
  return { id, mime: txt(o.mime).split(";")[0]!.trim(), nome: txt(o.nome) };
}

/** How a media is shown: inline image, audio or video, else a file to download. */
export function jeitoDaMidia(mime: string): "imagem" | "audio" | "video" | "arquivo" {
  if (mime.startsWith("image/")) return "imagem";
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("video/")) return "video";
  return "arquivo";
}

/** The patients by phone key (their own number and the guardian's). */
function pacientesPorTel(db: DadosClinica): Map<string, string[]> {
  const r = new Map<string, string[]>();
  for (const p of Object.values(db.patients)) {
    const chaves = new Set([chaveTel(p.tel), chaveTel(p.respTel)].filter((k) => k.length >= 10));
    for (const k of chaves) r.set(k, [...(r.get(k) ?? []), p.id]);
  }
  return r;
}

const SEM_PID_CERTO = new Set(["conversa", "contato", "texto"]);

/** The referral ids ("eid") of the referrals each patient received, current and earlier. */
function pacientePorEncaminhamento(db: DadosClinica): Map<string, string> {
  const r = new Map<string, string>();
  for (const p of Object.values(db.patients)) {
    const todos = [p.encQR, ...(Array.isArray(p.encAnt) ? p.encAnt : [])];
    for (const e of todos) if (ehObjeto(e) && txt(e.eid)) r.set(txt(e.eid), p.id);
  }
  return r;
}

export interface Indices {
  porTel: Map<string, string[]>;
  porEnc: Map<string, string>;
}

export const indices = (db: DadosClinica): Indices => ({ porTel: pacientesPorTel(db), porEnc: pacientePorEncaminhamento(db) });

/** The second part of a payload "tavik:<kind>:<id>[:...]" of one of the kinds, or "". */
function idDoPayload(payload: string, tipos: readonly string[]): string {
  const partes = payload.split(":");
  return partes[0] === "tavik" && tipos.includes(partes[1] ?? "") ? (partes[2] ?? "") : "";
}

/** The patient a message belongs to, or "" when none is known; `fundo` bounds the chain of quoted messages. */
export function pacienteDaMensagem(db: DadosClinica, m: MensagemWa, ix: Indices, fundo = 0): string {
  const existe = (id: string): string => (id && db.patients[id] ? id : "");
  const doTel = ix.porTel.get(chaveTel(m.tel)) ?? [];
  const pid = txt(m.pid);
  if (pid && !(SEM_PID_CERTO.has(txt(m.tipo)) && doTel.length > 1) && existe(pid)) return pid;
  const payload = txt(m.payload);
  const conf = idDoPayload(payload, ["conf"]);
  if (conf && existe(txt(db.appts[conf]?.pid))) return txt(db.appts[conf]!.pid);
  const direto = existe(idDoPayload(payload, ["pos", "ret"]));
  if (direto) return direto;
  if (existe(txt(db.appts[txt(m.appt)]?.pid))) return txt(db.appts[txt(m.appt)]!.pid);
  const enc = existe(ix.porEnc.get(txt(m.ref)) ?? "");
  if (enc) return enc;
  if (fundo < 3)
    for (const outro of [txt(m.ctx), txt(m.posRef)]) {
      const citada = outro ? db.wa[outro] : undefined;
      const p = citada ? pacienteDaMensagem(db, citada, ix, fundo + 1) : "";
      if (p) return p;
    }
  return doTel.length === 1 ? doTel[0]! : "";
}

export interface Conversa {
  chave: string;
  /** The number as the newest message writes it. */
  tel: string;
  msgs: MensagemWa[];
  /** The time of the newest message. */
  ultima: string;
  /** The patient of the newest message that has one. */
  pid: string;
  /** The sender's profile name of the newest incoming message that has one. */
  nome: string;
  /** Incoming messages not yet marked read. */
  novas: number;
}

/** The conversations, newest first, each with its messages in time order. */
export function conversas(db: DadosClinica, lidas: ReadonlySet<string>): Conversa[] {
  const ix = indices(db);
  const grupos = new Map<string, MensagemWa[]>();
  for (const [id, m] of Object.entries(db.wa)) {
    if (!ehObjeto(m)) continue;
    const chave = chaveTel(m.tel);
    if (!chave) continue;
    const msg = { ...(m as Obj), id } as MensagemWa;
    grupos.set(chave, [...(grupos.get(chave) ?? []), msg]);
  }
  const r: Conversa[] = [];
  for (const [chave, msgs] of grupos) {
    msgs.sort((a, b) => txt(a.em).localeCompare(txt(b.em)) || a.id.localeCompare(b.id));
    const ultimaMsg = msgs[msgs.length - 1]!;
    let pid = "";
    let nome = "";
    for (let i = msgs.length - 1; i >= 0 && (!pid || !nome); i--) {
      pid ||= pacienteDaMensagem(db, msgs[i]!, ix);
      if (msgs[i]!.dir === "in") nome ||= txt(msgs[i]!.nome);
    }
    const novas = msgs.filter((m) => m.dir === "in" && m.lida !== true && !lidas.has(m.id)).length;
    r.push({ chave, tel: txt(ultimaMsg.tel), msgs, ultima: txt(ultimaMsg.em), pid, nome, novas });
  }
  return r.sort((a, b) => b.ultima.localeCompare(a.ultima) || a.chave.localeCompare(b.chave));
}

/** A local time without zone ("YYYY-MM-DDTHH:MM[:SS]") in milliseconds; NaN when it does not read. */
function msDeLocal(em: string): number {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?/.exec(em);
  if (!m) return NaN;
  return new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +(m[6] ?? 0)).getTime();
}

/**
 * Meta lets a free text go only within 24 hours of the patient's last message; outside that
 * window a conversation starts with an approved template.
 */
export function janelaAberta(c: Conversa, agora: number): boolean {
  for (let i = c.msgs.length - 1; i >= 0; i--) {
    const m = c.msgs[i]!;
    if (m.dir !== "in") continue;
    const t = msDeLocal(txt(m.em));
    return Number.isFinite(t) && agora - t < 24 * 3600_000;
  }
  return false;
}
