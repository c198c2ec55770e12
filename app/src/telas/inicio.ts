// "Início": the day at a glance: today's agenda, the notices and, for a new clinic, the first
// steps.

import { html, nothing } from "lit-html";

import { FATIADOR_DA_PAGINA } from "../casca/fatias";
import { ehObjeto, type Obj } from "../registros/json";
import { dataBr, dataLocal, regAgora } from "../registros/relogio";
import { STATUS_ROTULO } from "../registros/tipos-agenda";
import { lerJSON } from "../servidor/pedidos";
import { nomeNaAgenda, prepararAgendaPorDia, soDoDia } from "./agenda/dados";
import { abrirNova } from "./agenda/folha";
import { irParaDia } from "./agenda/tela";
import { nomeCurto, profPorId, profsDaClinica } from "./clinica";
import { vencidasDoInicio } from "./financeiro-tela";
import { dataLonga, moeda, saudacao } from "./formato";
import { ACOES_ALARME_IA, secaoAlarmeIA } from "./inicio/alarme-ia";
import { secaoAvisosWa } from "./inicio/avisos-wa";
import { secaoAgendadosLink } from "./inicio/agendados-link";
import { ACOES_AREA_COLEGA_INICIO, secaoAreaColega } from "./inicio/area-colega";
import { avisosDoInicio } from "./inicio/avisos";
import { ACOES_ENCAMINHADOS, secaoEncaminhados } from "./inicio/encaminhados";
import { ACOES_FORMULARIOS_INICIO, secaoFormularios } from "./inicio/formularios";
import { mostrarPassos, primeirosPassos, resumoDoDia, type IdPasso } from "./inicio/passos";
import { formNovoPaciente, prepararIndicePacientes } from "./pacientes";
import { ACOES_RETORNOS, secaoRetornos } from "./retornos/painel";
import type { Ctx, Tela } from "./tela";

const LER_A_CADA = 60_000;
const MAX_HOJE = 12;
const CONTAGEM = [
  ["confirmado", "confirmada", "confirmadas"],
  ["aguardando", "aguardando", "aguardando"],
  ["atendimento", "em atendimento", "em atendimento"],
  ["atendido", "atendida", "atendidas"],
  ["faltou", "falta", "faltas"],
] as const;
const doPrograma: { copias?: Obj; atualizacao?: Obj; lidoEm: number } = { lidoEm: 0 };

/** The backup and update states come from the program, at most once a minute. */
function lerDoPrograma(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || ctx.agora() - doPrograma.lidoEm < LER_A_CADA) return;
  doPrograma.lidoEm = ctx.agora();
  const ler = (rota: string): Promise<Obj | undefined> => lerJSON(c, rota).catch(() => undefined);
  void Promise.all([ler("/copias/estado"), ler("/atualizacao/estado")]).then(([copias, atualizacao]) => {
    Object.assign(doPrograma, { copias, atualizacao });
    ctx.pedirDesenho();
  });
}

function agendaDeHoje(ctx: Ctx) {
  const db = ctx.db()!;
  const hoje = dataLocal(ctx.agora());
  const hora = regAgora(ctx.agora()).slice(11);
  const r = resumoDoDia(soDoDia(ctx, hoje), "", hora);
  const varios = profsDaClinica(db.config).length > 1;
  const contagem = CONTAGEM.filter(([s]) => r.porStatus[s]).map(([s, um, varios]) => `${r.porStatus[s]} ${r.porStatus[s] === 1 ? um : varios}`);
  // a busy day shows from the next consultation on (the last ones once the day is over)
  const desde = r.proxima ? r.consultas.indexOf(r.proxima) : r.consultas.length;
  const ini = Math.max(0, Math.min(desde, r.consultas.length - MAX_HOJE));
  const mostradas = r.consultas.slice(ini, ini + MAX_HOJE);
  return html`<section class="painel hoje" aria-labelledby="hoje-titulo">
    <div class="cabeca-tela">
      <h2 id="hoje-titulo">Agenda de hoje</h2>
      <button data-act="ini-agenda">Abrir a agenda</button>
    </div>
    ${r.consultas.length
      ? html`<p class="discreto">${r.consultas.length === 1 ? "1 consulta" : `${r.consultas.length} consultas`}${contagem.length ? ` · ${contagem.join(" · ")}` : ""}</p>
          <ol class="lista-hoje">
            ${mostradas.map(
              (a) => html`<li class=${a === r.proxima ? "proxima" : ""}>
                <button data-act="ag-ver" data-id=${a.id}>
                  <span class="hora">${a.time}</span>
                  <span class="quem"><b>${nomeNaAgenda(ctx, a)}</b>
                    <span class="discreto">${[a.proc, varios ? nomeCurto(profPorId(db.config, a.prof)) : ""].filter(Boolean).join(" · ")}</span></span>
                  <span class="pilula st-${a.status}">${a === r.proxima ? "Próxima · " : ""}${STATUS_ROTULO[a.status]}</span>
                </button>
              </li>`,
            )}
          </ol>
          ${mostradas.length < r.consultas.length
            ? html`<button class="mais-itens" data-act="ini-agenda">Ver as ${r.consultas.length} consultas de hoje na agenda</button>`
            : nothing}`
      : html`<p class="discreto">Nenhuma consulta marcada para hoje.</p>`}
  </section>`;
}

function avisos(ctx: Ctx) {
  lerDoPrograma(ctx);
  const lista = avisosDoInicio(ctx.situacao(), doPrograma.copias, doPrograma.atualizacao);
  if (!lista.length) return nothing;
  return html`<section class="painel" aria-labelledby="avisos-titulo">
    <h2 id="avisos-titulo">Avisos</h2>
    <ul class="avisos-inicio">${lista.map((a) => html`<li class="aviso-${a.tipo}">${a.texto}</li>`)}</ul>
  </section>`;
}

const ACAO_PASSO: Record<IdPasso, string> = {
  prof: "Cadastrar",
  horario: "Definir",
  paciente: "Cadastrar",
  consulta: "Marcar",
};

function passos(ctx: Ctx) {
  const db = ctx.db()!;
  if (!mostrarPassos(db)) return nothing;
  const lista = primeirosPassos(db);
  const feitos = lista.filter((p) => p.feito).length;
  return html`<section class="painel passos" aria-labelledby="passos-titulo">
    <div class="cabeca-tela">
      <div>
        <h2 id="passos-titulo">Primeiros passos</h2>
        <p class="discreto">${feitos} de ${lista.length} feitos</p>
      </div>
      <button data-act="ini-passos-fechar">Esconder</button>
    </div>
    <ol>
      ${lista.map(
        (p) => html`<li class=${p.feito ? "feito" : ""}>
          <span class="marca-passo" aria-hidden="true">${p.feito ? "✓" : ""}</span>
          <span>${p.titulo}${p.feito ? html`<span class="sr"> (feito)</span>` : nothing}</span>
          ${p.feito ? nothing : html`<button data-act="ini-passo" data-passo=${p.id}>${ACAO_PASSO[p.id]}</button>`}
        </li>`,
      )}
    </ol>
  </section>`;
}

/** The overdue instalments of every patient: how many, the first ones, and the way to the list. */
function vencidas(ctx: Ctx) {
  if (ctx.papel() === "recepcao") return nothing;
  const v = vencidasDoInicio(ctx);
  if (!v.quantas) return nothing;
  return html`<section class="painel aviso atencao ini-vencidas" aria-labelledby="ini-venc">
    <div class="cabeca-tela">
      <h2 id="ini-venc">${v.quantas === 1 ? "1 parcela vencida" : `${v.quantas} parcelas vencidas`}</h2>
      <button data-act="ini-vencidas">Ver todas</button>
    </div>
    <ul>${v.primeiras.map((x) => html`<li>${x.p.nome}: ${moeda(x.falta)} desde ${dataBr(x.venc)}</li>`)}</ul>
  </section>`;
}

let preparando = false;
/**
 * While the home screen shows, the patients' search index and the agenda by day are made
 * ready, in slices between frames: the page never waits for them, and a search or the agenda
 * opened before they are done makes what it needs at once.
 */
function prepararListas(ctx: Ctx): void {
  if (preparando) return;
  preparando = true;
  void (async () => {
    try {
      await prepararIndicePacientes(ctx, FATIADOR_DA_PAGINA);
      await prepararAgendaPorDia(ctx, FATIADOR_DA_PAGINA);
    } finally {
      preparando = false;
    }
  })();
}

function desenhar(ctx: Ctx) {
  const hoje = dataLocal(ctx.agora());
  prepararListas(ctx);
  return html`<section class="tela inicio">
    <header class="cabeca-tela">
      <div>
        <h1>${saudacao(ctx.agora())}!</h1>
        <p class="discreto">${dataLonga(hoje)}</p>
      </div>
      <div class="botoes">
        <button data-act="ini-paciente">Novo paciente</button>
        <button class="primario" data-act="ini-consulta">Nova consulta</button>
      </div>
    </header>
    ${passos(ctx)}
    ${avisos(ctx)}
    ${secaoAlarmeIA(ctx)}
    ${secaoAvisosWa(ctx)}
    ${secaoEncaminhados(ctx)}
    ${secaoAreaColega(ctx)}
    ${secaoFormularios(ctx)}
    ${secaoAgendadosLink(ctx)}
    ${vencidas(ctx)}
    ${agendaDeHoje(ctx)}
    ${secaoRetornos(ctx)}
    <p class="discreto so-teclado">Aperte <kbd>Ctrl</kbd>+<kbd>K</kbd> para buscar um paciente e <kbd>F1</kbd> para a ajuda.</p>
  </section>`;
}

const novoPaciente = (ctx: Ctx): void => ctx.abrirFolha("Novo paciente", () => formNovoPaciente());
const novaConsulta = (ctx: Ctx): void => abrirNova(ctx, { date: dataLocal(ctx.agora()) });

export const TELA_INICIO: Tela = {
  aba: "inicio",
  desenhar,
  acoes: {
    "ini-vencidas": (_el, ctx) => ctx.irPara("fin"),
    ...ACOES_RETORNOS,
    ...ACOES_ENCAMINHADOS,
    ...ACOES_AREA_COLEGA_INICIO,
    ...ACOES_ALARME_IA,
    ...ACOES_FORMULARIOS_INICIO,
    "ini-agenda": (_el, ctx) => irParaDia(ctx, dataLocal(ctx.agora())),
    "ini-paciente": (_el, ctx) => novoPaciente(ctx),
    "ini-consulta": (_el, ctx) => novaConsulta(ctx),
    "ini-passo": (el, ctx) => {
      const passo = el.dataset.passo as IdPasso;
      if (passo === "prof") ctx.irPara("config", "prof");
      else if (passo === "horario") ctx.irPara("config", "agenda");
      else if (passo === "paciente") novoPaciente(ctx);
      else novaConsulta(ctx);
    },
    "ini-passos-fechar": (_el, ctx) => {
      const atual = ctx.db()!.config.inicio;
      ctx.salvar("config", { ...(ehObjeto(atual) ? atual : {}), id: "inicio", passos: regAgora(ctx.agora()) });
      ctx.desenhar();
    },
  },
};
