// Exams from radiology services as the page drives them: the program's delivery state, the exam
// orders it registers (each with an id and a key made here, the key going only into the link's
// fragment) and the received exams it keeps until they are taken into the chart or discarded.

import { ehObjeto, type Obj } from "../registros/json";
import { corpoJSON, ErroPedido, POST_JSON, textoDoErro } from "./pedidos";
import type { Cliente } from "./estado";

export type ExameEnvio = "panoramica" | "periapical" | "tomografia";

export const NOME_EXAME: Readonly<Record<ExameEnvio, string>> = {
  panoramica: "Radiografia panorâmica",
  periapical: "Radiografia periapical",
  tomografia: "Tomografia",
};

export interface RecebidoEnvio {
  id: string;
  pid: string;
  doc: string;
  rotulo: string;
  exame: ExameEnvio;
  criado: string;
  chegou: string;
  arquivos: number;
  bytes: number;
}

export interface EstadoEnvio {
  configurado: boolean;
  servidor: string;
  nome: string;
  ultima: string;
  erro: string;
  abertos: number;
  recebidos: RecebidoEnvio[];
}

export interface ArquivoRecebido {
  nome: string;
  tam: number;
  arq: string;
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const num = (x: unknown): number => (typeof x === "number" && Number.isFinite(x) && x >= 0 ? x : 0);
const exameDe = (x: unknown): ExameEnvio => (x === "panoramica" || x === "periapical" ? x : "tomografia");

/** The reply of "/envio/estado"; anything missing or of another type reads as empty. The newest
 * arrival comes first. */
export function lerEstadoEnvio(j: unknown): EstadoEnvio {
  const o: Obj = ehObjeto(j) ? j : {};
  const recebidos = (Array.isArray(o.recebidos) ? o.recebidos.filter(ehObjeto) : [])
    .map((p) => ({
      id: txt(p.id),
      pid: txt(p.pid),
      doc: txt(p.doc),
      rotulo: txt(p.rotulo),
      exame: exameDe(p.exame),
      criado: txt(p.criado),
      chegou: txt(p.chegou),
      arquivos: num(p.arquivos),
      bytes: num(p.bytes),
    }))
    .filter((p) => ID_PEDIDO.test(p.id))
    .sort((a, b) => (a.chegou < b.chegou ? 1 : a.chegou > b.chegou ? -1 : a.id.localeCompare(b.id)));
  return {
    configurado: o.configurado === true,
    servidor: txt(o.servidor),
    nome: txt(o.nome),
    ultima: txt(o.ultima),
    erro: txt(o.erro),
    abertos: num(o.abertos),
    recebidos,
  };
}

export const ID_PEDIDO = /^[A-Za-z0-9_-]{22}$/;

const base64url = (b: Uint8Array): string => btoa(String.fromCharCode(...b)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

/** A new order: an id of 16 random bytes (22 characters) and a key of 32 (43 characters), both
 * unpadded base64url. */
export function novoPedido(): { id: string; chave: string } {
  const id = crypto.getRandomValues(new Uint8Array(16));
  const chave = crypto.getRandomValues(new Uint8Array(32));
  return { id: base64url(id), chave: base64url(chave) };
}

/** The kind of exam an exam request asks for, from its text: a CT scan wins, then a panoramic,
 * then a periapical; anything else goes as a CT scan, as the program takes it. */
export function exameDoTexto(t: string): ExameEnvio {
  const s = t.toLocaleLowerCase("pt-BR");
  if (s.includes("tomografia")) return "tomografia";
  if (s.includes("panorâmica") || s.includes("panoramica")) return "panoramica";
  if (s.includes("periapica")) return "periapical";
  return "tomografia";
}

/** The first problem of the manual link form, empty when it may go. The address rule is the
 * program's: https, or http only on this computer itself. */
export function erroDaConfig(servidor: string, token: string, codigo: string): string {
  const s = servidor.trim();
  if (!s) return "Informe o endereço do serviço de envio.";
  let u: URL;
  try {
    u = new URL(s);
  } catch {
    return "Endereço do serviço inválido (use https://…).";
  }
  const local = u.hostname === "localhost" || u.hostname === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(u.hostname);
  if (!u.hostname || !(u.protocol === "https:" || (u.protocol === "http:" && local))) return "Endereço do serviço inválido (use https://…).";
  if (!token.trim() && !codigo.trim()) return "Informe o token ou o código de ativação que o serviço deu.";
  return "";
}

/** A size for people: bytes, KB, MB or GB with one decimal. */
export function tamanhoLegivel(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const un = ["KB", "MB", "GB"];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < un.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toLocaleString("pt-BR", { maximumFractionDigits: 1 })} ${un[i]}`;
}

/** A POST to a "/envio/" route: the program refuses in plain sentences, which become the error. */
async function envioPost(c: Cliente, rota: string, corpo?: unknown): Promise<Obj> {
  const r = await c.amb.fetch(rota, { ...POST_JSON, body: corpo === undefined ? "" : JSON.stringify(corpo) });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  return corpoJSON(r);
}

export async function lerEstado(c: Cliente): Promise<EstadoEnvio> {
  const r = await c.amb.fetch("/envio/estado", { cache: "no-store" });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  return lerEstadoEnvio(await r.json().catch(() => ({})));
}

/** Links the vendor's own delivery service through the account, or a service by hand; an empty
 * body turns delivery off. Answers the clinic's name at the service. */
export async function configurar(c: Cliente, corpo: Obj): Promise<string> {
  return txt((await envioPost(c, "/envio/config", corpo)).nome);
}

export interface PedidoNovo {
  id: string;
  chave: string;
  pid: string;
  doc: string;
  rotulo: string;
  exame: ExameEnvio;
}

/** Registers an order (again, for the same id) and answers the link for the radiology service. */
export async function registrarPedido(c: Cliente, p: PedidoNovo): Promise<{ link: string; expira: string }> {
  const j = await envioPost(c, "/envio/pedido", { ...p, dias: 30 });
  const link = txt(j.link);
  if (!link.endsWith(`/p/${p.id}#${p.chave}`)) throw new ErroPedido("o Tavik não devolveu o link do pedido", 502, false, j);
  return { link, expira: txt(j.expira) };
}

/** Polls now: the number of new exams, or busy when a download is already running. */
export async function verificarAgora(c: Cliente): Promise<{ novos: number; ocupado: boolean }> {
  const j = await envioPost(c, "/envio/verificar");
  return { novos: num(j.novos), ocupado: j.ocupado === true };
}

export async function arquivosRecebidos(c: Cliente, id: string): Promise<ArquivoRecebido[]> {
  const r = await c.amb.fetch(`/envio/recebido?id=${encodeURIComponent(id)}`, { cache: "no-store" });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  const j: unknown = await r.json().catch(() => []);
  return (Array.isArray(j) ? j.filter(ehObjeto) : []).map((a, n) => ({ nome: txt(a.nome), tam: num(a.tam), arq: txt(a.arq) || String(n) }));
}

/** One received file, asked by position and name together so a changed folder cannot swap it. */
export async function arquivoRecebido(c: Cliente, id: string, n: number, arq: string): Promise<Blob> {
  const q = new URLSearchParams({ id, n: String(n), arq });
  const r = await c.amb.fetch(`/envio/recebido?${q}`, { cache: "no-store" });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  return r.blob();
}

/** The exam was taken into the chart, or discarded: the program removes its received files. */
export async function concluirRecebido(c: Cliente, id: string, descartar: boolean): Promise<void> {
  await envioPost(c, `/envio/concluir?${new URLSearchParams({ id, descartar: descartar ? "1" : "" })}`);
}

/** The order's label as the delivery service and the radiology service see it: the patient's first
 * name with the initials of the others, and the request's title. The full name stays in the chart. */
export function rotuloDoPedido(nome: string, titulo: string): string {
  const [primeiro = "", ...resto] = nome.trim().split(/\s+/).filter(Boolean);
  const iniciais = resto.filter((p) => !/^(da|de|do|das|dos|e)$/i.test(p)).map((p) => `${p[0]!.toLocaleUpperCase("pt-BR")}.`);
  return [[primeiro, ...iniciais].join(" "), titulo.trim()].filter(Boolean).join(" · ");
}

/** One poll of the program's state: each received exam not seen before in this window gets its
 * notice. */
export async function rodadaEnvio(c: Cliente, vistos: Set<string>): Promise<EstadoEnvio> {
  const e = await lerEstado(c);
  for (const r of e.recebidos) {
    if (vistos.has(r.id)) continue;
    vistos.add(r.id);
    c.pagina.avisar(`${NOME_EXAME[r.exame]} da radiologia chegou${r.rotulo ? `: ${r.rotulo}` : ""}. Veja em Configurações › Envio de exames pela radiologia.`, 8000);
  }
  return e;
}
