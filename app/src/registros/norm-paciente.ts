// Normalising a patient record.

import {
  aplicar, dataOuFora, escolhaSeHa, listaObj, logico, numero, objeto, ref, refs, texto, textoPadrao,
  type CtxNorm, type Esquema,
} from "./campos";
import { ehObjeto, type Obj } from "./json";
import { normDoc, normEvol, normImagem, normLab } from "./norm-clinico";
import { normDentes } from "./norm-dente";
import { normPerio } from "./norm-perio";
import { normPlano } from "./norm-plano";
import { txt } from "./valores";

const TEXTOS = [
  "tel", "cpf", "email", "convenio", "carteirinha", "prontuario", "cep", "bairro", "endereco", "cidadeP",
  "emgNome", "emgTel", "respNome", "respCpf", "respParent", "respTel", "obs",
  "origem", "comoChegou", "indicacao", "encaminhado", "encTel", "waSemAutoEm", "waSemAutoPor",
];

const FLAGS_SAUDE = ["hipertensao", "diabetes", "cardiopatia", "anticoag", "gestante", "bisfosfonato", "imuno", "fumante"];

const anamnese: Esquema = {
  queixa: texto,
  alergias: texto,
  meds: texto,
  outras: texto,
  ...Object.fromEntries(FLAGS_SAUDE.map((k) => [k, logico])),
};

/** Old records kept the health questionnaire as one text: the chief complaint. */
function normAnamnese(v: unknown, ctx: CtxNorm): Obj | undefined {
  if (typeof v === "string") return { queixa: v };
  return ehObjeto(v) ? aplicar(v, anamnese, ctx) : undefined;
}

const LINK_ID = /^[A-Za-z0-9_-]{16,32}$/;
const CHAVE_32 = /^[A-Za-z0-9+/]{43}=$/;

/** Open form links need their id and 32-byte key; an empty list goes. */
function normLinks(v: unknown): Obj[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const ok = v.filter((l): l is Obj => ehObjeto(l) && LINK_ID.test(txt(l.id)) && CHAVE_32.test(txt(l.chave)));
  return !ok.length ? undefined : ok.length === v.length ? v : ok;
}

const imagens = (k: string) => listaObj(normImagem(k));

const paciente: Esquema = {
  created: numero,
  nome: textoPadrao("Sem nome"),
  nasc: dataOuFora,
  sexo: escolhaSeHa(["", "Feminino", "Masculino"], ""),
  ...Object.fromEntries(TEXTOS.map((k) => [k, texto])),
  indicadoPor: ref,
  encQR: objeto(),
  encAnt: listaObj(undefined, 20),
  waPref: objeto(),
  waSemAuto: logico,
  avalPed: objeto(),
  anivMsg: objeto(),
  encMan: objeto(),
  indNao: objeto(),
  teeth: normDentes,
  anamnese: normAnamnese,
  // A signature without its time proves nothing.
  anamAssin: (v) => (ehObjeto(v) && txt(v.em) ? v : undefined),
  fichas: listaObj(),
  fpLinks: normLinks,
  plano: normPlano,
  docs: listaObj(normDoc),
  rx: imagens("rx"),
  exames: imagens("exames"),
  tomoTpl: imagens("tomoTpl"),
  tomos: imagens("tomos"),
  midias: imagens("midias"),
  rxFora: refs,
  evol: listaObj(normEvol),
  perio: listaObj(normPerio),
  lab: listaObj(normLab),
  registro: listaObj(),
  posts: listaObj(),
  imgDecl: objeto(),
  assinDes: logico,
  assinPapel: objeto(),
};

export function normPac(o: Obj, ctx: CtxNorm): Obj {
  return aplicar(o, paciente, ctx);
}
