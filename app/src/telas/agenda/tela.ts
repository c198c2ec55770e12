// "Agenda": the day (one column per professional) or the week (one column per day) of the
// agenda, with the working hours, the free times, the Google busy times, and appointments
// that can be dragged to another time.

import { html, nothing } from "lit-html";

import { ler, loja, VISTA_AGENDA } from "../../armazenamento";
import { dataLocal, somarDias } from "../../registros/relogio";
import { ativo, STATUS_ROTULO, type Agendamento } from "../../registros/tipos-agenda";
import type { Profissional } from "../../registros/tipos-config";
import { nomeCurto, profDoLogin, profsDaClinica, type Config } from "../clinica";
import { dataCurta, dataLonga, mesAno } from "../formato";
import type { Ctx, Tela } from "../tela";
import { instalarArrasto } from "./arrastar";
import { doDia, livresDoDia, moverConsulta, nomeNaAgenda } from "./dados";
import { expedienteDoDia, intervaloDe, paraHora, type Intervalo } from "./expediente";
import { ACOES_FOLHA, CAMPOS_FOLHA, FORMULARIOS_FOLHA, abrirNova, abrirDetalhes } from "./folha";
import { diasDaSemana, dispor, faixaHoras, segundaDe } from "./grade";
import { ocupadoGoogle } from "./google";

/** Pixels per minute of the grid. */
const PX_MIN = 1.2;
const PASSO_LIVRE = 30;

type Modo = "dia" | "semana";

const vista: { dia: string; modo: Modo; prof: string; desmarcadas: boolean; rolarParaAgora: boolean } = {
  dia: "",
  modo: "dia",
  prof: "",
  desmarcadas: false,
  rolarParaAgora: true,
};

/** Once drawn, today's grid scrolls to the hour now. */
function rolarParaAgora(): void {
  if (!vista.rolarParaAgora) return;
  vista.rolarParaAgora = false;
  requestAnimationFrame(() => {
    const rolagem = document.querySelector<HTMLElement>(".ag-rolagem");
    const agora = document.querySelector<HTMLElement>(".ag-agora");
    if (rolagem && agora) rolagem.scrollTop = Math.max(0, agora.offsetTop - 90);
  });
}

function guardarModo(m: Modo): void {
  vista.modo = m;
  try {
    loja()?.setItem(VISTA_AGENDA, m);
  } catch {
    // the choice lasts this session only
  }
}

export interface Coluna {
  data: string;
  /** The professional whose agenda it shows; empty: everyone's. */
  prof: string;
  titulo: string;
  cor?: string;
  expediente: Intervalo[];
  itens: Agendamento[];
  google: Intervalo[];
  livres: number[];
}

const hoje = (ctx: Ctx): string => dataLocal(ctx.agora());

/**
 * The professional of the view: the one chosen, or the only one. A week is always one
 * professional's: without a choice, the one working in this window, else the first.
 */
function profDaVista(ctx: Ctx, profs: Profissional[]): string {
  if (vista.prof && profs.some((p) => p.id === vista.prof)) return vista.prof;
  if (profs.length === 1) return profs[0]!.id;
  return vista.modo === "semana" ? (profDoLogin(ctx.db()!.config, ctx.login().profAtual) ?? profs[0]!.id) : "";
}

function coluna(ctx: Ctx, config: Config, data: string, prof: string, titulo: string, cor?: string): Coluna {
  const unico = profsDaClinica(config).length <= 1;
  const itens = doDia(ctx, data).filter((a) => ativo(a.status) && a.time && (!prof || unico || a.prof === prof || a.prof === "*"));
  return {
    data, prof, titulo, cor, itens,
    expediente: expedienteDoDia(config, prof, data),
    google: prof ? ocupadoGoogle(config, prof, data) : [],
    livres: prof ? livresDoDia(ctx, data, prof, PASSO_LIVRE) : [],
  };
}

function colunasDaVista(ctx: Ctx): Coluna[] {
  const config = ctx.db()!.config;
  const profs = profsDaClinica(config);
  const prof = profDaVista(ctx, profs);
  if (vista.modo === "dia") {
    const quais = prof ? profs.filter((p) => p.id === prof) : profs;
    return quais.map((p) => coluna(ctx, config, vista.dia, p.id, nomeCurto(p), p.cor));
  }
  const semana = diasDaSemana(vista.dia, true);
  const cols = semana.map((d) => coluna(ctx, config, d, prof, dataCurta(d)));
  // Sunday only when someone works or is booked on it
  const domingo = cols[6]!;
  return domingo.itens.length || domingo.expediente.length ? cols : cols.slice(0, 6);
}

function item(ctx: Ctx, a: Agendamento, faixa: Intervalo, pos: { col: number; cols: number }, cores: Map<string, string>) {
  const iv = intervaloDe(a);
  const nome = nomeNaAgenda(ctx, a);
  const fim = paraHora(Math.min(iv.e, 1440));
  const rotulo = `${a.time} a ${fim}, ${nome}${a.proc ? `, ${a.proc}` : ""}, ${a.tipo === "bloqueio" ? "bloqueio" : STATUS_ROTULO[a.status]}`;
  const estilo = `top:${(iv.s - faixa.s) * PX_MIN}px;height:${Math.max(18, (Math.min(iv.e, faixa.e) - iv.s) * PX_MIN - 2)}px;left:calc(${(pos.col / pos.cols) * 100}% + 2px);width:calc(${100 / pos.cols}% - 4px);--cor:${cores.get(a.prof ?? "") ?? "var(--marca)"}`;
  const curto = iv.e - iv.s < 35;
  return html`<button class="ag-item ${a.tipo === "bloqueio" ? "ag-bloqueio" : `st-${a.status}`} ${curto ? "curto" : ""}" style=${estilo}
    data-act="ag-ver" data-id=${a.id} aria-label=${rotulo} title=${rotulo}>
    <span class="ag-hora">${a.time}</span>
    <span class="ag-nome">${nome}</span>
    ${!curto && a.proc ? html`<span class="ag-proc">${a.proc}</span>` : nothing}
    ${a.serie ? html`<span class="ag-serie" aria-hidden="true" title="Repetida">↻</span>` : nothing}
  </button>`;
}

function colunaGrade(ctx: Ctx, c: Coluna, faixa: Intervalo, cores: Map<string, string>) {
  const pos = dispor(c.itens.map((a) => ({ ...intervaloDe(a), a })));
  const agora = new Date(ctx.agora());
  const minAgora = agora.getHours() * 60 + agora.getMinutes();
  const ehHoje = c.data === hoje(ctx);
  return html`<div class="ag-col ${ehHoje ? "hoje" : ""}" data-act="ag-vazio" data-data=${c.data} data-prof=${c.prof}
    role="group" aria-label=${`${dataLonga(c.data)}${c.prof && vista.modo === "dia" ? `, ${c.titulo}` : ""}`}>
    ${c.expediente.map(
      (iv) => html`<div class="ag-expediente" style="top:${(iv.s - faixa.s) * PX_MIN}px;height:${(iv.e - iv.s) * PX_MIN}px"></div>`,
    )}
    ${c.livres.map(
      (m) => html`<button class="ag-livre" tabindex="-1" data-act="ag-livre" data-data=${c.data} data-prof=${c.prof} data-hora=${paraHora(m)}
        style="top:${(m - faixa.s) * PX_MIN + 1}px;height:${PASSO_LIVRE * PX_MIN - 2}px" aria-label="Livre às ${paraHora(m)}">${paraHora(m)}</button>`,
    )}
    ${c.google.map(
      (iv) => html`<div class="ag-google" style="top:${(Math.max(iv.s, faixa.s) - faixa.s) * PX_MIN}px;height:${(Math.min(iv.e, faixa.e) - Math.max(iv.s, faixa.s)) * PX_MIN}px"
        title="Ocupado no Google">Ocupado no Google</div>`,
    )}
    ${[...pos].map(([x, p]) => item(ctx, x.a, faixa, p, cores))}
    ${ehHoje && minAgora >= faixa.s && minAgora <= faixa.e
      ? html`<div class="ag-agora" style="top:${(minAgora - faixa.s) * PX_MIN}px" aria-hidden="true"></div>`
      : nothing}
  </div>`;
}

function grade(ctx: Ctx, cols: Coluna[]) {
  const faixa = faixaHoras(cols.flatMap((c) => c.expediente), cols.flatMap((c) => c.itens.map(intervaloDe)));
  const horas: number[] = [];
  for (let m = faixa.s; m < faixa.e; m += 60) horas.push(m);
  const cores = new Map(profsDaClinica(ctx.db()!.config).map((p) => [p.id, p.cor]));
  const altura = (faixa.e - faixa.s) * PX_MIN;
  return html`<div class="ag-grade" style="--cols:${cols.length};--hora:${60 * PX_MIN}px" data-ini=${faixa.s}>
    <div class="ag-canto"></div>
    ${cols.map(
      (c) => html`<div class="ag-cab ${c.data === hoje(ctx) ? "hoje" : ""}" style=${c.cor ? `--cor:${c.cor}` : ""}>
        ${vista.modo === "semana"
          ? html`<button data-act="ag-ir-dia" data-data=${c.data} title="Ver o dia">${c.titulo}</button>`
          : html`<span class="ag-prof-cab" title=${c.titulo}>${c.titulo}</span>`}
        <span class="discreto">${c.itens.filter((a) => a.tipo !== "bloqueio").length || "—"}</span>
      </div>`,
    )}
    <div class="ag-horas" style="height:${altura}px">${horas.map((m) => html`<span style="top:${(m - faixa.s) * PX_MIN}px">${paraHora(m)}</span>`)}</div>
    ${cols.map((c) => html`<div class="ag-corpo" style="height:${altura}px">${colunaGrade(ctx, c, faixa, cores)}</div>`)}
  </div>`;
}

function desmarcadas(ctx: Ctx, cols: Coluna[]) {
  const datas = [...new Set(cols.map((c) => c.data))];
  const lista = datas.flatMap((d) => doDia(ctx, d).filter((a) => !ativo(a.status)));
  if (!lista.length) return nothing;
  return html`<details class="ag-desmarcadas" ?open=${vista.desmarcadas}>
    <summary data-act="ag-desmarcadas">Desmarcadas e canceladas (${lista.length})</summary>
    <ul>
      ${lista.map(
        (a) => html`<li><button data-act="ag-ver" data-id=${a.id}>${dataCurta(a.date)} ${a.time} · ${nomeNaAgenda(ctx, a)} · ${STATUS_ROTULO[a.status]}</button></li>`,
      )}
    </ul>
  </details>`;
}

function barra(profs: Profissional[], prof: string) {
  const titulo = vista.modo === "dia" ? dataLonga(vista.dia) : `Semana de ${dataCurta(segundaDe(vista.dia)).slice(4)} · ${mesAno(vista.dia)}`;
  return html`<div class="ag-barra" role="toolbar" aria-label="Navegar na agenda">
    <div class="ag-nav">
      <button data-act="ag-hoje">Hoje</button>
      <button data-act="ag-passo" data-n="-1" aria-label=${vista.modo === "dia" ? "Dia anterior" : "Semana anterior"}>‹</button>
      <button data-act="ag-passo" data-n="1" aria-label=${vista.modo === "dia" ? "Próximo dia" : "Próxima semana"}>›</button>
      <input type="date" data-campo="ag-data" .value=${vista.dia} aria-label="Ir para a data" />
      <h2 class="ag-titulo" aria-live="polite">${titulo}</h2>
    </div>
    <div class="ag-opcoes">
      <div class="segmentos" role="radiogroup" aria-label="Ver">
        ${(["dia", "semana"] as const).map(
          (m) => html`<button role="radio" aria-checked=${vista.modo === m ? "true" : "false"} data-act="ag-modo" data-modo=${m}>${m === "dia" ? "Dia" : "Semana"}</button>`,
        )}
      </div>
      ${profs.length > 1
        ? html`<label class="campo">Profissional
            <select data-campo="ag-prof">
              ${vista.modo === "dia" ? html`<option value="" ?selected=${!prof}>Todos</option>` : nothing}
              ${profs.map((p) => html`<option value=${p.id} ?selected=${prof === p.id}>${nomeCurto(p)}</option>`)}
            </select>
          </label>`
        : nothing}
      <button data-act="ag-bloquear">Bloquear horário</button>
      <button class="primario" data-act="ag-nova">Nova consulta</button>
    </div>
  </div>`;
}

function desenhar(ctx: Ctx) {
  if (!vista.dia) {
    vista.dia = hoje(ctx);
    const m = ler(loja(), VISTA_AGENDA);
    if (m === "semana" || m === "dia") vista.modo = m;
  }
  const profs = profsDaClinica(ctx.db()!.config);
  const cols = colunasDaVista(ctx);
  rolarParaAgora();
  const total = cols.reduce((n, c) => n + c.itens.filter((a) => a.tipo !== "bloqueio").length, 0);
  const livresN = cols.reduce((n, c) => n + c.livres.length, 0);
  return html`<section class="tela larga agenda" data-modo=${vista.modo}>
    <header class="cabeca-tela">
      <div>
        <h1>Agenda</h1>
        <p class="discreto">${total === 0 ? "Nenhuma consulta" : total === 1 ? "1 consulta" : `${total} consultas`}${livresN
          ? ` · ${livresN} ${livresN === 1 ? "horário livre" : "horários livres"} de ${PASSO_LIVRE} min`
          : ""}</p>
      </div>
    </header>
    ${barra(profs, profDaVista(ctx, profs))}
    <div class="ag-rolagem">${grade(ctx, cols)}</div>
    ${desmarcadas(ctx, cols)}
    <p class="discreto dica">Arraste uma consulta para remarcar, ou use Alt+↑/↓ (15 min) e Alt+←/→ (um dia) com ela selecionada.</p>
  </section>`;
}

/** Opens the agenda on a day, in the day view (from the home screen and from the week). */
export function irParaDia(ctx: Ctx, data: string): void {
  vista.dia = data;
  vista.rolarParaAgora = true;
  guardarModo("dia");
  ctx.irPara("agenda");
}

function minutoDoClique(el: HTMLElement, e: Event): number {
  const grade = el.closest<HTMLElement>(".ag-grade");
  const ini = Number(grade?.dataset.ini ?? 480);
  const y = (e as MouseEvent).clientY - el.getBoundingClientRect().top;
  return ini + Math.floor(y / PX_MIN / 15) * 15;
}

export const TELA_AGENDA: Tela = {
  aba: "agenda",
  desenhar,
  acoes: {
    "ag-hoje": (_el, ctx) => {
      vista.dia = hoje(ctx);
      vista.rolarParaAgora = true;
      ctx.desenhar();
    },
    "ag-passo": (el, ctx) => {
      vista.dia = somarDias(vista.dia, Number(el.dataset.n) * (vista.modo === "dia" ? 1 : 7));
      ctx.desenhar();
    },
    "ag-modo": (el, ctx) => {
      guardarModo(el.dataset.modo === "semana" ? "semana" : "dia");
      ctx.desenhar();
    },
    "ag-ir-dia": (el, ctx) => irParaDia(ctx, el.dataset.data ?? vista.dia),
    "ag-desmarcadas": (_el, ctx) => {
      vista.desmarcadas = !vista.desmarcadas;
      ctx.desenhar();
    },
    "ag-nova": (_el, ctx) => abrirNova(ctx, { date: vista.dia, prof: vista.prof }),
    "ag-bloquear": (_el, ctx) => abrirNova(ctx, { date: vista.dia, prof: vista.prof, tipo: "bloqueio" }),
    "ag-livre": (el, ctx) => abrirNova(ctx, { date: el.dataset.data, prof: el.dataset.prof, time: el.dataset.hora }),
    "ag-vazio": (el, ctx, e) =>
      abrirNova(ctx, { date: el.dataset.data, prof: el.dataset.prof || vista.prof, time: paraHora(Math.max(0, minutoDoClique(el, e))) }),
    "ag-ver": (el, ctx) => abrirDetalhes(ctx, el.dataset.id ?? ""),
    ...ACOES_FOLHA,
  },
  formularios: FORMULARIOS_FOLHA,
  campos: {
    "ag-data": (el, ctx) => {
      const v = (el as HTMLInputElement).value;
      if (/^\d{4}-\d\d-\d\d$/.test(v)) {
        vista.dia = v;
        ctx.desenhar();
      }
    },
    "ag-prof": (el, ctx) => {
      vista.prof = (el as HTMLSelectElement).value;
      ctx.desenhar();
    },
    ...CAMPOS_FOLHA,
  },
  instalar(ctx) {
    // Enter in the sheet's patient search takes the first patient found
    document.addEventListener("keydown", (e) => {
      const el = e.target as HTMLInputElement;
      if (e.key !== "Enter" || el.name !== "busca" || el.dataset.campo !== "ag-f") return;
      const primeiro = document.querySelector<HTMLElement>("#sheet .sugestoes button");
      e.preventDefault();
      primeiro?.click();
    });
    instalarArrasto(ctx, {
      pxMin: PX_MIN,
      mover: (id, date, time, prof) => {
        const a = ctx.db()?.appts[id];
        if (a) moverConsulta(ctx, a, date, time, prof);
      },
    });
  },
};
