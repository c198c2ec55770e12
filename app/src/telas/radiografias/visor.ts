// The radiograph viewer: the image on a canvas with zoom (wheel, buttons) and pan (drag), the
// filter of filtros.ts kept in "rxver"."filtro", presets on the number keys, Esc to close, and
// the working-length measurement by three clicks on the image.

import { html, nothing, svg } from "lit-html";

import { regAgora } from "../../registros/relogio";
import { uid } from "../../registros/ids";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";
import type { Registro } from "../../servidor/gravar";
import type { AcaoTela, Ctx } from "../tela";
import { salvarPaciente } from "../paciente/estado";
import { lerArquivo } from "./arquivos";
import { escolher, gravarMedida, medir, mmTexto, nomesUsuais, type Escolha, type Medida, type Ponto } from "./comprimento";
import { filtroDe, PRESETS, rgbaFiltrado, type Filtro } from "./filtros";
import { decodificarNoNavegador, lerCinza, type Cinza, type Utif } from "./imagem";

export const AVISO_MEDIDA =
  "A medida apenas apoia a decisão do profissional: confirme com o localizador apical e a clínica. A radiografia subestima o comprimento de canais curvos.";

const PASSOS = ["Clique na referência (a borda onde o cursor da lima encosta).", "Clique na ponta da lima.", "Clique no ápice radiográfico."];

interface Medicao {
  pontos: Ponto[];
  dente: string;
  canal: string;
  lima: string;
  recuo: string;
  loc: string;
  escolha: "" | Escolha;
  erro: string;
}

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

export const visorAberto = (): boolean => aberto !== undefined;

/** Esc: closes the viewer when it is open. */
export function fecharVisor(): boolean {
  if (!aberto) return false;
  aberto = undefined;
  return true;
}

const num = (t: string): number => Number(t.replace(",", ".").trim());

function rxver(ctx: Ctx): Registro {
  return (ctx.db()?.config["rxver"] as Registro | undefined) ?? { id: "rxver" };
}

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
    const r = await lerCinza(bytes, {
      dicom: async () => (await ctx.biblioteca("dicom-parser")) as { parseDicom(b: Uint8Array): unknown } | null,
      utif: async () => (await ctx.biblioteca("utif")) as Utif | null,
      navegador: decodificarNoNavegador,
    });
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

function medida(m: Medicao): Medida | { erro: string } | undefined {
  if (m.pontos.length < 3) return undefined;
  return medir({ ref: m.pontos[0]!, ponta: m.pontos[1]!, apice: m.pontos[2]!, lima: num(m.lima), recuo: m.recuo.trim() ? num(m.recuo) : 0 });
}

function canaisDoDente(p: Paciente | undefined, dente: string): string[] {
  const sessoes = p?.teeth?.[dente]?.sessoes ?? [];
  const ultimos = sessoes[sessoes.length - 1]?.canais?.map((c) => c.c ?? "").filter((c) => c) ?? [];
  return ultimos.length ? ultimos : /^[1-8][1-8]$/.test(dente) ? nomesUsuais(dente) : [];
}

function painelMedida(ctx: Ctx, m: Medicao) {
  const p = ctx.db()?.patients[aberto!.pid];
  const r = medida(m);
  const canais = canaisDoDente(p, m.dente);
  return html`<form class="rx-medida formulario" data-form="rx-gravar-medida" autocomplete="off" aria-label="Comprimento de trabalho">
    <p class="rx-passo" aria-live="polite">${m.pontos.length < 3 ? PASSOS[m.pontos.length] : "Pontos marcados. Confira os números e grave no dente."}</p>
    <div class="dupla">
      <label>Dente <input data-campo="rx-m" data-k="dente" inputmode="numeric" maxlength="2" .value=${m.dente} /></label>
      <label>Canal <input data-campo="rx-m" data-k="canal" list="rx-canais" maxlength="10" .value=${m.canal} /></label>
      <datalist id="rx-canais">${canais.map((c) => html`<option value=${c}></option>`)}</datalist>
    </div>
    <div class="dupla">
      <label>Lima (mm) <input data-campo="rx-m" data-k="lima" inputmode="decimal" .value=${m.lima} /></label>
      <label>Recuo (mm) <input data-campo="rx-m" data-k="recuo" inputmode="decimal" .value=${m.recuo} /></label>
    </div>
    <label>Localizador apical (mm, se mediu) <input data-campo="rx-m" data-k="loc" inputmode="decimal" .value=${m.loc} /></label>
    <fieldset class="rx-escolha"><legend>Comprimento de trabalho pela</legend>
      ${([["", "Escolha automática"], ["rad", "Radiografia"], ["loc", "Localizador"], ["ambos", "As duas (até 0,5 mm)"]] as const).map(
        ([v, t]) => html`<label><input type="radio" name="rx-esc" data-campo="rx-m" data-k="escolha" value=${v} .checked=${m.escolha === v} /> ${t}</label>`,
      )}
    </fieldset>
    ${r && "erro" in r ? html`<p class="erro" role="alert">${r.erro}</p>` : nothing}
    ${r && !("erro" in r)
      ? html`<div class="numeros rx-resultado">
          <div class="numero"><span>Ponta ao ápice</span><b data-medida="dist">${mmTexto(r.dist)} mm</b></div>
          <div class="numero"><span>A lima está</span><b data-medida="alem">${r.alem ? "além do ápice" : "aquém do ápice"}</b></div>
          <div class="numero"><span>Sugestão</span><b data-medida="sugestao">${mmTexto(r.sugestao)} mm</b></div>
          <div class="numero"><span>Comprimento de trabalho</span><b data-medida="trabalho">${mmTexto(r.trabalho)} mm</b></div>
        </div>`
      : nothing}
    ${m.erro ? html`<p class="erro" role="alert">${m.erro}</p>` : nothing}
    ${aberto!.gravado ? html`<p class="ok" role="status">${aberto!.gravado}</p>` : nothing}
    <p class="discreto rx-aviso">${AVISO_MEDIDA}</p>
    <div class="botoes">
      <button class="primario" type="submit" ?disabled=${!r || "erro" in r}>Gravar no dente</button>
      <button type="button" data-act="rx-medir-limpar">Marcar de novo</button>
    </div>
  </form>`;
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
      ${m ? painelMedida(ctx, m) : nothing}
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

function gravar(ctx: Ctx): void {
  const e = aberto;
  const m = e?.medindo;
  if (!e || !m) return;
  m.erro = "";
  const r = medida(m);
  if (!r || "erro" in r) return ctx.desenhar();
  if (!/^(?:[1-4][1-8]|[5-8][1-5])$/.test(m.dente.trim())) {
    m.erro = "Dente inválido: use a numeração FDI (ex.: 36).";
    return ctx.desenhar();
  }
  if (!m.canal.trim()) {
    m.erro = "Diga em qual canal a lima estava.";
    return ctx.desenhar();
  }
  const loc = m.loc.trim() ? num(m.loc) : undefined;
  if (loc !== undefined && !(loc > 0)) {
    m.erro = "O comprimento do localizador precisa ser um número em mm.";
    return ctx.desenhar();
  }
  const esc = escolher(Math.round(r.trabalho * 10) / 10, loc, m.escolha || undefined);
  if ("erro" in esc) {
    m.erro = esc.erro;
    return ctx.desenhar();
  }
  const p = ctx.db()?.patients[e.pid];
  if (!p) return;
  const dente = m.dente.trim();
  const d = gravarMedida(p.teeth?.[dente], {
    dente,
    canal: m.canal.trim(),
    rxId: e.rx.id ?? "",
    marcas: { ref: m.pontos[0]!, ponta: m.pontos[1]!, apice: m.pontos[2]!, lima: num(m.lima), recuo: m.recuo.trim() ? num(m.recuo) : 0 },
    medida: r,
    ...(loc !== undefined ? { loc } : {}),
    escolha: esc,
    quando: regAgora(ctx.agora()),
    novoId: () => uid("s", ctx.agora()),
  });
  salvarPaciente(ctx, { ...p, teeth: { ...(p.teeth ?? {}), [dente]: d } });
  e.gravado = `Gravado no dente ${dente}, canal ${m.canal.trim()}: CT ${mmTexto(esc.ct)} mm.`;
  ctx.desenhar();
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
    aberto.medindo = aberto.medindo ? undefined : { pontos: [], dente: String(aberto.rx.dente ?? ""), canal: "", lima: "", recuo: "1", loc: "", escolha: "", erro: "" };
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
  "rx-gravar-medida": (_el, ctx, ev) => {
    ev.preventDefault();
    gravar(ctx);
  },
};

