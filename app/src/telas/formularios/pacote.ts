// What the patient's form page shows: the package of a health questionnaire, a budget or a consent
// term, and the fingerprint that ties a signature to the document exactly as it was sent.

import { ehObjeto, type Obj } from "../../registros/json";
import { idade } from "../../registros/relogio";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { funcaoProfissional, nomeComTratamento, perfilDe, registroCro, type Config } from "../clinica";
import { moeda } from "../formato";
import { descontoDe, modeloOrcamento, totaisOrcamento, type ItemOrcamento } from "../documentos/orcamento";
import { FLAGS_SAUDE } from "../paciente/saude";
import type { Profissional } from "../../registros/tipos-config";

export type TipoForm = "anamnese" | "orcamento" | "termo";

/** How the user's messages name each kind. */
export const NOME_FORM: Readonly<Record<TipoForm, string>> = {
  anamnese: "a ficha de saúde",
  orcamento: "o orçamento",
  termo: "o termo de consentimento",
};

/** The blank a consent term leaves for the clinic to fill. */
export const LACUNA = "______";

/** 32-bit hash (5381, ×33 xor each UTF-16 unit) in base 36, "." and the text's length. */
export function hashFp(texto: string): string {
  let h = 5381;
  for (let i = 0; i < texto.length; i++) h = (Math.imul(h, 33) ^ texto.charCodeAt(i)) >>> 0;
  return `${h.toString(36)}.${texto.length}`;
}

const itensDe = (d: Documento): ItemOrcamento[] => (Array.isArray(d.itens) ? (d.itens as ItemOrcamento[]) : []);

/** The document's fingerprint: title, body, its items as [tooth, procedure, value] and its radiographs. */
export function impressaoDoc(d: Documento): string {
  const partes: unknown[] = [d.titulo ?? "", d.corpo ?? "", itensDe(d).map((i) => [i.dente ?? "", i.proc ?? "", i.valor ?? 0])];
  if (Array.isArray(d.rx) && d.rx.length) partes.push(d.rx);
  return hashFp(JSON.stringify(partes));
}

const DECLARACAO: Readonly<Record<"anamnese" | "orcamento", string>> = {
  anamnese:
    "Declaro que as informações acima são verdadeiras e que avisarei o consultório de qualquer mudança no meu estado de saúde.",
  orcamento: "Li o orçamento acima e aprovo os procedimentos e valores nele descritos.",
};

const PRIVACIDADE = {
  t: "Seus dados ficam com o consultório e servem só para o seu atendimento.",
  itens: [
    "O link é pessoal: só quem tem o link abre este formulário.",
    "As respostas vão cifradas; nem o serviço que leva o link consegue lê-las.",
    "Você pode pedir ao consultório, a qualquer hora, para ver, corrigir ou apagar seus dados.",
  ],
};

const PERGUNTAS: readonly { k: string; t: string; det: string }[] = [
  { k: "alergias", t: "Tem alergia a algum remédio, alimento ou material?", det: "Quais?" },
  { k: "meds", t: "Toma algum remédio todos os dias?", det: "Quais?" },
  ...FLAGS_SAUDE.map(([k, rotulo]) => ({ k, t: `${rotulo}?`, det: "Conte mais, se quiser" })),
];

const ORIGENS = ["Indicação de amigo ou parente", "Instagram", "Google", "Convênio", "Passei na frente", "Outro"];

export interface CtxPacote {
  config: Config;
  prof?: Profissional;
  /** Local date YYYY-MM-DD. */
  hoje: string;
}

function clinicaDe(ctx: CtxPacote): Obj {
  const p = ctx.prof;
  const sub = [nomeComTratamento(p) || funcaoProfissional(p), registroCro(p)].filter(Boolean).join(", ");
  const c: Obj = { nome: txt(perfilDe(ctx.config).clinica) || nomeComTratamento(p), sub };
  const logo = txt(p?.logo);
  if (logo && logo.length < 900_000) c.logo = logo;
  return c;
}

function pacienteDe(p: Paciente, hoje: string): Obj {
  const r: Obj = { nome: p.nome };
  const anos = idade(p.nasc, hoje);
  if (anos !== undefined && anos < 18 && txt(p.respNome)) r.resp = txt(p.respNome);
  return r;
}

/** The package of the health questionnaire; the pregnancy question is not asked of a male patient. */
export function pacoteAnamnese(p: Paciente, ctx: CtxPacote): Obj {
  const dados: Obj = {};
  for (const k of ["nasc", "cpf", "tel", "email", "endereco"]) if (txt(p[k]).trim()) dados[k] = txt(p[k]).trim();
  const r: Obj = {
    v: 1,
    tipo: "anamnese",
    clinica: clinicaDe(ctx),
    paciente: pacienteDe(p, ctx.hoje),
    declaracao: DECLARACAO.anamnese,
    privacidade: PRIVACIDADE,
    dados,
    perguntas: PERGUNTAS.filter((q) => !(q.k === "gestante" && p.sexo === "Masculino")),
  };
  if (!txt(p.comoChegou).trim() && !txt(p.origem).trim())
    r.comoConheceu = { t: "Como você conheceu o consultório?", ops: ORIGENS };
  if (!ehObjeto(p.mkt)) r.mkt = { t: "Aceito receber do consultório lembretes e novidades pelo WhatsApp." };
  return r;
}

/** The package of a budget or consent term; undefined for a term with a blank still to fill. */
export function pacoteDocumento(p: Paciente, d: Documento, ctx: CtxPacote): Obj | undefined {
  if (d.tipo === "termo" && (d.corpo ?? "").includes(LACUNA)) return undefined;
  const r: Obj = {
    v: 1,
    tipo: "documento",
    clinica: clinicaDe(ctx),
    paciente: pacienteDe(p, ctx.hoje),
    declaracao: d.tipo === "orcamento" ? DECLARACAO.orcamento : (d.corpo ?? ""),
    privacidade: PRIVACIDADE,
    documento: { titulo: d.titulo ?? "", corpo: d.corpo ?? "", data: d.data },
  };
  if (d.tipo === "orcamento") {
    const modelo = modeloOrcamento(ctx.config.orcModelo);
    const t = totaisOrcamento(itensDe(d), modelo, descontoDe(d.desconto));
    r.itens = itensDe(d).map((i) => ({ dente: i.dente ?? "", proc: i.proc ?? "", valor: i.valor ?? 0 }));
    r.total = t.total;
    const extras: [string, string][] = [];
    if (t.desconto) extras.push(["Desconto", `-${moeda(t.desconto)}`]);
    if (t.vista !== undefined) extras.push(["À vista", moeda(t.vista)]);
    if (t.parcelas?.length) extras.push([`Em até ${t.parcelas.length}x`, moeda(t.parcelas[0]!)]);
    r.extras = extras;
  }
  return r;
}
