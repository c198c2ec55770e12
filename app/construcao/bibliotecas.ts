// The browser libraries: which npm file each one is, the folder it gets in the embedded tree,
// and the integrity hash that the plain-browser page checks against the public CDN.
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

import type { BibliotecaPagina, TipoBiblioteca } from "../src/bibliotecas-tipos";
import { CDN_BIBLIOTECAS } from "../src/politica";

export interface Biblioteca {
  nome: string;
  pacote: string;
  // where the package lies under node_modules (a dependency of another package may be nested)
  pasta?: string;
  global: string;
  tipo: TipoBiblioteca;
  // the file the loader brings in (for the glue: none, the page carries it inline)
  principal?: string;
  // companion files the library fetches itself (workers, WebAssembly)
  extras?: string[];
  // companions that lie in "ia/" (the ONNX runtime's WebAssembly and loaders, the RAR extractor)
  extrasIa?: string[];
  depende?: string[];
}

export const BIBLIOTECAS: readonly Biblioteca[] = [
  { nome: "jspdf", pacote: "jspdf", global: "jspdf", tipo: "classico", principal: "dist/jspdf.umd.min.js" },
  {
    nome: "pdfjs",
    pacote: "pdfjs-dist",
    global: "pdfjsLib",
    tipo: "modulo",
    principal: "build/pdf.min.mjs",
    extras: ["build/pdf.worker.min.mjs"],
  },
  { nome: "tfjs", pacote: "@tensorflow/tfjs-core", global: "tf", tipo: "classico", principal: "dist/tf-core.min.js" },
  {
    nome: "tfjs-wasm",
    pacote: "@tensorflow/tfjs-backend-wasm",
    global: "tf.wasm",
    tipo: "classico",
    principal: "dist/tf-backend-wasm.min.js",
    extras: ["dist/tfjs-backend-wasm.wasm", "dist/tfjs-backend-wasm-simd.wasm", "dist/tfjs-backend-wasm-threaded-simd.wasm"],
    depende: ["tfjs"],
  },
  {
    nome: "onnxruntime",
    pacote: "onnxruntime-web",
    global: "ort",
    tipo: "classico",
    principal: "dist/ort.webgpu.min.js",
    extrasIa: [
      "dist/ort-wasm-simd-threaded.mjs",
      "dist/ort-wasm-simd-threaded.wasm",
      "dist/ort-wasm-simd-threaded.asyncify.mjs",
      "dist/ort-wasm-simd-threaded.asyncify.wasm",
    ],
  },
  { nome: "dicom-parser", pacote: "dicom-parser", global: "dicomParser", tipo: "classico", principal: "dist/dicomParser.min.js" },
  {
    nome: "jpeg-lossless",
    pacote: "jpeg-lossless-decoder-js",
    global: "jpegLossless",
    tipo: "modulo",
    principal: "release/lossless-min.js",
  },
  {
    nome: "openjpeg",
    pacote: "@cornerstonejs/codec-openjpeg",
    global: "OpenJPEGWASM",
    tipo: "classico",
    principal: "dist/openjpegwasm.js",
    extras: ["dist/openjpegwasm.wasm"],
  },
  { nome: "fflate", pacote: "fflate", global: "fflate", tipo: "classico", principal: "umd/index.js" },
  { nome: "mammoth", pacote: "mammoth", global: "mammoth", tipo: "classico", principal: "mammoth.browser.min.js" },
  { nome: "qrcode", pacote: "qrcode-generator", global: "qrcode", tipo: "classico", principal: "dist/qrcode.js" },
  {
    nome: "pako",
    pacote: "pako",
    pasta: "utif2/node_modules/pako",
    global: "pako",
    tipo: "classico",
    principal: "dist/pako.min.js",
  },
  { nome: "utif", pacote: "utif2", global: "UTIF", tipo: "classico", principal: "UTIF.js", depende: ["pako"] },
  { nome: "unrar", pacote: "node-unrar-js", global: "tavikUnrar", tipo: "cola", extrasIa: ["dist/js/unrar.wasm"] },
  // Argon2id for the phone's key file: only that build of the package, its WebAssembly inline
  { nome: "argon2", pacote: "hash-wasm", global: "hashwasm", tipo: "classico", principal: "dist/argon2.umd.min.js" },
];

function integridade(dados: Buffer): string {
  return "sha384-" + createHash("sha384").update(dados).digest("base64");
}

export function versaoDe(modulos: string, pacote: string, pasta = pacote): string {
  const pj = JSON.parse(readFileSync(join(modulos, pasta, "package.json"), "utf8")) as { version: string };
  return pj.version;
}

// The licence text the package ships, or its licence name when it ships no file.
export function licencaDe(modulos: string, pacote: string, pasta = pacote): string {
  const raiz = join(modulos, pasta);
  for (const nome of ["LICENSE", "LICENSE.md", "LICENSE.txt", "license", "LICENCE"]) {
    if (existsSync(join(raiz, nome))) return readFileSync(join(raiz, nome), "utf8");
  }
  const pj = JSON.parse(readFileSync(join(raiz, "package.json"), "utf8")) as { license?: string };
  if (!pj.license) throw new Error(`construção: ${pacote} não diz a sua licença`);
  return `Licença: ${pj.license}\n`;
}

function copiar(origem: string, destino: string): Buffer {
  mkdirSync(dirname(destino), { recursive: true });
  copyFileSync(origem, destino);
  return readFileSync(destino);
}

// Copies every library into its versioned folder of the tree (and "ia/") and gives the table
// the page's loader works from.
export function copiarBibliotecas(modulos: string, arvore: string): BibliotecaPagina[] {
  const pagina: BibliotecaPagina[] = [];
  for (const b of BIBLIOTECAS) {
    const versao = versaoDe(modulos, b.pacote, b.pasta);
    const origem = join(modulos, b.pasta ?? b.pacote);
    const pasta = `bibliotecas/${b.nome}-${versao}/`;
    const cdnPacote = `${CDN_BIBLIOTECAS}/npm/${b.pacote}@${versao}/`;
    mkdirSync(join(arvore, pasta), { recursive: true });
    for (const extra of b.extras ?? []) copiar(join(origem, extra), join(arvore, pasta, basename(extra)));
    const ia: Record<string, string> = {};
    for (const extra of b.extrasIa ?? []) {
      ia[basename(extra)] = integridade(copiar(join(origem, extra), join(arvore, "ia", basename(extra))));
    }
    writeFileSync(join(arvore, pasta, "LICENCA.txt"), licencaDe(modulos, b.pacote, b.pasta));
    let local = "";
    let cdn = "";
    let hash = "";
    if (b.principal) {
      local = pasta + basename(b.principal);
      cdn = cdnPacote + b.principal;
      hash = integridade(copiar(join(origem, b.principal), join(arvore, local)));
    }
    // the companions' folder on the CDN is that of the "ia/" files, else that of the main file
    const extrasCdn = cdnPacote + dirname(b.extrasIa?.[0] ?? b.principal ?? b.extras?.[0] ?? "") + "/";
    pagina.push({
      nome: b.nome,
      versao,
      global: b.global,
      tipo: b.tipo,
      local,
      cdn,
      integridade: hash,
      depende: b.depende ?? [],
      pastaLocal: b.extrasIa?.length ? "ia/" : pasta,
      pastaCdn: extrasCdn,
      ia,
    });
  }
  return pagina;
}
