// Builds the web application: the embedded tree (app/) that the program serves, the page for a
// plain browser (navegador/), whose libraries come from the public CDN, and the phone's
// installable app (celular/), which the vendor's service serves under "/app/".
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { build, type Rolldown } from "vite";

import type { BibliotecaPagina } from "../src/bibliotecas-tipos";
import { BIBLIOTECAS, copiarBibliotecas, licencaDe, versaoDe } from "./bibliotecas";
import { hashesDosScripts, manifesto, trabalhador } from "./celular";
import { estiloDasFontes, pacotesDasFontes } from "./fontes";
import { escaparJson, montarPagina } from "./html";
import { TAMANHOS, icone } from "./icones";

// One entry as a classic script (IIFE), with the build's values written in.
async function compilar(raiz: string, entrada: string, valores: Record<string, string>): Promise<string> {
  const r = await build({
    configFile: false,
    root: raiz,
    logLevel: "warn",
    publicDir: false,
    mode: "production",
    define: valores,
    // the libraries' production builds (lit's development build checks and warns on every render)
    resolve: { conditions: ["module", "browser", "production"] },
    build: {
      write: false,
      minify: true,
      target: "es2022",
      sourcemap: false,
      reportCompressedSize: false,
      lib: { entry: join(raiz, entrada), formats: ["iife"], name: "tavik", fileName: () => "saida.js" },
    },
  });
  const saidas = (Array.isArray(r) ? r : [r]) as Rolldown.RolldownOutput[];
  const pedacos = saidas.flatMap((s) => s.output).filter((o): o is Rolldown.OutputChunk => o.type === "chunk");
  if (pedacos.length !== 1 || !pedacos[0]) throw new Error(`construção: ${entrada} deu ${pedacos.length} pedaços`);
  return pedacos[0].code;
}

export async function construir(raiz: string, saida: string): Promise<void> {
  const modulos = join(raiz, "node_modules");
  const arvore = join(saida, "app");
  const navegador = join(saida, "navegador");
  const celular = join(saida, "celular");
  rmSync(arvore, { recursive: true, force: true });
  rmSync(navegador, { recursive: true, force: true });
  rmSync(celular, { recursive: true, force: true });
  mkdirSync(celular, { recursive: true });
  mkdirSync(join(arvore, "ia"), { recursive: true });
  mkdirSync(navegador, { recursive: true });

  const bibliotecas = copiarBibliotecas(modulos, arvore);
  for (const t of TAMANHOS) writeFileSync(join(arvore, `icone-${t}.png`), icone(t));
  writeFileSync(join(arvore, "tavik-icone.png"), icone(256));

  // the notices of every third-party code the page carries (bundled ones included)
  const aviso = (pacote: string, pasta?: string, extra = "") => ({ nome: pacote, versao: versaoDe(modulos, pacote, pasta), texto: licencaDe(modulos, pacote, pasta) + (extra && `\n${extra}`) });
  const avisos = [...BIBLIOTECAS.map((b) => aviso(b.pacote, b.pasta, b.aviso)), aviso("lit-html"), ...pacotesDasFontes().map((p) => aviso(p))];
  writeFileSync(
    join(arvore, "ia", "LICENCAS-TERCEIROS.txt"),
    "Programas de terceiros usados pelo Tavik e as suas licenças.\n\n" +
      avisos.map((a) => `== ${a.nome} ${a.versao}\n\n${a.texto.trim()}\n`).join("\n"),
  );

  const valores = {
    __TAVIK_BIBLIOTECAS__: JSON.stringify(bibliotecas),
    __TAVIK_VERSAO__: JSON.stringify(process.env.TAVIK_VERSAO ?? "0.0.0"),
    __TAVIK_NUVEM__: JSON.stringify(process.env.TAVIK_NUVEM_PADRAO ?? ""),
  };
  const [politica, tema, unrar, app] = await Promise.all(
    ["src/pagina/politica.ts", "src/pagina/tema.ts", "src/pagina/unrar.ts", "src/main.ts"].map((e) => compilar(raiz, e, valores)),
  );
  const partesComuns = {
    politica: politica ?? "",
    tema: tema ?? "",
    unrar: unrar ?? "",
    app: app ?? "",
    estilo: readFileSync(join(raiz, "src/estilo.css"), "utf8") + "\n" + estiloDasFontes(modulos),
  };
  const modelo = readFileSync(join(raiz, "index.html"), "utf8");
  const pdf = bibliotecas.find((b) => b.nome === "jspdf");
  if (!pdf) throw new Error("construção: falta o escritor de PDF");

  // the plain browser: ES modules are checked through the import map's integrity list
  const integridade = Object.fromEntries(bibliotecas.filter((b) => b.tipo === "modulo").map((b) => [b.cdn, b.integridade]));
  writeFileSync(
    join(navegador, "index.html"),
    montarPagina(modelo, {
      ...partesComuns,
      marcador: "",
      pdf: `<script defer src="${pdf.cdn}" integrity="${pdf.integridade}" crossorigin="anonymous"></script>`,
      mapa: `<script type="importmap">${escaparJson(JSON.stringify({ imports: {}, integrity: integridade }))}</script>`,
    }),
  );
  construirCelular(celular, modelo, partesComuns, copiarBibliotecas(modulos, celular), valores.__TAVIK_VERSAO__);

  // the embedded page last: the build takes its presence as the sign of a whole tree
  writeFileSync(
    join(arvore, "index.html"),
    montarPagina(modelo, {
      ...partesComuns,
      marcador: '<meta name="tavik-desktop" content="1">',
      pdf: `<script defer src="${pdf.local}"></script>`,
      mapa: "",
    }),
  );
}

// The phone's tree: its own copy of the libraries and icons, the page with the phone's meta
// element before the first script, paths relative to "/app/", and the files beside it.
function construirCelular(
  pasta: string,
  modelo: string,
  partes: Omit<Parameters<typeof montarPagina>[1], "marcador" | "pdf" | "mapa">,
  bibliotecas: BibliotecaPagina[],
  versao: string,
): void {
  for (const t of TAMANHOS) writeFileSync(join(pasta, `icone-${t}.png`), icone(t));
  const pdf = bibliotecas.find((b) => b.nome === "jspdf");
  if (!pdf) throw new Error("construção: falta o escritor de PDF");
  const html = montarPagina(modelo, {
    ...partes,
    marcador: '<meta name="tavik-celular" content="1">\n<link rel="manifest" href="manifest.webmanifest">',
    pdf: `<script defer src="${pdf.local}"></script>`,
    mapa: "",
  }).replaceAll('href="/icone-', 'href="icone-');
  if (!html.includes('<meta name="tavik-celular"') || html.indexOf('<meta name="tavik-celular"') > html.indexOf("<script")) {
    throw new Error("construção: a página do celular precisa do meta tavik-celular antes do primeiro script");
  }
  writeFileSync(join(pasta, "scripts.csp"), hashesDosScripts(html).join("\n") + "\n");
  writeFileSync(join(pasta, "manifest.webmanifest"), manifesto([192, 256]));
  const casca = ["index.html", "manifest.webmanifest", ...TAMANHOS.map((t) => `icone-${t}.png`)];
  const libs = bibliotecas.filter((b) => b.local).map((b) => b.local);
  const impressao = createHash("sha256").update(html).update(JSON.stringify(libs)).digest("hex").slice(0, 12);
  writeFileSync(join(pasta, "sw.js"), trabalhador(`${JSON.parse(versao) as string}-${impressao}`, casca, libs));
  writeFileSync(join(pasta, "index.html"), html);
}
