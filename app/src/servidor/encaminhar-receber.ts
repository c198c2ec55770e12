// The receiving half of the referral cards: the poll of what colleagues sent, its notice,
// and registering a referral into a patient with its radiographs before the program's copy goes.

import { uid } from "../registros/ids";
import { ehObjeto, type Obj } from "../registros/json";
import { dataLocal } from "../registros/relogio";
import type { Cliente } from "./estado";
import { save, type Registro } from "./gravar";
import { corpoJSON, lerJSON, POST_JSON } from "./pedidos";

export interface ImagemEnc {
  arq: string;
  nome: string;
}
export interface RecebidoEnc {
  id: string;
  codigo: string;
  recebido: string;
  colega: string;
  link: string;
  paciente: { nome: string; tel: string; nasc: string };
  colegaTel: string;
  motivo: string;
  dente: string;
  obs: string;
  avisar: boolean;
  imagens: ImagemEnc[];
}

export const SEM_NOME = "O encaminhamento veio sem o nome do paciente.";
const ANTERIORES = 20;

const txt = (x: unknown): string => (typeof x === "string" ? x : typeof x === "number" ? String(x) : "");
const obj = (x: unknown): Obj => (ehObjeto(x) ? x : {});

/** The "recebidos" of "/encaminhar/estado"; anything missing reads as empty. */
export function lerRecebidos(j: unknown): RecebidoEnc[] {
  const lista = Array.isArray(obj(j).recebidos) ? (obj(j).recebidos as unknown[]).filter(ehObjeto) : [];
  return lista
    .map((r) => {
      const d = obj(r.dados);
      const p = obj(d.paciente);
      const imgs = Array.isArray(r.imagens) ? r.imagens.filter(ehObjeto) : [];
      return {
        id: txt(r.id),
        codigo: txt(r.codigo),
        recebido: txt(r.recebido),
        colega: txt(r.colega) || txt(obj(d.colega).nome),
        link: txt(r.link),
        paciente: { nome: txt(p.nome).trim(), tel: txt(p.tel).trim(), nasc: txt(p.nasc).trim() },
        colegaTel: txt(obj(d.colega).tel),
        motivo: txt(d.motivo).trim(),
        dente: txt(d.dente).trim(),
        obs: txt(d.obs).trim(),
        avisar: d.avisar === true,
        imagens: imgs.map((i) => ({ arq: txt(i.arq), nome: txt(i.nome) })).filter((i) => i.arq),
      };
    })
    .filter((r) => r.id);
}

export const avisoRecebido = (r: RecebidoEnc): string => `Encaminhamento de ${r.colega}: ${r.paciente.nome}`;

const ultimos = new WeakMap<Cliente, RecebidoEnc[]>();
/** What the last poll found waiting, for the home screen. */
export const recebidosAgora = (c: Cliente): readonly RecebidoEnc[] => ultimos.get(c) ?? [];
const soIds = (l: readonly RecebidoEnc[]): string => l.map((r) => r.id).join(" ");

/** One poll: each referral not seen before in this window gets its notice, and the WhatsApp queue runs again. */
export async function rodadaEncaminhar(c: Cliente, vistos: Set<string>): Promise<RecebidoEnc[]> {
  const recebidos = lerRecebidos(await lerJSON(c, "/encaminhar/estado"));
  const mudou = soIds(recebidos) !== soIds(recebidosAgora(c));
  ultimos.set(c, recebidos);
  if (mudou) c.pagina.dadosMudaram();
  let novos = 0;
  for (const r of recebidos) {
    if (vistos.has(r.id)) continue;
    vistos.add(r.id);
    novos++;
    c.pagina.avisar(avisoRecebido(r), 8000);
  }
  if (novos) void c.rotinas.agora("waFila", true);
  return recebidos;
}

const umDente = (d: string): string => (/^\d\d$/.test(d) ? d : "");

/**
 * The patient record after registering the referral: a new pre-registration when `pac` is absent,
 * otherwise only what the patient lacks; the earlier "encQR" of another reception moves to "encAnt".
 */
export function registrarNoPaciente(pac: Obj | undefined, r: RecebidoEnc, id: string, agora: number): { pac: Registro } | { erro: string } {
  if (!r.paciente.nome) return { erro: SEM_NOME };
  const colega = r.colega || "colega";
  const encQR: Obj = {
    codigo: r.codigo, recebido: r.recebido, motivo: r.motivo, dente: r.dente, obs: r.obs,
    colega, colegaTel: r.colegaTel, avisar: r.avisar, eid: r.id, link: r.link,
  };
  const novo: Obj = {
    nome: r.paciente.nome,
    tel: r.paciente.tel,
    created: agora,
    origem: "encaminhamento",
    encaminhado: colega,
    encTel: r.colegaTel,
  };
  if (/^\d{4}-\d{2}-\d{2}$/.test(r.paciente.nasc)) novo.nasc = r.paciente.nasc;
  const base: Obj = pac ? { ...pac } : { id };
  for (const [k, v] of Object.entries(novo)) if (v !== "" && (base[k] === undefined || base[k] === "")) base[k] = v;

  const velho = base.encQR;
  let ant = Array.isArray(base.encAnt) ? [...base.encAnt] : [];
  if (ehObjeto(velho) && txt(velho.recebido) !== r.recebido) ant = [...ant, velho].slice(-ANTERIORES);
  if (ant.length) base.encAnt = ant;
  base.encQR = encQR;

  const anam = obj(base.anamnese);
  if (!txt(anam.queixa).trim()) {
    const partes = [r.motivo, r.dente && `dente ${r.dente}`, r.obs].filter(Boolean).join(", ");
    base.anamnese = { ...anam, queixa: `Encaminhado por ${colega}: ${partes}` };
  }
  return { pac: base as Registro };
}

/** Registers the referral and stores its images as periapical radiographs; `faltaram` counts images not stored. */
export async function guardarEncaminhamento(
  c: Cliente,
  r: RecebidoEnc,
  pacId: string | undefined,
): Promise<{ erro: string } | { pid: string; faltaram: number }> {
  const agora = c.amb.agora();
  const pid = pacId ?? uid("p", agora);
  const feito = registrarNoPaciente(pacId ? (c.db.patients[pacId] as Obj | undefined) : undefined, r, pid, agora);
  if ("erro" in feito) return feito;
  const pac = feito.pac;
  const ex = uid("enc", agora);
  const rx = Array.isArray(pac.rx) ? [...(pac.rx as Obj[])] : [];
  let faltaram = 0;
  for (const [n, img] of r.imagens.entries()) {
    try {
      const q = new URLSearchParams({ id: r.id, arq: img.arq });
      const b = await c.amb.fetch(`/encaminhar/imagem?${q}`, { cache: "no-store" });
      if (!b.ok) throw new Error(String(b.status));
      const bytes = await b.arrayBuffer();
      const s = new URLSearchParams({ ex, n: String(n), nome: img.arq });
      const up = await c.amb.fetch(`/tomografias/arquivo?${s}`, { method: "POST", body: bytes });
      if (!up.ok) throw new Error(String(up.status));
      const entrada: Obj = { id: uid("rx", agora + n), ex, n, nome: img.arq, data: dataLocal(agora), desc: "Periapical" };
      const d = umDente(r.dente);
      if (d) entrada.dente = d;
      rx.push(entrada);
    } catch {
      faltaram++;
    }
  }
  if (rx.length) pac.rx = rx;
  save(c, "patients", pac);
  if (!faltaram) await concluirEncaminhamento(c, r.id);
  return { pid, faltaram };
}

function tirarDaLista(c: Cliente, id: string): void {
  ultimos.set(c, recebidosAgora(c).filter((r) => r.id !== id));
}

/** The program's copy goes; a reception user is refused while it has images. */
export async function concluirEncaminhamento(c: Cliente, id: string): Promise<{ ok: true } | { erro: string }> {
  const resp = await c.amb.fetch("/encaminhar/concluir", { ...POST_JSON, body: JSON.stringify({ id }) });
  const j = await corpoJSON(resp);
  if (resp.ok) tirarDaLista(c, id);
  return resp.ok ? { ok: true } : { erro: txt(j.erro) || "Não consegui concluir o encaminhamento." };
}
