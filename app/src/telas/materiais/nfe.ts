// Reading a supplier's NF-e XML file. Elements are found by their local name, so that the
// NF-e namespace and an "nfeProc" wrapper make no difference; the file is data only: its texts
// are read through textContent and nothing of it ever becomes markup.

import { arredCusto, arredQ } from "./estoque";

export interface LoteNfe {
  lote: string;
  q: number;
  val: string;
}

export interface ProdutoNfe {
  cod: string;
  ean: string;
  nome: string;
  un: string;
  q: number;
  vUn: number;
  vProd: number;
  lotes: LoteNfe[];
}

export interface DupNfe {
  n: string;
  venc: string;
  valor: number;
}

export interface NotaNfe {
  chave: string;
  num: string;
  emissao: string;
  forn: { nome: string; doc: string; tel: string };
  total: number;
  produtos: ProdutoNfe[];
  dups: DupNfe[];
}

export const NAO_E_XML = "Este arquivo não é um XML válido.";
export const SEM_NFE = "Não achei uma nota fiscal eletrônica (NF-e) dentro deste XML.";
export const SEM_ITENS = "A nota não tem itens.";

/** The page's parser: null when the text is not well-formed XML. */
export function analisarXml(texto: string): Document | null {
  const doc = new DOMParser().parseFromString(texto, "application/xml");
  return !doc.documentElement || doc.getElementsByTagName("parsererror").length ? null : doc;
}

const todos = (raiz: Element | Document, nome: string): Element[] => Array.from(raiz.getElementsByTagNameNS("*", nome));
const primeiro = (raiz: Element | Document | undefined, nome: string): Element | undefined => (raiz ? todos(raiz, nome)[0] : undefined);
const texto = (raiz: Element | Document | undefined, nome: string): string => (primeiro(raiz, nome)?.textContent ?? "").trim();
const numero = (t: string): number => {
  const n = Number(t.replace(",", "."));
  return t && Number.isFinite(n) ? n : 0;
};
const data = (t: string): string => (/^\d{4}-\d\d-\d\d/.test(t) ? t.slice(0, 10) : "");
export const digitos = (t: string): string => t.replace(/\D/g, "");

function produto(det: Element): ProdutoNfe | undefined {
  const prod = primeiro(det, "prod") ?? det;
  const nome = texto(prod, "xProd");
  const q = numero(texto(prod, "qCom"));
  if (!nome || !(q > 0)) return undefined;
  const ean = texto(prod, "cEAN");
  return {
    cod: texto(prod, "cProd"),
    ean: /^\d{8,14}$/.test(ean) ? ean : "",
    nome,
    un: texto(prod, "uCom"),
    q,
    vUn: numero(texto(prod, "vUnCom")),
    vProd: numero(texto(prod, "vProd")),
    lotes: todos(prod, "rastro").map((r) => ({ lote: texto(r, "nLote"), q: numero(texto(r, "qLote")), val: data(texto(r, "dVal")) })),
  };
}

/** The invoice in a parsed document (null: the file was not XML), or the reason it holds none. */
export function lerNfe(doc: Document | null): NotaNfe | { erro: string } {
  if (!doc) return { erro: NAO_E_XML };
  const inf = primeiro(doc, "infNFe");
  if (!inf) return { erro: SEM_NFE };
  const produtos = todos(inf, "det").map(produto).filter((p): p is ProdutoNfe => !!p);
  if (!produtos.length) return { erro: SEM_ITENS };
  const emit = primeiro(inf, "emit");
  return {
    chave: (inf.getAttribute("Id") ?? "").replace(/^NFe/, ""),
    num: texto(primeiro(inf, "ide"), "nNF"),
    emissao: data(texto(inf, "dhEmi") || texto(inf, "dEmi")),
    forn: { nome: texto(emit, "xFant") || texto(emit, "xNome"), doc: digitos(texto(emit, "CNPJ") || texto(emit, "CPF")), tel: texto(emit, "fone") },
    total: numero(texto(primeiro(inf, "total"), "vNF")),
    produtos,
    dups: todos(inf, "dup").map((d) => ({ n: texto(d, "nDup"), venc: data(texto(d, "dVenc")), valor: numero(texto(d, "vDup")) })),
  };
}

export const chaveNf = (cnpj: string, cod: string): string => `${digitos(cnpj)}|${cod}`;

const simples = (t: string): string => t.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(/\s+/g, " ").trim();

interface ItemCasavel {
  id: string;
  nome: string;
  ean?: string;
  nf?: Record<string, number>;
  arq?: boolean;
}

/** The item of an invoice product: by the supplier's code, else by EAN, else by name; with its factor. */
export function casarProduto<I extends ItemCasavel>(p: ProdutoNfe, itens: readonly I[], cnpj: string): { item?: I; fator: number } {
  const chave = chaveNf(cnpj, p.cod);
  const fatorDe = (i: I) => Math.max(0, i.nf?.[chave] ?? 0) || 1;
  const item =
    (p.cod && digitos(cnpj) ? itens.find((i) => (i.nf?.[chave] ?? 0) > 0) : undefined) ??
    (p.ean ? itens.find((i) => i.ean === p.ean) : undefined) ??
    itens.find((i) => !i.arq && simples(i.nome) === simples(p.nome));
  return { item, fator: item ? fatorDe(item) : 1 };
}

/** The stock lines of a product: one per batch, in stock units at the unit cost per stock unit. */
export function linhasDoProduto(p: ProdutoNfe, fator: number): { q: number; lote: string; val: string; custo: number }[] {
  const f = fator > 0 ? fator : 1;
  const custo = arredCusto(p.vUn / f);
  const lotes = p.lotes.filter((l) => l.q > 0);
  if (!lotes.length) return [{ q: arredQ(p.q * f), lote: "", val: "", custo }];
  return lotes.map((l) => ({ q: arredQ(l.q * f), lote: l.lote, val: l.val, custo }));
}

/** A name the invoice writes all in capitals, with its capitals fixed. */
export function nomeDaNota(nome: string): string {
  if (/[a-zà-ÿ]/.test(nome)) return nome.trim();
  const menores = new Set(["de", "da", "do", "das", "dos", "e", "com", "em", "para", "p/", "c/"]);
  return nome
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .map((p, i) => (i > 0 && menores.has(p) ? p : /\d/.test(p) ? p : p.charAt(0).toUpperCase() + p.slice(1)))
    .join(" ");
}

/** Stock unit from the invoice's unit ("CX" is "caixa" ...). */
export function unidadeDaNota(uCom: string): string {
  const u = simples(uCom).replace(/[^a-z]/g, "");
  const MAPA: Record<string, string> = {
    un: "un", und: "un", unid: "un", unidade: "un", pc: "un", peca: "un", cx: "caixa", caixa: "caixa", fr: "frasco", frasco: "frasco",
    pct: "pacote", pc1: "pacote", pacote: "pacote", ml: "mL", g: "g", gr: "g", bl: "blister", blister: "blister", ser: "seringa",
    srg: "seringa", seringa: "seringa", rl: "rolo", rolo: "rolo", par: "par", pr: "par", tb: "tubete", tub: "tubete", tubete: "tubete",
  };
  return MAPA[u] ?? "un";
}

/** The category a product name suggests. */
export function categoriaDoNome(nome: string): string {
  const n = simples(nome);
  const REGRAS: [RegExp, string][] = [
    [/anest|lidoca|articai|mepiva|prilo|agulha gengival|tubete/, "Anestesia"],
    [/lençol|lencol|dique|grampo|arco de young|isolamento|barreira gengival/, "Isolamento"],
    [/hipoclor|edta|clorexid|soro|irrig|agulha de irriga|navitip/, "Irrigação"],
    [/lima|reciproc|rotator|broca|k-file|hedstr|protaper|wave|gates|largo|instrumento/, "Limas e instrumentos"],
    [/guta|cone|cimento endo|cimento obtur|ah plus|sealer|solvente|eucalipt|xilol|obtura/, "Obturação"],
    [/hidroxido|calen|ultracal|medica|otosporin|formocresol|tricresol/, "Medicação intracanal"],
    [/coltosol|provis|ionomero|cavit|ionoseal/, "Restauração provisória"],
    [/luva|mascara|gorro|avental|sugador|algod|rolete|gaze|babador|descart|campo/, "Descartáveis e EPI"],
    [/esteril|envelope|autoclav|indicador|papel grau|embalagem/, "Esterilização"],
    [/radiog|filme|rx|sensor|posicionador|revelador|fixador/, "Radiografia"],
  ];
  return REGRAS.find(([r]) => r.test(n))?.[1] ?? "Outros";
}
