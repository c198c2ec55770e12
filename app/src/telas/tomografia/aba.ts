// Chart tab "Tomografia": CT studies imported from DICOM files or a ZIP or RAR of them, each file kept in
// the exam store under the study's "ex" (and in this browser's cache once opened), shown in axial, coronal and sagittal planes with window
// presets on the number keys (the user's own kept in "tomo"."meu") and a ruler in millimetres
// whose measurements stay in the study's "medidas".

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Imagem } from "../../registros/tipos-paciente";
import type { Registro } from "../../servidor/gravar";
import { pidDe, salvarPaciente } from "../paciente/estado";
import { nomeGuardado, type Buscar } from "../radiografias/arquivos";
import { formatoDe } from "../radiografias/imagem";
import { perguntar } from "../radiografias/pergunta";
import type { Unrar } from "../../bibliotecas";
import { guardarNoCache, lerDoCache, tirarDoCache } from "./cache";
import { ehRar, lerRar } from "./rar";
import { MODELO_TC_FALTA, ModeloAusente, planoTomografia } from "../../ia/modelos";
import { executorNativo, executorNavegador, instalarCinco, localizarDentes, pesosDoPlano, type Dentes, type Ort } from "./dentes";
import type { AbaPaciente, Ctx } from "../tela";
import { rgbaFiltrado, FILTRO_NEUTRO } from "../radiografias/filtros";
import {
  cortar, cortesDoPlano, distanciaMm, JANELAS, lerFatia, montarVolume, projecao, tamanhoDoPlano,
  type ConjuntoCT, type LeitorJpeg2000, type LeitorJpegSemPerda, type Plano, type Volume,
} from "./volume";

const PLANOS: readonly { p: Plano; nome: string }[] = [
  { p: "axial", nome: "Axial" },
  { p: "coronal", nome: "Coronal" },
  { p: "sagital", nome: "Sagital" },
];

interface Ponto {
  x: number;
  y: number;
}

interface Aberto {
  pid: string;
  id: string;
  vol?: Volume;
  erro: string;
  c: number;
  w: number;
  corte: Record<Plano, number>;
  regua: boolean;
  pontos: { plano: Plano; p: Ponto }[];
  /** The 3-D view's side: front, left, back, right. */
  lado: 0 | 1 | 2 | 3;
  pintado: Map<HTMLCanvasElement, string>;
  /** Tooth location: its result, its progress or error. */
  dentes?: Dentes;
  localizando: boolean;
  ia: string;
  faltaModelo: boolean;
}

const vista = { pid: "", erro: "", importando: false };
let aberto: Aberto | undefined;

/** Esc: closes the open study. */
export function fecharTomografia(): boolean {
  if (!aberto) return false;
  aberto = undefined;
  return true;
}

type Parser = { parseDicom(b: Uint8Array): unknown; readEncapsulatedPixelDataFromFragments(d: unknown, el: unknown, i: number, n?: number): Uint8Array };

async function jpegSemPerda(ctx: Ctx): Promise<LeitorJpegSemPerda | undefined> {
  const m = (await ctx.biblioteca("jpeg-lossless")) as { Decoder: new () => LeitorJpegSemPerda } | null;
  return m ? new m.Decoder() : undefined;
}

interface J2K {
  getEncodedBuffer(n: number): Uint8Array;
  decode(): void;
  getDecodedBuffer(): Uint8Array;
}

let openjpeg: Promise<{ J2KDecoder: new () => J2K } | undefined> | undefined;

/** The JPEG 2000 decoder of the WebAssembly codec, started once per page. */
async function jpeg2000(ctx: Ctx): Promise<LeitorJpeg2000 | undefined> {
  openjpeg ??= (async () => {
    const fabrica = (await ctx.biblioteca("openjpeg")) as (() => Promise<{ J2KDecoder: new () => J2K }>) | null;
    return fabrica ? fabrica() : undefined;
  })().catch(() => undefined);
  const m = await openjpeg;
  if (!m) return undefined;
  return (codigo) => {
    const d = new m.J2KDecoder();
    d.getEncodedBuffer(codigo.length).set(codigo);
    d.decode();
    // a copy: the decoder's memory is reused by the next slice
    return d.getDecodedBuffer().slice().buffer;
  };
}

function rxTomo(ctx: Ctx): Registro {
  return (ctx.db()?.config["tomo"] as Registro | undefined) ?? { id: "tomo" };
}

/** The files of an import: DICOM files as they are, the DICOM files inside a ZIP or a RAR. */
async function arquivosDaEscolha(ctx: Ctx, files: File[]): Promise<{ nome: string; bytes: Uint8Array }[]> {
  const r: { nome: string; bytes: Uint8Array }[] = [];
  for (const f of files) {
    const b = new Uint8Array(await f.arrayBuffer());
    if (b[0] === 0x50 && b[1] === 0x4b) {
      const z = (await ctx.biblioteca("fflate")) as { unzipSync(b: Uint8Array): Record<string, Uint8Array> } | null;
      if (!z) throw new Error("o leitor de ZIP não carregou");
      for (const [nome, dados] of Object.entries(z.unzipSync(b)))
        if (!nome.endsWith("/") && formatoDe(dados) === "dicom") r.push({ nome: nome.split("/").pop()!, bytes: dados });
    } else if (ehRar(b)) {
      const u = (await ctx.biblioteca("unrar")) as Unrar | null;
      if (!u) throw new Error("o leitor de RAR não carregou");
      for (const { nome, dados } of await lerRar(u, b))
        if (formatoDe(dados) === "dicom") r.push({ nome: nome.split(/[/\\]/).pop()!, bytes: dados });
    } else if (formatoDe(b) === "dicom") {
      r.push({ nome: f.name, bytes: b });
    }
  }
  return r;
}

async function volumeDe(ctx: Ctx, arquivos: Uint8Array[]): Promise<Volume | { erro: string }> {
  const dp = (await ctx.biblioteca("dicom-parser")) as Parser | null;
  if (!dp) return { erro: "O leitor de DICOM não carregou." };
  let jpeg: LeitorJpegSemPerda | undefined;
  let j2k: LeitorJpeg2000 | undefined;
  const fatias = [];
  for (const b of arquivos) {
    const d = dp.parseDicom(b) as ConjuntoCT;
    const sintaxe = (d.string("x00020010") ?? "").replace(/\0/g, "").trim();
    if ((sintaxe.endsWith(".57") || sintaxe.endsWith(".70")) && !jpeg) jpeg = await jpegSemPerda(ctx);
    if ((sintaxe.endsWith(".4.90") || sintaxe.endsWith(".4.91")) && !j2k) j2k = await jpeg2000(ctx);
    const f = lerFatia(d, {
      fragmentos: (x) => {
        const el = x.elements["x7fe00010"] as { fragments?: unknown[] };
        return dp.readEncapsulatedPixelDataFromFragments(x, el, 0, el.fragments?.length ?? 1);
      },
      jpegSemPerda: () => jpeg,
      jpeg2000: () => j2k,
    });
    if ("erro" in f) return f;
    fatias.push(f);
  }
  return montarVolume(fatias);
}

async function importar(ctx: Ctx, pid: string, files: File[]): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  vista.erro = "";
  vista.importando = true;
  ctx.desenhar();
  try {
    const arqs = await arquivosDaEscolha(ctx, files);
    const vol = await volumeDe(ctx, arqs.map((a) => a.bytes));
    if ("erro" in vol) throw new Error(vol.erro);
    const agora = ctx.agora();
    const ex = uid("tc", agora);
    for (const [n, a] of arqs.entries()) await guardarArquivoN(c.amb.fetch, ex, n, nomeGuardado(a.nome, `fatia${n}.dcm`), a.bytes);
    const mb = Math.round((arqs.reduce((s, a) => s + a.bytes.length, 0) / 1048576) * 10) / 10;
    const e: Imagem = { id: uid("tc", agora + 1), ex, n: arqs.length, data: dataLocal(agora), desc: "Tomografia", nome: arqs[0]!.nome, dims: [vol.x, vol.y, vol.z], mb, salvo: new Date(agora).toISOString() };
    const p = ctx.db()?.patients[pid];
    if (p) salvarPaciente(ctx, { ...p, tomos: [...((p["tomos"] as Imagem[] | undefined) ?? []), e] });
  } catch (e) {
    vista.erro = `Não consegui importar a tomografia: ${e instanceof Error ? e.message : String(e)}`;
  }
  vista.importando = false;
  ctx.desenhar();
}

async function guardarArquivoN(buscar: Buscar, ex: string, n: number, nome: string, bytes: Uint8Array): Promise<void> {
  const q = new URLSearchParams({ ex, n: String(n), nome });
  const r = await buscar(`/tomografias/arquivo?${q}`, { method: "POST", body: bytes as BodyInit });
  if (!r.ok) throw new Error((await r.text()).trim() || `erro ${r.status}`);
}

async function abrir(ctx: Ctx, pid: string, t: Imagem): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  const meu = (rxTomo(ctx)["meu"] ?? {}) as { c?: number; w?: number };
  const j = typeof meu.c === "number" && typeof meu.w === "number" ? meu : JANELAS[0]!;
  const a: Aberto = { pid, id: t.id ?? "", erro: "", c: j.c!, w: j.w!, corte: { axial: 0, coronal: 0, sagital: 0 }, regua: false, pontos: [], lado: 0, pintado: new Map(), localizando: false, ia: "", faltaModelo: false };
  aberto = a;
  ctx.desenhar();
  try {
    const ex = String(t["ex"] ?? "");
    let arquivos = await lerDoCache(ex);
    if (!arquivos) {
      const lista = (await (await c.amb.fetch(`/tomografias/lista?ex=${encodeURIComponent(ex)}`, { cache: "no-store" })).json()) as { n: number }[];
      arquivos = [];
      for (const x of lista.sort((p, q) => p.n - q.n)) {
        const r = await c.amb.fetch(`/tomografias/arquivo?ex=${encodeURIComponent(ex)}&n=${x.n}`, { cache: "no-store" });
        if (!r.ok) throw new Error(`erro ${r.status}`);
        arquivos.push(new Uint8Array(await r.arrayBuffer()));
      }
      void guardarNoCache(ex, arquivos);
    }
    const vol = await volumeDe(ctx, arquivos);
    if (aberto !== a) return;
    if ("erro" in vol) a.erro = vol.erro;
    else {
      a.vol = vol;
      a.corte = { axial: Math.floor(vol.z / 2), coronal: Math.floor(vol.y / 2), sagital: Math.floor(vol.x / 2) };
    }
  } catch (e) {
    a.erro = `Não consegui abrir a tomografia: ${e instanceof Error ? e.message : String(e)}`;
  }
  ctx.desenhar();
}

/** Paints each plane's canvas when its slice or window changed. */
function pintar(): void {
  const a = aberto;
  if (!a?.vol) return;
  for (const { p } of PLANOS) {
    const tela = document.getElementById(`tc-${p}`) as HTMLCanvasElement | null;
    if (!tela) continue;
    const assinatura = `${a.corte[p]}|${a.c}|${a.w}|${a.dentes ? 1 : 0}`;
    if (a.pintado.get(tela) === assinatura) continue;
    a.pintado.set(tela, assinatura);
    const [w, h] = tamanhoDoPlano(a.vol, p);
    tela.width = w;
    tela.height = h;
    // drawn at its true proportions: the slices may lie farther apart than the pixels
    const [ex, ey] = p === "axial" ? [a.vol.esp[0], a.vol.esp[1]] : p === "coronal" ? [a.vol.esp[0], a.vol.esp[2]] : [a.vol.esp[1], a.vol.esp[2]];
    tela.style.aspectRatio = `${w * ex} / ${h * ey}`;
    const rgba = rgbaFiltrado(cortar(a.vol, p, a.corte[p], a.c, a.w), w, h, FILTRO_NEUTRO);
    if (a.dentes) marcar(rgba, cortar({ ...a.vol, v: a.dentes.l }, p, a.corte[p], 0.5, 1));
    tela.getContext("2d")!.putImageData(new ImageData(rgba, w, h), 0, 0);
  }
  const tela3d = document.getElementById("tc-3d") as HTMLCanvasElement | null;
  const assinatura = `${a.lado}|${a.c}|${a.w}`;
  if (tela3d && a.pintado.get(tela3d) !== assinatura) {
    a.pintado.set(tela3d, assinatura);
    const m = projecao(a.vol, a.lado, a.c, a.w);
    tela3d.width = m.largura;
    tela3d.height = m.altura;
    tela3d.style.aspectRatio = `${m.largura * a.vol.esp[a.lado % 2 === 1 ? 1 : 0]} / ${m.altura * a.vol.esp[2]}`;
    tela3d.getContext("2d")!.putImageData(new ImageData(rgbaFiltrado(m.px, m.largura, m.altura, FILTRO_NEUTRO), m.largura, m.altura), 0, 0);
  }
}

/** The tooth marks tinted over the grey. */
function marcar(rgba: Uint8ClampedArray, mascara: Uint8ClampedArray): void {
  for (let i = 0; i < mascara.length; i++)
    if (mascara[i]! > 127) {
      rgba[i * 4] = (rgba[i * 4]! + 255) / 2;
      rgba[i * 4 + 1] = rgba[i * 4 + 1]! * 0.7;
      rgba[i * 4 + 2] = rgba[i * 4 + 2]! * 0.4;
    }
}

/** Tooth location on the open study: the program's runner when it has one, else the browser's. */
async function localizar(ctx: Ctx, a: Aberto): Promise<void> {
  const c = ctx.programa();
  const vol = a.vol;
  if (!c || !vol || a.localizando) return;
  a.localizando = true;
  a.faltaModelo = false;
  a.ia = "Preparando o modelo…";
  ctx.desenhar();
  const buscar = c.amb.fetch;
  try {
    const plano = await planoTomografia(buscar);
    const navegador = async () => {
      const ort = (await ctx.biblioteca("onnxruntime")) as Ort | null;
      if (!ort) throw new Error("O leitor (onnxruntime) não carregou.");
      // WebGPU only with an adapter: headless and blocklisted machines expose the API without one
      const gpu = await (navigator as { gpu?: { requestAdapter(): Promise<unknown> } }).gpu?.requestAdapter().catch(() => null);
      const amb = { gpu: !!gpu, trabalhador: typeof Worker === "function", isolado: globalThis.crossOriginIsolated === true, nucleos: navigator.hardwareConcurrency || 1 };
      return executorNavegador(ort, plano, buscar, pesosDoPlano(plano, buscar, globalThis.indexedDB), amb);
    };
    const r = await localizarDentes(vol, await executorNativo(buscar, plano), navegador, (feitos, total) => {
      a.ia = `Localizando os dentes: bloco ${feitos} de ${total}…`;
      if (aberto === a) ctx.desenhar();
    });
    a.dentes = r;
    // the end-to-end test reads the stitched volumes here
    (globalThis as { tavikDentes?: Dentes }).tavikDentes = r;
    a.ia = "";
  } catch (e) {
    if (e instanceof ModeloAusente) {
      a.faltaModelo = true;
      a.ia = "";
    } else a.ia = `Não consegui localizar os dentes: ${e instanceof Error ? e.message : String(e)}`;
  }
  a.localizando = false;
  if (aberto === a) ctx.desenhar();
}

async function instalarModelo(ctx: Ctx, a: Aberto, files: File[]): Promise<void> {
  const c = ctx.programa();
  if (!c || a.localizando) return;
  a.localizando = true;
  a.ia = "Instalando o modelo…";
  ctx.desenhar();
  const erro = await instalarCinco(c.amb.fetch, files).then(
    () => "",
    (e: unknown) => (e instanceof Error ? e.message : String(e)),
  );
  a.localizando = false;
  if (erro) {
    a.ia = erro;
    return ctx.desenhar();
  }
  a.faltaModelo = false;
  a.ia = "";
  ctx.avisar("Modelo instalado.", 4000);
  await localizar(ctx, a);
}

const LADOS = ["de frente", "pela esquerda", "por trás", "pela direita"] as const;

function medidas(ctx: Ctx, a: Aberto): { mm: number; corte: number; plano: string; rot: string }[] {
  const t = ((ctx.db()?.patients[a.pid]?.["tomos"] as Imagem[] | undefined) ?? []).find((x) => x.id === a.id);
  return Array.isArray(t?.["medidas"]) ? (t["medidas"] as { mm: number; corte: number; plano: string; rot: string }[]) : [];
}

function desenharVisor(ctx: Ctx) {
  const a = aberto;
  if (!a) return nothing;
  const vol = a.vol;
  const meu = rxTomo(ctx)["meu"] as { c?: number; w?: number } | undefined;
  return html`<div class="tc-visor" aria-label="Tomografia aberta">
    <div class="tc-barra">
      <span role="group" aria-label="Janelas (teclas 1 a ${JANELAS.length + 1})">
        ${JANELAS.map((j) => html`<button data-act="tc-janela" data-c=${j.c} data-w=${j.w} aria-pressed=${a.c === j.c && a.w === j.w ? "true" : "false"}>${j.tecla} · ${j.nome}</button>`)}
        ${meu && typeof meu.c === "number" ? html`<button data-act="tc-janela" data-c=${meu.c} data-w=${meu.w}>${JANELAS.length + 1} · Minha</button>` : nothing}
      </span>
      <label>Centro <input type="number" data-campo="tc-jan" data-k="c" .value=${String(a.c)} /></label>
      <label>Largura <input type="number" min="1" data-campo="tc-jan" data-k="w" .value=${String(a.w)} /></label>
      <button data-act="tc-meu">Guardar esta janela como minha</button>
      <button data-act="tc-regua" aria-pressed=${a.regua ? "true" : "false"}>Régua</button>
      ${vol && ctx.programa() ? html`<button data-act="tc-dentes" ?disabled=${a.localizando}>Localizar dentes</button>` : nothing}
      <button data-act="tc-fechar">Fechar</button>
    </div>
    ${a.ia ? html`<p class=${a.localizando ? "discreto" : "erro"} role="status">${a.ia}</p>` : nothing}
    ${a.faltaModelo
      ? html`<div class="painel" role="alert"><p>${MODELO_TC_FALTA}</p>
          <label class="botao">Escolher os cinco arquivos do modelo <input type="file" class="sr" multiple data-campo="tc-modelo" /></label></div>`
      : nothing}
    ${a.dentes ? html`<p class="discreto">Dentes marcados em laranja (${a.dentes.motor === "nativo" ? "calculado pelo Tavik neste computador" : "calculado no navegador"}).</p>` : nothing}
    ${a.erro ? html`<p class="erro" role="alert">${a.erro}</p>` : !vol ? html`<p class="discreto">Abrindo a tomografia…</p>` : nothing}
    ${vol
      ? html`<div class="tc-planos">${PLANOS.map(
          ({ p, nome }) => html`<figure class="tc-plano">
            <canvas id="tc-${p}" data-plano=${p} class=${a.regua ? "marcando" : ""} aria-label=${`Plano ${nome}`}></canvas>
            <figcaption><label>${nome} <input type="range" min="0" max=${cortesDoPlano(vol, p) - 1} data-campo="tc-corte" data-plano=${p} .value=${String(a.corte[p])} /></label>
              ${a.corte[p] + 1}/${cortesDoPlano(vol, p)}</figcaption>
          </figure>`,
        )}
          <figure class="tc-plano">
            <canvas id="tc-3d" aria-label=${`3D, projeção de intensidade máxima vista ${LADOS[a.lado]}`}></canvas>
            <figcaption>3D (intensidade máxima), visto ${LADOS[a.lado]} <button data-act="tc-girar">Girar</button></figcaption>
          </figure>
        </div>
        ${a.regua ? html`<p class="discreto" aria-live="polite">${a.pontos.length ? "Clique no segundo ponto no mesmo plano." : "Clique no primeiro ponto de um plano."}</p>` : nothing}
        <ul class="tc-medidas" aria-label="Medidas">${medidas(ctx, a).map((m) => html`<li>${m.rot}: <b>${m.mm.toFixed(1).replace(".", ",")} mm</b> (${m.plano}, corte ${m.corte + 1})</li>`)}</ul>`
      : nothing}
  </div>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  if (vista.pid !== pid) {
    vista.pid = pid;
    vista.erro = "";
    aberto = undefined;
  }
  const lista = [...((p["tomos"] as Imagem[] | undefined) ?? [])].sort((a, b) => String(b.salvo ?? "").localeCompare(String(a.salvo ?? "")));
  requestAnimationFrame(pintar);
  return html`<div class="tomografia">
    <div class="cabeca-tela">
      <label class="botao">Importar tomografia (arquivos DICOM, ZIP ou RAR) <input type="file" class="sr" multiple data-campo="tc-arquivos" /></label>
    </div>
    ${vista.importando ? html`<p class="discreto" role="status">Importando…</p>` : nothing}
    ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
    ${lista.length
      ? html`<ul class="tc-lista">${lista.map(
          (t) => html`<li class="tc-item" data-tc=${t.id ?? ""}>
            <button data-act="tc-abrir" data-id=${t.id ?? ""}><b>${t.desc || "Tomografia"}</b> <span class="discreto">${t.data ? dataBr(String(t.data)) : ""}
              ${Array.isArray(t.dims) ? ` · ${t.dims.join(" × ")}` : ""}</span></button>
            <button class="discreto" data-act="tc-excluir" data-id=${t.id ?? ""}>Excluir</button>
          </li>`,
        )}</ul>`
      : html`<div class="painel vazio"><p>Nenhuma tomografia ainda. Importe os arquivos DICOM do exame (ou o ZIP ou RAR deles).</p></div>`}
    ${desenharVisor(ctx)}
  </div>`;
}

function voxelEm(ev: MouseEvent, tela: HTMLCanvasElement): Ponto {
  const r = tela.getBoundingClientRect();
  return { x: Math.round(((ev.clientX - r.left) / r.width) * tela.width * 10) / 10, y: Math.round(((ev.clientY - r.top) / r.height) * tela.height * 10) / 10 };
}

export const ABA_TOMOGRAFIA: AbaPaciente = {
  id: "tomo",
  rotulo: "Tomografia",
  clinica: true,
  desenhar,
  instalar: (ctx) => {
    document.addEventListener("click", (ev) => {
      const tela = (ev.target as Element | null)?.closest?.("canvas[data-plano]") as HTMLCanvasElement | null;
      const a = aberto;
      if (!tela || !a?.vol || !a.regua) return;
      const plano = tela.dataset.plano as Plano;
      const p = voxelEm(ev, tela);
      const primeiro = a.pontos[0];
      if (!primeiro || primeiro.plano !== plano) {
        a.pontos = [{ plano, p }];
        return ctx.desenhar();
      }
      const mm = Math.round(distanciaMm(a.vol, plano, primeiro.p, p) * 100) / 100;
      a.pontos = [];
      const pac = ctx.db()?.patients[a.pid];
      const tomos = (pac?.["tomos"] as Imagem[] | undefined) ?? [];
      const t = tomos.find((x) => x.id === a.id);
      if (!pac || !t) return;
      const lista = medidas(ctx, a);
      const nova = { mm, corte: a.corte[plano], plano, rot: `Medida ${lista.length + 1}` };
      salvarPaciente(ctx, { ...pac, tomos: tomos.map((x) => (x === t ? { ...t, medidas: [...lista, nova] } : x)) });
      ctx.desenhar();
    });
    document.addEventListener("keydown", (ev) => {
      const a = aberto;
      if (!a?.vol || ev.ctrlKey || ev.metaKey || ev.altKey || (ev.target as Element | null)?.closest?.("input, textarea, select")) return;
      if (!document.getElementById("tc-axial")) return;
      const meu = rxTomo(ctx)["meu"] as { c?: number; w?: number } | undefined;
      const j = JANELAS.find((x) => x.tecla === ev.key) ?? (ev.key === String(JANELAS.length + 1) && typeof meu?.c === "number" && typeof meu.w === "number" ? { c: meu.c, w: meu.w } : undefined);
      if (!j) return;
      ev.preventDefault();
      a.c = j.c;
      a.w = j.w;
      ctx.desenhar();
    });
  },
  acoes: {
    "tc-abrir": (el, ctx) => {
      const pid = pidDe(el);
      const t = ((ctx.db()?.patients[pid]?.["tomos"] as Imagem[] | undefined) ?? []).find((x) => x.id === el.dataset.id);
      if (t) void abrir(ctx, pid, t);
    },
    "tc-fechar": (_el, ctx) => {
      aberto = undefined;
      ctx.desenhar();
    },
    "tc-janela": (el, ctx) => {
      if (!aberto) return;
      aberto.c = Number(el.dataset.c);
      aberto.w = Number(el.dataset.w);
      ctx.desenhar();
    },
    "tc-meu": (_el, ctx) => {
      if (!aberto) return;
      ctx.salvar("config", { ...rxTomo(ctx), meu: { c: aberto.c, w: aberto.w } });
      ctx.avisar("Janela guardada: use a tecla " + (JANELAS.length + 1) + ".", 5000);
      ctx.desenhar();
    },
    "tc-dentes": (_el, ctx) => {
      if (aberto) void localizar(ctx, aberto);
    },
    "tc-girar": (_el, ctx) => {
      if (!aberto) return;
      aberto.lado = ((aberto.lado + 1) % 4) as Aberto["lado"];
      ctx.desenhar();
    },
    "tc-regua": (_el, ctx) => {
      if (!aberto) return;
      aberto.regua = !aberto.regua;
      aberto.pontos = [];
      ctx.desenhar();
    },
    "tc-excluir": (el, ctx) => {
      const pid = pidDe(el);
      const id = el.dataset.id;
      void perguntar(ctx, "Excluir tomografia", "A tomografia sai do prontuário e os arquivos dela são apagados deste computador.", [
        { valor: "sim", rotulo: "Excluir", primario: true },
        { valor: "nao", rotulo: "Manter" },
      ]).then(async (r) => {
        const p = ctx.db()?.patients[pid];
        const tomos = (p?.["tomos"] as Imagem[] | undefined) ?? [];
        const t = tomos.find((x) => x.id === id);
        if (r !== "sim" || !p || !t) return;
        if (aberto?.id === id) aberto = undefined;
        salvarPaciente(ctx, { ...p, tomos: tomos.filter((x) => x !== t) });
        ctx.desenhar();
        const c = ctx.programa();
        await tirarDoCache(String(t["ex"] ?? ""));
        if (c && t["ex"]) await c.amb.fetch(`/tomografias/apagar?ex=${encodeURIComponent(String(t["ex"]))}`, { method: "POST" }).catch(() => undefined);
      });
    },
  },
  campos: {
    "tc-arquivos": (el, ctx) => {
      const i = el as HTMLInputElement;
      const files = [...(i.files ?? [])];
      i.value = "";
      void importar(ctx, pidDe(el), files);
    },
    "tc-modelo": (el, ctx) => {
      const i = el as HTMLInputElement;
      const files = [...(i.files ?? [])];
      i.value = "";
      if (aberto) void instalarModelo(ctx, aberto, files);
    },
    "tc-corte": (el, ctx) => {
      if (!aberto) return;
      aberto.corte[el.dataset.plano as Plano] = Number((el as HTMLInputElement).value);
      ctx.desenhar();
    },
    "tc-jan": (el, ctx) => {
      if (!aberto) return;
      const v = Number((el as HTMLInputElement).value);
      if (!Number.isFinite(v) || (el.dataset.k === "w" && v < 1)) return;
      if (el.dataset.k === "c") aberto.c = v;
      else aberto.w = v;
      ctx.desenhar();
    },
  },
};
