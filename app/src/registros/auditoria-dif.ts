// Field-by-field differences between two versions of a patient record.

import { NUNCA_AUDITADOS, rotulo } from "./auditoria-rotulos";
import { idRef } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { dataBr } from "./relogio";
import { txt } from "./valores";

export interface Diferenca {
  /** Where: the path and the field's label joined by " › ". */
  c: string;
  acao?: "incluido" | "excluido";
  de?: unknown;
  para?: unknown;
  /** A plain change that a quick second edit may fold into this entry. */
  juntavel: boolean;
}

const SEP = " › ";
const caminho = (p: string[], ultimo?: string): string => (ultimo === undefined ? p : [...p, ultimo]).join(SEP);

/** The value as the trail shows it. */
export function comoTexto(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "boolean") return v ? "sim" : "não";
  if (typeof v === "string") return v;
  if (typeof v === "number") return String(v);
  return JSON.stringify(v);
}

const entre = (...partes: string[]): string => {
  const ok = partes.filter(Boolean);
  return ok.length ? ` (${ok.join(", ")})` : "";
};

/** How an item of a list of records is named in the trail, by the list it is in. */
const NOME_ITEM: Record<string, (o: Obj) => string> = {
  sessoes: (o) => `Sessão de ${dataBr(txt(o.data))}${entre(txt(o.proc))}`,
  itens: (o) => `Plano: ${txt(o.proc)}${txt(o.dente) ? ` do ${txt(o.dente)}` : ""}`,
  docs: (o) => `Documento: ${txt(o.titulo)}`,
  evol: (o) => `Evolução de ${dataBr(txt(o.data))}`,
  lab: (o) => `Laboratório: ${txt(o.trab)}${entre(txt(o.dentes))}`,
  mats: (o) => `Material: ${txt(o.nome)}`,
  midias: (o) => `${o.video === true ? "Vídeo clínico" : "Foto clínica"}${entre(txt(o.etq), dataBr(txt(o.data)))}`,
  rx: (o) => `Radiografia${entre(txt(o.dente), dataBr(txt(o.data || o.quando)))}`,
  interc: (o) => `Intercorrência: ${txt(o.tipo)}${entre(dataBr(txt(o.data)))}`,
};

/** Signatures are compared as the sentences that describe them. */
const FRASE: Record<string, (v: unknown) => string> = {
  assinDes: (v) => (v === true ? "Assina com a assinatura desenhada" : "Não usa a assinatura desenhada"),
  anamAssin: (v) =>
    ehObjeto(v) && txt(v.em)
      ? `Assinada pelo paciente em ${dataBr(txt(v.em).slice(0, 10))}${entre(txt(v.nome))}`
      : "Sem assinatura do paciente",
  assinPac: (v) => (ehObjeto(v) && txt(v.id) ? "Assinado pelo paciente" : "Sem assinatura do paciente"),
  assinPapel: (v) =>
    ehObjeto(v) && txt(v.anexo)
      ? `Página assinada anexada em ${dataBr(txt(v.em).slice(0, 10))}${entre(txt(v.quem))}`
      : "Sem página assinada anexada",
};

const vazioOuObjeto = (v: unknown): boolean => v === undefined || v === null || ehObjeto(v);
const listaComIds = (v: unknown): boolean =>
  v === undefined || v === null || (Array.isArray(v) && v.every((e) => ehObjeto(e) && txt(e.id) !== ""));

function porId(v: unknown): Map<string, Obj> {
  return new Map((Array.isArray(v) ? (v as Obj[]) : []).map((o) => [txt(o.id), o]));
}

class Comparador {
  readonly saida: Diferenca[] = [];

  objetos(p: string[], a: unknown, b: unknown, interc: boolean): void {
    const oa = ehObjeto(a) ? a : {};
    const ob = ehObjeto(b) ? b : {};
    for (const k of new Set([...Object.keys(ob), ...Object.keys(oa)])) this.campo(p, k, oa[k], ob[k], interc);
  }

  campo(p: string[], k: string, a: unknown, b: unknown, interc: boolean): void {
    if (NUNCA_AUDITADOS.has(k)) return;
    if (k === "indicadoPor") return this.indicacao(p, a, b);
    if (k === "perio") return this.perio(p, a, b);
    const frase = FRASE[k];
    if (frase) return this.texto(p, k, frase(a), frase(b), interc);
    if (k === "teeth" && vazioOuObjeto(a) && vazioOuObjeto(b)) {
      const ta = ehObjeto(a) ? a : {};
      const tb = ehObjeto(b) ? b : {};
      for (const n of new Set([...Object.keys(tb), ...Object.keys(ta)])) this.objetos([...p, `Dente ${n}`], ta[n], tb[n], interc);
      return;
    }
    if (k !== "conf" && (ehObjeto(a) || ehObjeto(b)) && vazioOuObjeto(a) && vazioOuObjeto(b)) {
      return this.objetos(k === "anamnese" ? [...p, "Anamnese"] : p, a, b, interc);
    }
    if ((Array.isArray(a) || Array.isArray(b)) && listaComIds(a) && listaComIds(b)) return this.lista(p, k, a, b, interc);
    this.texto(p, k, comoTexto(a), comoTexto(b), interc);
  }

  texto(p: string[], k: string, de: string, para: string, interc: boolean): void {
    if (de !== para) this.saida.push({ c: caminho(p, rotulo(k)), de, para, juntavel: !interc });
  }

  lista(p: string[], k: string, a: unknown, b: unknown, interc: boolean): void {
    const nome = NOME_ITEM[k] ?? (() => rotulo(k));
    const dentroInterc = interc || k === "interc";
    const ma = porId(a);
    const mb = porId(b);
    for (const [id, velho] of ma) {
      if (!mb.has(id)) this.saida.push({ c: caminho(p, nome(velho)), acao: "excluido", de: velho, juntavel: false });
    }
    for (const [id, novo] of mb) {
      const velho = ma.get(id);
      if (!velho) this.saida.push({ c: caminho(p, nome(novo)), acao: "incluido", para: novo, juntavel: false });
      else this.objetos([...p, nome(novo)], velho, novo, dentroInterc);
    }
  }

  indicacao(p: string[], a: unknown, b: unknown): void {
    const ra = idRef(a);
    const rb = idRef(b);
    if (ra === rb) return;
    const para = !rb ? "desfeita" : ra ? "trocada por outro prontuário" : "ligada a outro prontuário";
    this.saida.push({ c: caminho(p, "Indicação de paciente"), de: ra ? "ligada a outro prontuário" : "", para, juntavel: true });
  }

  /** Periodontal charts: one entry per chart added, removed or re-measured. */
  perio(p: string[], a: unknown, b: unknown): void {
    const nome = (o: Obj): string => `Periograma de ${dataBr(txt(o.data))}`;
    const ma = porId(a);
    const mb = porId(b);
    for (const [id, velho] of ma) {
      if (!mb.has(id)) this.saida.push({ c: caminho(p, nome(velho)), acao: "excluido", juntavel: false });
    }
    for (const [id, novo] of mb) {
      const velho = ma.get(id);
      if (!velho) {
        this.saida.push({ c: caminho(p, nome(novo)), acao: "incluido", juntavel: false });
        continue;
      }
      const da = ehObjeto(velho.d) ? velho.d : {};
      const db = ehObjeto(novo.d) ? novo.d : {};
      const mudou = [...new Set([...Object.keys(db), ...Object.keys(da)])]
        .filter((d) => comoTexto(da[d]) !== comoTexto(db[d]))
        .sort();
      if (mudou.length) {
        this.saida.push({ c: caminho(p, nome(novo)), de: "", para: `medidas alteradas: ${mudou.join(", ")}`, juntavel: true });
      }
      this.texto([...p, nome(novo)], "obs", comoTexto(velho.obs), comoTexto(novo.obs), false);
    }
  }
}

export function regDif(antes: Obj, depois: Obj): Diferenca[] {
  const c = new Comparador();
  c.objetos([], antes, depois, false);
  return c.saida;
}
