// Reading the files another clinic system exported: ZIP archives, XLSX workbooks, HTML reports
// and delimited text in whatever encoding the old system wrote. Everything here takes bytes and
// answers tables of text cells; the page gives the ZIP library and the two document parsers.

/** A table found in a file: its name (file, and sheet or table number) and its rows of cells. */
export interface Tabela {
  nome: string;
  linhas: string[][];
}

interface EntradaZip {
  name: string;
  originalSize: number;
}

export interface MeiosLeitura {
  /** fflate's `unzipSync`, which asks `filter` before inflating each entry. */
  unzipSync(dados: Uint8Array, opcoes?: { filter?: (f: EntradaZip) => boolean }): Record<string, Uint8Array>;
  /** An XML document, or null when the text is not XML. */
  xml(texto: string): Document | null;
  /** An inert HTML document, never attached to the page. */
  html(texto: string): Document;
}

export type Leitura = { ok: true; tabelas: Tabela[]; avisos: string[] } | { ok: false; erro: string };

export const XLS_ANTIGO = "planilha do Excel antigo (.xls). Abra no Excel e salve como .xlsx (ou peça em CSV).";
export const ZIP_NIVEIS = 3;
export const ZIP_ENTRADAS = 2000;
export const ZIP_BYTES = 300 * 1024 * 1024;
export const grandeDemais = (nome: string): string =>
  `${nome}: arquivo grande demais para trazer (mais de ${ZIP_NIVEIS} níveis de arquivos compactados, ${ZIP_ENTRADAS.toLocaleString("pt-BR")} arquivos ou 300 MB descompactados). Nada foi trazido.`;

class Excesso extends Error {}
class Recusa extends Error {}

/** What one read of a dropped file has spent; nested archives share it. */
interface Gasto {
  entradas: number;
  bytes: number;
}

const comeca = (b: Uint8Array, ...bytes: number[]): boolean => bytes.every((x, i) => b[i] === x);
const extensao = (nome: string): string => /\.([a-z0-9]+)$/i.exec(nome)?.[1]?.toLowerCase() ?? "";
const baseDoNome = (nome: string): string => nome.split("/").pop() ?? nome;

/** UTF-8 (its mark skipped), UTF-16LE behind its mark, else Windows-1252 when not valid UTF-8. */
export function decodificar(b: Uint8Array): string {
  if (comeca(b, 0xff, 0xfe)) return new TextDecoder("utf-16le").decode(b.subarray(2));
  const corpo = comeca(b, 0xef, 0xbb, 0xbf) ? b.subarray(3) : b;
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(corpo);
  } catch {
    return new TextDecoder("windows-1252").decode(corpo);
  }
}

const DELIMITADORES = [";", "\t", ",", "|"] as const;

/** One row that holds a quote, from `i`: quoted fields keep delimiters, doubled quotes and line breaks. */
function linhaComAspas(texto: string, i: number, d: string): [string[], number] {
  const linha: string[] = [];
  let campo = "";
  let aspas = false;
  for (; i < texto.length; i++) {
    const c = texto[i]!;
    if (aspas) {
      if (c !== '"') campo += c;
      else if (texto[i + 1] === '"') {
        campo += '"';
        i++;
      } else aspas = false;
    } else if (c === '"' && campo === "") aspas = true;
    else if (c === d) {
      linha.push(campo);
      campo = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && texto[i + 1] === "\n") i++;
      break;
    } else campo += c;
  }
  linha.push(campo);
  return [linha, i + 1];
}

/** Splits text into rows of fields; a row without quotes is split at once, one with quotes is walked. */
function partir(texto: string, d: string): string[][] {
  // old Mac files end their rows with CR alone
  const t = texto.includes("\n") ? texto : texto.replace(/\r/g, "\n");
  const linhas: string[][] = [];
  let i = 0;
  while (i < t.length) {
    let fim = t.indexOf("\n", i);
    if (fim < 0) fim = t.length;
    const linha = t.charCodeAt(fim - 1) === 13 ? t.slice(i, fim - 1) : t.slice(i, fim);
    if (linha.includes('"')) {
      const [campos, prox] = linhaComAspas(t, i, d);
      linhas.push(campos);
      i = prox;
    } else {
      linhas.push(linha.split(d));
      i = fim + 1;
    }
  }
  return linhas;
}

const vazia = (l: readonly string[]): boolean => l.every((c) => !c.trim());

/**
 * The delimiter that splits the most of the first 12 non-empty rows in two or more pieces
 * (ties in the order ";", tab, ",", "|"): a title with a comma above a ";" table must not win.
 */
export function delimitador(texto: string): string {
  let melhor: string = ";";
  let max = -1;
  for (const d of DELIMITADORES) {
    const n = partir(texto.slice(0, 64 * 1024), d)
      .filter((l) => !vazia(l))
      .slice(0, 12)
      .filter((l) => l.length >= 2).length;
    if (n > max) [melhor, max] = [d, n];
  }
  return melhor;
}

export function lerCsv(texto: string): string[][] {
  // each row's cells trimmed in their own array: a large export is not copied row by row again
  const linhas = partir(texto, delimitador(texto)).filter((l) => !vazia(l));
  for (const l of linhas) for (let j = 0; j < l.length; j++) l[j] = l[j]!.trim();
  return linhas;
}

// --- XLSX ---

const doNome = (raiz: Document | Element, local: string): Element[] => Array.from(raiz.getElementsByTagNameNS("*", local));
const texto = (el: Element | undefined): string => el?.textContent ?? "";

/** Column index of a cell reference's letters ("AA7" → 26); -1 for more than 4 letters or columns past XFD. */
export function colunaDe(ref: string): number {
  const letras = /^([A-Z]+)/.exec(ref.toUpperCase())?.[1] ?? "";
  if (!letras || letras.length > 4) return -1;
  let n = 0;
  for (const l of letras) n = n * 26 + (l.charCodeAt(0) - 64);
  return n - 1 < 16384 ? n - 1 : -1;
}

function textoDoSi(si: Element): string {
  // the phonetic runs ("rPh") of an East Asian text are not part of the text
  return doNome(si, "t").filter((t) => (t.parentNode as Element | null)?.localName !== "rPh").map((t) => t.textContent ?? "").join("");
}

function lerPlanilha(doc: Document, comp: readonly string[]): string[][] {
  const linhas: string[][] = [];
  let proxima = 0;
  for (const row of doNome(doc, "row")) {
    const r = Number(row.getAttribute("r"));
    const idx = Number.isInteger(r) && r >= 1 ? r - 1 : proxima;
    proxima = idx + 1;
    const cel: string[] = [];
    let col = 0;
    for (const c of doNome(row, "c")) {
      const ref = c.getAttribute("r");
      const j = ref ? colunaDe(ref) : col;
      col = j + 1;
      if (j < 0) continue;
      const t = c.getAttribute("t");
      const v = texto(doNome(c, "v")[0]);
      const valor =
        t === "s" ? (comp[Number(v)] ?? "")
        : t === "inlineStr" ? doNome(c, "t").map((x) => x.textContent ?? "").join("")
        : t === "b" ? (v === "1" ? "Sim" : "Não")
        : v;
      while (cel.length < j) cel.push("");
      cel[j] = valor.trim();
    }
    if (!vazia(cel)) linhas[idx] = cel;
  }
  return linhas.filter(Boolean);
}

const PADRAO_FOLHA = /^(sheet|planilha|plan|folha)\s*1$/i;

function lerXlsx(nome: string, arq: Record<string, Uint8Array>, meios: MeiosLeitura): Tabela[] {
  const xml = (caminho: string): Document | null => {
    const b = arq[caminho];
    return b ? meios.xml(new TextDecoder().decode(b)) : null;
  };
  const ss = xml("xl/sharedStrings.xml");
  const comp = ss ? doNome(ss, "si").map(textoDoSi) : [];
  const rels = new Map<string, string>();
  const docRels = xml("xl/_rels/workbook.xml.rels");
  for (const r of docRels ? doNome(docRels, "Relationship") : []) {
    const alvo = r.getAttribute("Target") ?? "";
    rels.set(r.getAttribute("Id") ?? "", alvo.startsWith("/") ? alvo.slice(1) : "xl/" + alvo);
  }
  const wb = xml("xl/workbook.xml");
  const folhas = wb ? doNome(wb, "sheet") : [];
  const base = baseDoNome(nome);
  return folhas.flatMap((f, i) => {
    const rid = f.getAttributeNS("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id") ?? f.getAttribute("r:id") ?? "";
    const caminho = rels.get(rid) ?? `xl/worksheets/sheet${i + 1}.xml`;
    const doc = xml(caminho);
    if (!doc) return [];
    const nomeFolha = f.getAttribute("name") ?? "";
    return [{ nome: i === 0 && PADRAO_FOLHA.test(nomeFolha) ? base : `${base} · ${nomeFolha}`, linhas: lerPlanilha(doc, comp) }];
  });
}

// --- HTML ---

const limpo = (s: string): string => s.replace(/\s+/g, " ").trim();

function lerHtml(nome: string, doc: Document): Tabela[] {
  const tabelas = Array.from(doc.getElementsByTagName("table"));
  return tabelas.map((t, i) => {
    const linhas: string[][] = [];
    for (const tr of Array.from(t.getElementsByTagName("tr"))) {
      // rows of a table nested inside this one belong to the inner table
      let dono: Node | null = tr.parentNode;
      while (dono && (dono as Element).nodeName?.toLowerCase() !== "table") dono = dono.parentNode;
      if (dono !== t) continue;
      const cel = Array.from(tr.childNodes)
        .filter((n) => /^(td|th)$/i.test(n.nodeName))
        .map((n) => limpo(n.textContent ?? ""));
      if (!vazia(cel)) linhas.push(cel);
    }
    return { nome: tabelas.length > 1 ? `${baseDoNome(nome)} · tabela ${i + 1}` : baseDoNome(nome), linhas };
  });
}

// --- the file ---

const IGNORADOS = new Set(["pdf", "jpg", "jpeg", "png", "doc", "docx"]);
// HTML reports too: some systems export only those, and a ZIP of them must not come back empty
const DENTRO_DO_ZIP = new Set(["csv", "txt", "xlsx", "xls", "tsv", "zip", "html", "htm"]);

function lerZip(nome: string, b: Uint8Array, meios: MeiosLeitura, nivel: number, gasto: Gasto, avisos: string[]): Tabela[] {
  if (nivel > ZIP_NIVEIS) throw new Excesso(nome);
  let arq: Record<string, Uint8Array>;
  try {
    arq = meios.unzipSync(b, {
      filter: (f) => {
        const quer =
          f.name === "xl/workbook.xml" || f.name === "word/document.xml" || f.name.startsWith("xl/") ||
          (!f.name.endsWith("/") && !f.name.startsWith("__MACOSX/") && !baseDoNome(f.name).startsWith("._") && DENTRO_DO_ZIP.has(extensao(f.name)));
        if (!quer) return false;
        gasto.entradas++;
        gasto.bytes += f.originalSize;
        if (gasto.entradas > ZIP_ENTRADAS || gasto.bytes > ZIP_BYTES) throw new Excesso(nome);
        return true;
      },
    });
  } catch (e) {
    if (e instanceof Excesso) throw e;
    avisos.push(`${baseDoNome(nome)}: arquivo compactado danificado.`);
    return [];
  }
  if (arq["xl/workbook.xml"]) return lerXlsx(nome, arq, meios);
  if (arq["word/document.xml"]) return [];
  return Object.keys(arq)
    .filter((k) => !k.startsWith("xl/"))
    .sort()
    .flatMap((k) => lerBytes(k, arq[k]!, meios, nivel + 1, gasto, avisos, true));
}

function lerBytes(nome: string, b: Uint8Array, meios: MeiosLeitura, nivel: number, gasto: Gasto, avisos: string[], dentro: boolean): Tabela[] {
  if (comeca(b, 0x50, 0x4b)) return lerZip(nome, b, meios, nivel, gasto, avisos);
  const ext = extensao(nome);
  if (IGNORADOS.has(ext) || comeca(b, 0x25, 0x50, 0x44, 0x46) || comeca(b, 0xff, 0xd8, 0xff) || comeca(b, 0x89, 0x50, 0x4e, 0x47)) return [];
  if (comeca(b, 0xd0, 0xcf)) {
    const erro = `${baseDoNome(nome)}: ${XLS_ANTIGO}`;
    if (!dentro) throw new Recusa(erro);
    avisos.push(erro);
    return [];
  }
  const t = decodificar(b);
  if (/^\s*</.test(t) && /<table[\s>]/i.test(t)) return lerHtml(nome, meios.html(t));
  return [{ nome: baseDoNome(nome), linhas: lerCsv(t) }];
}


/** The tables of one file the user gave; a refusal or an archive past the limits imports nothing. */
export function impLerArquivo(nome: string, bytes: Uint8Array, meios: MeiosLeitura): Leitura {
  const avisos: string[] = [];
  try {
    const tabelas = lerBytes(nome, bytes, meios, 1, { entradas: 0, bytes: 0 }, avisos, false).filter((t) => t.linhas.length);
    return { ok: true, tabelas, avisos };
  } catch (e) {
    if (e instanceof Excesso) return { ok: false, erro: grandeDemais(baseDoNome(nome)) };
    if (e instanceof Recusa) return { ok: false, erro: e.message };
    throw e;
  }
}
