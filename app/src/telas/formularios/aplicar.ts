// Applying a patient's answer to the chart: the questionnaire fills what is empty and adds the
// rest, a signed document gets the patient's signature, and a budget signed exactly as it was sent
// approves its plan items.

import { ehObjeto, type Obj } from "../../registros/json";
import { regAgora } from "../../registros/relogio";
import type { Documento, Paciente, PlanoItem, RegEntrada } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { FLAGS_SAUDE } from "../paciente/saude";
import { impressaoDoc, NOME_FORM, type TipoForm } from "./pacote";

/** An answer as "/formularios/estado" lists it (and as a page-sealed link gives it). */
export interface RespostaForm {
  id: string;
  pid: string;
  docId: string;
  tipo: string;
  /** The answer document; absent when there is nothing to apply. */
  resposta?: Obj;
  respondido: string;
  ip: string;
  ua: string;
  hash: string;
  conferido: boolean;
}

export type Aplicacao =
  | { tipo: "aplicada"; pac: Paciente; aviso: string }
  | { tipo: "repetida" }
  | { tipo: "semPaciente"; aviso: string };

const FICHAS = 5;
const DADOS = ["nasc", "cpf", "tel", "email", "endereco"] as const;
const obj = (x: unknown): Obj => (ehObjeto(x) ? x : {});

/** The signature kept with the chart; "img" only when it is a PNG data text. */
function assinatura(r: RespostaForm, agora: number): Obj {
  const a = obj(r.resposta);
  const ms = Date.parse(r.respondido);
  const s: Obj = {
    id: r.id,
    em: regAgora(Number.isNaN(ms) ? agora : ms),
    quando: txt(a.quando),
    nome: txt(a.nome).trim(),
    decl: txt(a.decl),
    ip: r.ip,
    ua: r.ua,
    hash: r.hash,
    ok: r.conferido,
  };
  if (/^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(txt(a.img))) s.img = txt(a.img);
  return s;
}

const juntar = (antes: unknown, novo: string, sep: string): string => [txt(antes).trim(), novo].filter(Boolean).join(sep);

function aplicarAnamnese(p: Paciente, r: RespostaForm, s: Obj): Paciente {
  const a = obj(r.resposta);
  const q: Obj = { ...(ehObjeto(p.anamnese) ? p.anamnese : {}) };
  const respostas = obj(a.respostas);
  const resp = (k: string) => obj(respostas[k]);
  const novo: Paciente = { ...p };
  const dados = obj(a.dados);
  for (const k of DADOS) {
    const v = txt(dados[k]).trim();
    if (!v || txt(p[k]).trim() || (k === "nasc" && !/^\d{4}-\d\d-\d\d$/.test(v))) continue;
    novo[k] = v;
  }
  const queixa = txt(a.queixa).trim();
  if (queixa) q.queixa = juntar(q.queixa, queixa, "\n");
  const outras: string[] = [];
  for (const [k, rotulo] of FLAGS_SAUDE) {
    if (txt(resp(k).r) !== "sim") continue;
    q[k] = true;
    const det = txt(resp(k).det).trim();
    if (det) outras.push(`${rotulo}: ${det}`);
  }
  const alergia = resp("alergias");
  const alergiaDet = txt(alergia.det).trim();
  if (txt(alergia.r) === "sim" && alergiaDet) q.alergias = juntar(q.alergias, alergiaDet, "; ");
  else if (txt(alergia.r) === "nao" && !txt(q.alergias).trim()) q.alergias = "Nega alergias";
  const meds = resp("meds");
  if (txt(meds.r) === "sim" && txt(meds.det).trim()) q.meds = juntar(q.meds, txt(meds.det).trim(), "; ");
  if (txt(a.outras).trim()) outras.push(txt(a.outras).trim());
  if (outras.length) q.outras = juntar(q.outras, outras.join("\n"), "\n");
  novo.anamnese = q;
  if (txt(a.comoConheceu).trim() && !txt(p.comoChegou).trim()) novo.comoChegou = txt(a.comoConheceu).trim();
  if (typeof a.mkt === "boolean") novo.mkt = { ok: a.mkt, em: s.em };
  novo.anamAssin = { id: r.id, em: s.em, nome: s.nome, ok: r.conferido };
  const fichas = Array.isArray(p.fichas) ? (p.fichas as Obj[]) : [];
  novo.fichas = [...fichas, { ...s, perguntas: Array.isArray(a.perguntas) ? a.perguntas : [], respostas }].slice(-FICHAS);
  return novo;
}

/** Plan items of the budget go from "proposto" to "aprovado". */
function aprovarItens(p: Paciente, d: Documento, em: string): Paciente {
  const ids = new Set((Array.isArray(d.itens) ? (d.itens as { id?: string }[]) : []).map((i) => i.id).filter(Boolean));
  const itens = p.plano?.itens;
  if (!itens || !ids.size) return p;
  const novos = itens.map((i): PlanoItem => (i.id && ids.has(i.id) && i.status === "proposto" ? { ...i, status: "aprovado", aprovEm: em } : i));
  return { ...p, plano: { ...p.plano, itens: novos } };
}

function aplicarDocumento(p: Paciente, r: RespostaForm, s: Obj, agora: number): Paciente {
  const docs = p.docs ?? [];
  const d = docs.find((x) => x.id === r.docId);
  if (!d) {
    // the document went meanwhile: the signature stays in the chart's trail only
    const e: RegEntrada = {
      t: regAgora(agora),
      c: `Assinatura do paciente por link (${NOME_FORM[r.tipo as TipoForm] ?? r.tipo})`,
      para: `${txt(s.nome)}, documento excluído`,
      fid: r.id,
    };
    return { ...p, registro: [...(p.registro ?? []), e] };
  }
  const envio = obj(d.assinEnvio);
  const fp = txt(envio.id) === r.id ? txt(envio.fp) : "";
  const novoDoc: Documento = { ...d, assinPac: { ...s, fp } };
  let novo: Paciente = { ...p, docs: docs.map((x) => (x === d ? novoDoc : x)) };
  if (d.tipo === "orcamento" && r.conferido && fp && fp === impressaoDoc(d)) novo = aprovarItens(novo, d, String(s.em).slice(0, 10));
  return novo;
}

/** Whether this answer is in the chart already. */
function jaAplicada(p: Paciente, r: RespostaForm): boolean {
  if (r.tipo === "anamnese")
    return txt(obj(p.anamAssin).id) === r.id || (Array.isArray(p.fichas) && (p.fichas as Obj[]).some((f) => txt(f.id) === r.id));
  const d = (p.docs ?? []).find((x) => x.id === r.docId);
  if (d) return txt(obj(d.assinPac).id) === r.id;
  return (p.registro ?? []).some((e) => txt(e.fid) === r.id);
}

/** The chart after the answer; a patient not in the data keeps the answer for the home screen. */
export function aplicarResposta(p: Paciente | undefined, r: RespostaForm, agora: number): Aplicacao {
  const oque = NOME_FORM[r.tipo as TipoForm] ?? "o formulário";
  if (!p) return { tipo: "semPaciente", aviso: `Chegou por link a resposta de um paciente que não está mais nos dados (${oque}).` };
  if (jaAplicada(p, r)) return { tipo: "repetida" };
  const s = assinatura(r, agora);
  const pac = r.tipo === "anamnese" ? aplicarAnamnese(p, r, s) : aplicarDocumento(p, r, s, agora);
  const verbo = r.tipo === "anamnese" ? "respondeu" : "assinou";
  return { tipo: "aplicada", pac, aviso: `${p.nome} ${verbo} ${oque} pelo link.` };
}
