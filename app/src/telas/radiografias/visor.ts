// The radiograph viewer: the image on a canvas with zoom (wheel, buttons) and pan (drag), the
// filter of filtros.ts kept in "rxver"."filtro", presets on the number keys, Esc to close, and
// the working-length measurement by three clicks on the image.

import { html, nothing, svg } from "lit-html";

import type { Imagem } from "../../registros/tipos-paciente";
import type { Registro } from "../../servidor/gravar";
import type { AcaoTela, Ctx } from "../tela";
import { lerArquivo } from "./arquivos";
import type { Ponto } from "./comprimento";
import { filtroDe, PRESETS, rgbaFiltrado, type Filtro } from "./filtros";
import { decodificarNoNavegador, lerCinza, type Cinza, type Leitores, type Utif } from "./imagem";
import { gravarMedicao, novaMedicao, painelMedida, type Medicao } from "./medicao";

interface Estado {
  pid: string;
  rx: Imagem;
  img?: Cinza;
  erro: string;
  filtro: Filtro;
  zoom: number;
  dx: number;
  dy: number;
  ajustar: boolean;
  medindo?: Medicao;
  gravado: string;
  /** The canvas last painted and the filter it shows: a redraw of the page keeps that canvas. */
  pintado?: { tela: HTMLCanvasElement; filtro: string };
}

let aberto: Estado | undefined;

/** Esc: closes the viewer when it is open. */
export function fecharVisor(): boolean {
  if (!aberto) return false;
  aberto = undefined;
  return true;
}

function rxver(ctx: Ctx): Registro {
  return (ctx.db()?.config["rxver"] as Registro | undefined) ?? { id: "rxver" };
}

/** The page's readers of radiograph files: its DICOM and TIFF libraries and the browser's decoder. */
export const leitoresDa = (ctx: Ctx): Leitores => ({
  dicom: async () => (await ctx.biblioteca("dicom-parser")) as { parseDicom(b: Uint8Array): unknown } | null,
  utif: async () => (await ctx.biblioteca("utif")) as Utif | null,
  navegador: decodificarNoNavegador,
});

export async function abrirVisor(ctx: Ctx, pid: string, rx: Imagem): Promise<void> {
  const c = ctx.programa();
  aberto = { pid, rx, erro: "", filtro: filtroDe(rxver(ctx)["filtro"]), zoom: 1, dx: 0, dy: 0, ajustar: true, gravado: "" };
  const meu = aberto;
  ctx.desenhar();
  if (!c) {
    meu.erro = "As radiografias ficam no programa do Tavik deste computador.";
    return ctx.desenhar();
  }
  try {
    const bytes = new Uint8Array(await lerArquivo(c.amb.fetch, String(rx["ex"] ?? "")));
    const r = await lerCinza(bytes, leitoresDa(ctx));
    if (aberto !== meu) return;
    if ("erro" in r) meu.erro = r.erro;
    else meu.img = r;
  } catch (e) {
    if (aberto !== meu) return;
    meu.erro = `Não consegui abrir a radiografia: ${e instanceof Error ? e.message : String(e)}`;
  }
  ctx.desenhar();
  pintar();
}

/** Draws the filtered pixels into the canvas (unless it shows them already) and places it by zoom and pan. */
export function pintar(): void {
  const e = aberto;
  const tela = document.getElementById("rx-tela") as HTMLCanvasElement | null;
  const quadro = document.getElementById("rx-quadro");
  if (!e?.img || !tela || !quadro) return;
  const { largura, altura } = e.img;
  const filtro = JSON.stringify(e.filtro);
  if (e.pintado?.tela === tela && e.pintado.filtro === filtro) return posicionar();
  e.pintado = { tela, filtro };
  if (tela.width !== largura || tela.height !== altura) {
    tela.width = largura;
    tela.height = altura;
  }
  const rgba = rgbaFiltrado(e.img.px, largura, altura, e.filtro);
  tela.getContext("2d")!.putImageData(new ImageData(rgba, largura, altura), 0, 0);
  posicionar();
}

function posicionar(): void {
  const e = aberto;
  const quadro = document.getElementById("rx-quadro");
  const palco = document.getElementById("rx-palco");
  if (!e?.img || !quadro || !palco) return;
  if (e.ajustar) {
    const r = palco.getBoundingClientRect();
    e.zoom = Math.min(r.width / e.img.largura, r.height / e.img.altura) || 1;
    e.dx = (r.width - e.img.largura * e.zoom) / 2;
    e.dy = (r.height - e.img.altura * e.zoom) / 2;
    e.ajustar = false;
  }
  quadro.style.width = `${e.img.largura}px`;
  quadro.style.height = `${e.img.altura}px`;
  quadro.style.transform = `translate(${e.dx}px, ${e.dy}px) scale(${e.zoom})`;
}

function zoomEm(fator: number, cx?: number, cy?: number): void {
  const e = aberto;
  const palco = document.getElementById("rx-palco");
  if (!e?.img || !palco) return;
  const r = palco.getBoundingClientRect();
  const x = cx ?? r.width / 2;
  const y = cy ?? r.height / 2;
  const novo = Math.min(40, Math.max(0.05, e.zoom * fator));
  // the point under the cursor stays put
  e.dx = x - ((x - e.dx) * novo) / e.zoom;
  e.dy = y - ((y - e.dy) * novo) / e.zoom;
  e.zoom = novo;
  posicionar();
}

function mudarFiltro(ctx: Ctx, f: Filtro): void {
  if (!aberto) return;
  aberto.filtro = f;
  pintar();
  ctx.salvarLogo("config", { ...rxver(ctx), filtro: { ...f } });
  ctx.desenhar();
}

export function desenharVisor(ctx: Ctx) {
  const e = aberto;
  if (!e) return nothing;
  const m = e.medindo;
  const preset = PRESETS.find((p) => JSON.stringify(p.filtro) === JSON.stringify(e.filtro));
  return html`<div class="rx-visor" role="dialog" aria-modal="true" aria-label="Radiografia" data-pid=${e.pid}>
    <div class="rx-barra">
      <strong>${e.rx.desc || "Radiografia"}${e.rx.dente ? ` · dente ${e.rx.dente}` : ""}</strong>
      <label>Brilho <input type="range" min="-100" max="100" data-campo="rx-filtro" data-k="brilho" .value=${String(e.filtro.brilho)} /></label>
      <label>Contraste <input type="range" min="-100" max="100" data-campo="rx-filtro" data-k="contraste" .value=${String(e.filtro.contraste)} /></label>
      <label>Nitidez <input type="range" min="0" max="100" data-campo="rx-filtro" data-k="nitidez" .value=${String(e.filtro.nitidez)} /></label>
      <label><input type="checkbox" data-campo="rx-filtro" data-k="inverter" .checked=${e.filtro.inverter} /> Inverter</label>
      <span class="rx-presets" role="group" aria-label="Ajustes prontos (teclas 1 a ${PRESETS.length})">
        ${PRESETS.map((p) => html`<button data-act="rx-preset" data-tecla=${p.tecla} aria-pressed=${preset === p ? "true" : "false"} title="Tecla ${p.tecla}">${p.tecla} · ${p.nome}</button>`)}
      </span>
      <button data-act="rx-zoom" data-f="1.25" aria-label="Aproximar">+</button>
      <button data-act="rx-zoom" data-f="0.8" aria-label="Afastar">−</button>
      <button data-act="rx-ajustar">Ajustar</button>
      <button data-act="rx-medir" aria-pressed=${m ? "true" : "false"}>Comprimento de trabalho</button>
      <button data-act="rx-fechar" aria-label="Fechar (Esc)">Fechar</button>
    </div>
    <div class="rx-corpo">
      <div class="rx-palco ${m ? "marcando" : ""}" id="rx-palco">
        ${e.erro ? html`<p class="erro" role="alert">${e.erro}</p>` : !e.img ? html`<p class="discreto">Abrindo a radiografia…</p>` : nothing}
        <div class="rx-quadro" id="rx-quadro" ?hidden=${!e.img}>
          <canvas id="rx-tela"></canvas>
          ${m && e.img
            ? html`<svg class="rx-marcas" viewBox="0 0 ${e.img.largura} ${e.img.altura}" aria-hidden="true">
                ${m.pontos.length >= 2 ? svg`<line x1=${m.pontos[0]!.x} y1=${m.pontos[0]!.y} x2=${m.pontos[1]!.x} y2=${m.pontos[1]!.y} class="rx-lima" />` : nothing}
                ${m.pontos.map((p, i) => svg`<circle cx=${p.x} cy=${p.y} r=${Math.max(3, e.img!.largura / 100)} class="rx-ponto rx-ponto-${i}" />`)}
              </svg>`
            : nothing}
        </div>
      </div>
      ${m ? painelMedida(ctx, e.pid, m, e.gravado) : nothing}
    </div>
  </div>`;
}

/** The image pixel under a point of the window. */
function pixelEm(cx: number, cy: number): Ponto | undefined {
  const tela = document.getElementById("rx-tela");
  if (!tela || !aberto?.img) return undefined;
  const r = tela.getBoundingClientRect();
  const x = ((cx - r.left) / r.width) * aberto.img.largura;
  const y = ((cy - r.top) / r.height) * aberto.img.altura;
  if (x < 0 || y < 0 || x > aberto.img.largura || y > aberto.img.altura) return undefined;
  return { x: Math.round(x * 10) / 10, y: Math.round(y * 10) / 10 };
}

/** Wheel zoom, drag to pan, a click without dragging marks a point while measuring; number keys. */
export function instalarVisor(ctx: Ctx): void {
  let arraste: { x: number; y: number; dx: number; dy: number; moveu: boolean } | undefined;
  document.addEventListener(
    "wheel",
    (ev) => {
      const palco = (ev.target as Element | null)?.closest?.("#rx-palco");
      if (!palco || !aberto) return;
      ev.preventDefault();
      const r = palco.getBoundingClientRect();
      zoomEm(ev.deltaY < 0 ? 1.15 : 1 / 1.15, ev.clientX - r.left, ev.clientY - r.top);
    },
    { passive: false },
  );
  document.addEventListener("pointerdown", (ev) => {
    if (!aberto || !(ev.target as Element | null)?.closest?.("#rx-palco") || ev.button !== 0) return;
    arraste = { x: ev.clientX, y: ev.clientY, dx: aberto.dx, dy: aberto.dy, moveu: false };
  });
  document.addEventListener("pointermove", (ev) => {
    if (!arraste || !aberto) return;
    const mx = ev.clientX - arraste.x, my = ev.clientY - arraste.y;
    if (!arraste.moveu && Math.hypot(mx, my) < 4) return;
    arraste.moveu = true;
    aberto.dx = arraste.dx + mx;
    aberto.dy = arraste.dy + my;
    posicionar();
  });
  document.addEventListener("pointerup", (ev) => {
    const a = arraste;
    arraste = undefined;
    const m = aberto?.medindo;
    if (!a || a.moveu || !m || m.pontos.length >= 3) return;
    const p = pixelEm(ev.clientX, ev.clientY);
    if (!p) return;
    m.pontos.push(p);
    aberto!.gravado = "";
    ctx.desenhar();
  });
  document.addEventListener("keydown", (ev) => {
    if (!aberto || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const alvo = ev.target as Element | null;
    if (alvo?.closest?.("input, textarea, select")) return;
    const p = PRESETS.find((x) => x.tecla === ev.key);
    if (!p) return;
    ev.preventDefault();
    mudarFiltro(ctx, { ...p.filtro });
  });
  window.addEventListener("resize", () => {
    if (aberto) {
      aberto.ajustar = true;
      posicionar();
    }
  });
}

export const ACOES_VISOR: Record<string, AcaoTela> = {
  "rx-fechar": (_el, ctx) => {
    fecharVisor();
    ctx.desenhar();
  },
  "rx-preset": (el, ctx) => {
    const p = PRESETS.find((x) => x.tecla === el.dataset.tecla);
    if (p) mudarFiltro(ctx, { ...p.filtro });
  },
  "rx-zoom": (el) => zoomEm(Number(el.dataset.f) || 1),
  "rx-ajustar": () => {
    if (!aberto) return;
    aberto.ajustar = true;
    posicionar();
  },
  "rx-medir": (_el, ctx) => {
    if (!aberto) return;
    aberto.medindo = aberto.medindo ? undefined : novaMedicao(aberto.rx);
    aberto.gravado = "";
    ctx.desenhar();
    requestAnimationFrame(posicionar);
  },
  "rx-medir-limpar": (_el, ctx) => {
    if (!aberto?.medindo) return;
    aberto.medindo.pontos = [];
    aberto.medindo.erro = "";
    aberto.gravado = "";
    ctx.desenhar();
  },
};

export const CAMPOS_VISOR: Record<string, AcaoTela> = {
  "rx-filtro": (el, ctx) => {
    if (!aberto) return;
    const i = el as HTMLInputElement;
    const k = i.dataset.k as keyof Filtro;
    const f = { ...aberto.filtro };
    if (k === "inverter") f.inverter = i.checked;
    else f[k] = Number(i.value);
    mudarFiltro(ctx, filtroDe(f));
  },
  "rx-m": (el, ctx) => {
    const m = aberto?.medindo;
    if (!m) return;
    const i = el as HTMLInputElement;
    const k = i.dataset.k as "dente" | "canal" | "lima" | "recuo" | "loc" | "escolha";
    if (k === "escolha") m.escolha = i.value as Medicao["escolha"];
    else m[k] = i.value;
    m.erro = "";
    ctx.desenhar();
  },
};

export const FORMS_VISOR: Record<string, AcaoTela> = {
  "rx-gravar-medida": (_el, ctx) => {
    const e = aberto;
    if (!e?.medindo) return;
    e.gravado = gravarMedicao(ctx, e.pid, e.rx, e.medindo) ?? "";
    ctx.desenhar();
  },
};

