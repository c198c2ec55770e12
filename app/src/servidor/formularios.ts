// Patient forms through the program: sending a package ("/formularios/criar"), and the poll that
// collects the answers ("/formularios/estado"), applies them to the chart and confirms them
// ("/formularios/concluir"). Links the page sealed itself ("fpLinks") are collected in the same
// poll through "/formularios/conta/".

import { ehObjeto, type Obj } from "../registros/json";
import type { Paciente } from "../registros/tipos-paciente";
import { txt } from "../registros/valores";
import { aplicarResposta, type RespostaForm } from "../telas/formularios/aplicar";
import type { Cliente } from "./estado";
import { save, type Registro } from "./gravar";
import { corpoJSON, POST_JSON } from "./pedidos";
import { ROTULO_FORMULARIO } from "./rotulos";

export interface FormEnviado {
  id: string;
  link: string;
  expira: string;
}

const obj = (x: unknown): Obj => (ehObjeto(x) ? x : {});
const FALHOU = "Não consegui criar o link do formulário.";

/** POST "/formularios/criar"; the program seals the package and puts it at the vendor's service. */
export async function enviarFormulario(
  busca: typeof fetch,
  pedido: { pid: string; docId: string; tipo: string; rotulo: string; pacote: Obj },
): Promise<FormEnviado | { erro: string }> {
  const r = await busca("/formularios/criar", { ...POST_JSON, body: JSON.stringify({ ...pedido, dias: 7 }) });
  const j = await corpoJSON(r);
  if (!r.ok || !txt(j.link)) return { erro: txt(j.erro) || FALHOU };
  return { id: txt(j.id), link: txt(j.link), expira: txt(j.expira) };
}

/** The "recebidos" of "/formularios/estado"; anything missing reads as empty. */
export function lerRespostas(j: unknown): RespostaForm[] {
  const lista = Array.isArray(obj(j).recebidos) ? (obj(j).recebidos as unknown[]).filter(ehObjeto) : [];
  return lista
    .map((r) => ({
      id: txt(r.id),
      pid: txt(r.pid),
      docId: txt(r.docId),
      tipo: txt(r.tipo),
      ...(ehObjeto(r.resposta) ? { resposta: r.resposta } : {}),
      respondido: txt(r.respondido),
      ip: txt(r.ip),
      ua: txt(r.ua),
      hash: txt(r.hash),
      conferido: r.conferido === true,
    }))
    .filter((r) => r.id);
}

const guardadas = new WeakMap<Cliente, RespostaForm[]>();
/** Answers whose patient is not in the data, for the home screen. */
export const respostasSemPaciente = (c: Cliente): readonly RespostaForm[] => guardadas.get(c) ?? [];

export async function concluirFormulario(c: Cliente, id: string, descartar = false): Promise<boolean> {
  const r = await c.amb.fetch("/formularios/concluir", { ...POST_JSON, body: JSON.stringify({ id, descartar }) });
  if (r.ok) guardadas.set(c, respostasSemPaciente(c).filter((x) => x.id !== id));
  return r.ok;
}

/** Applies one answer; true when it may be confirmed (applied, or already in the chart). */
function aplicar(c: Cliente, r: RespostaForm, semPaciente: RespostaForm[]): boolean {
  if (!r.resposta) return true;
  const a = aplicarResposta(c.db.patients[r.pid] as Paciente | undefined, r, c.amb.agora());
  if (a.tipo === "semPaciente") {
    if (!respostasSemPaciente(c).some((x) => x.id === r.id)) c.pagina.avisar(a.aviso, 8000);
    semPaciente.push(r);
    return false;
  }
  if (a.tipo === "aplicada") {
    save(c, "patients", a.pac as unknown as Registro);
    c.pagina.avisar(a.aviso, 8000);
  }
  return true;
}

/** One poll of the program's forms, then of the links the page sealed itself. */
export async function rodadaFormularios(c: Cliente): Promise<void> {
  const r = await c.amb.fetch("/formularios/estado", { cache: "no-store" });
  if (!r.ok) return;
  const estado = await corpoJSON(r);
  const semPaciente: RespostaForm[] = [];
  for (const resp of lerRespostas(estado)) if (aplicar(c, resp, semPaciente)) await concluirFormulario(c, resp.id);
  const antes = respostasSemPaciente(c).map((x) => x.id).join(" ");
  guardadas.set(c, semPaciente);
  if (semPaciente.map((x) => x.id).join(" ") !== antes) c.pagina.dadosMudaram();
  if (estado.conta === true) await rodadaLinksDaPagina(c);
}

// ---- links sealed by the page ("fpLinks" of the patient record)

const b64 = (t: string): Uint8Array<ArrayBuffer> => Uint8Array.from(atob(t), (ch) => ch.charCodeAt(0));
const utf8 = (t: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(t);

async function sha256Hex(t: string): Promise<string> {
  const h = new Uint8Array(await crypto.subtle.digest("SHA-256", utf8(t)));
  return Array.from(h, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** Opens an answer envelope with the link's key: {"corpo", "hash"} and whether the hash binds it. */
export async function abrirRespostaDoLink(l: Obj, envelope: string): Promise<{ resposta: Obj; hash: string; conferido: boolean }> {
  let selado: Uint8Array<ArrayBuffer>;
  try {
    selado = b64(envelope);
  } catch {
    throw new Error("resposta estragada");
  }
  if (selado.length < 28) throw new Error("resposta estragada");
  const chave = await crypto.subtle.importKey("raw", b64(txt(l.chave)), "AES-GCM", false, ["decrypt"]);
  const ad = utf8(`${ROTULO_FORMULARIO}${txt(l.id)}|resposta`);
  let claro: ArrayBuffer;
  try {
    claro = await crypto.subtle.decrypt({ name: "AES-GCM", iv: selado.slice(0, 12), additionalData: ad }, chave, selado.slice(12));
  } catch {
    throw new Error("a resposta não abriu com a chave do link");
  }
  const j = obj(JSON.parse(new TextDecoder().decode(claro)) as unknown);
  const corpo = JSON.parse(txt(j.corpo)) as unknown;
  if (!ehObjeto(corpo)) throw new Error("resposta em formato desconhecido");
  const hash = await sha256Hex(`${txt(l.pacHash)}\n${txt(j.corpo)}`);
  return { resposta: corpo, hash, conferido: hash === txt(j.hash) };
}

async function contaJSON(c: Cliente, metodo: string, resto: string): Promise<{ status: number; j: Obj }> {
  const r = await c.amb.fetch(`/formularios/conta/${resto}`, { method: metodo, cache: "no-store" });
  return { status: r.status, j: await corpoJSON(r) };
}

/** Deletes the links marked "apagar", then collects answered ones and drops the gone or expired. */
async function rodadaLinksDaPagina(c: Cliente): Promise<void> {
  const comLinks = Object.values(c.db.patients).filter((p) => Array.isArray((p as Paciente).fpLinks) && ((p as Paciente).fpLinks as unknown[]).length);
  if (!comLinks.length) return;
  const prontos = await contaJSON(c, "GET", "prontos");
  const lista = prontos.status === 200 && Array.isArray(prontos.j.formularios) ? (prontos.j.formularios as unknown[]).filter(ehObjeto) : undefined;
  for (const p0 of comLinks) {
    let p = p0 as Paciente;
    const links = [...((p.fpLinks as Obj[]) ?? [])];
    const ficam: Obj[] = [];
    for (const l of links) {
      const id = txt(l.id);
      if (l.estado === "apagar") {
        const d = await contaJSON(c, "DELETE", id);
        if (d.status !== 200 && d.status !== 404) ficam.push(l);
        continue;
      }
      const item = lista?.find((x) => txt(x.id) === id);
      if (!lista) {
        ficam.push(l);
        continue;
      }
      if (!item || item.vencido === true) continue;
      if (!txt(item.respondido)) {
        ficam.push(l);
        continue;
      }
      const resp = await contaJSON(c, "GET", `${id}/resposta`);
      let aberta: Awaited<ReturnType<typeof abrirRespostaDoLink>> | undefined;
      try {
        if (resp.status === 200) aberta = await abrirRespostaDoLink(l, txt(resp.j.resposta));
      } catch {
        aberta = undefined;
      }
      if (!aberta) {
        ficam.push(l);
        continue;
      }
      const r: RespostaForm = {
        id, pid: p.id, docId: txt(l.docId), tipo: txt(l.tipo), resposta: aberta.resposta,
        respondido: txt(resp.j.respondido), ip: txt(resp.j.ip), ua: txt(resp.j.ua), hash: aberta.hash, conferido: aberta.conferido,
      };
      const a = aplicarResposta(p, r, c.amb.agora());
      if (a.tipo === "aplicada") {
        p = a.pac;
        c.pagina.avisar(a.aviso, 8000);
      }
      const d = await contaJSON(c, "DELETE", id);
      if (d.status !== 200 && d.status !== 404) ficam.push({ ...l, estado: "apagar" });
    }
    const novo: Paciente = { ...p, fpLinks: ficam };
    if (!ficam.length) delete novo.fpLinks;
    if (JSON.stringify(novo) !== JSON.stringify(p0)) save(c, "patients", novo as unknown as Registro);
  }
}
