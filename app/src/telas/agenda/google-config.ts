// The Google Agenda panel of Configurações › Agenda: per professional, whether this computer (or
// another, or the vendor's service) copies the agenda into Google, how the last pass went, and
// for the account holder the sign-in, the disconnect, the event text and the release of held-back
// removals. Everything it shows comes from "/gagenda/estado", "/gagenda/srv/estado" (the vendor's
// service) and the config record "gagenda".

import { html, nothing } from "lit-html";
import { live } from "lit-html/directives/live.js";

import { ehObjeto, type Obj } from "../../registros/json";
import { bool, num, txt } from "../../registros/valores";
import { lerJSON, nvPost } from "../../servidor/pedidos";
import { redePuxar } from "../../servidor/rede";
import type { Registro } from "../../servidor/gravar";
import { nomeCurto, profsDaClinica, type Config } from "../clinica";
import { linhaDeErro } from "../partes";
import type { Ctx, Tratadores } from "../tela";
import {
  chaveDoProf,
  chaveNova,
  corpoDesligar,
  corpoLigar,
  gagendaComChaveNova,
  gagendaDesligado,
  gagendaDesligando,
  lerEstadoServico,
  servicoLigou,
  situacaoServico,
  type EstadoServico,
} from "./google-servico";

/** One binding as "/gagenda/estado" reports it. */
export interface LigacaoGoogle {
  ligado: boolean;
  semAcesso: boolean;
  email: string;
  desde: string;
  detalhe: string;
  erro: string;
  ultima: string;
  faltam: number;
  bloqueio: number;
  apagando: boolean;
}

export interface EstadoGoogle {
  disponivel: boolean;
  estacao: boolean;
  profs: Record<string, LigacaoGoogle>;
  comp: string;
  restos: number;
  esperaSinc: boolean;
}

export function lerEstadoGoogle(j: Obj): EstadoGoogle {
  const profs: Record<string, LigacaoGoogle> = {};
  for (const [id, b] of Object.entries(ehObjeto(j.profs) ? j.profs : {}))
    if (ehObjeto(b))
      profs[id] = {
        ligado: bool(b.ligado),
        semAcesso: bool(b.semAcesso),
        email: txt(b.email),
        desde: txt(b.desde),
        detalhe: txt(b.detalhe),
        erro: txt(b.erro),
        ultima: txt(b.ultima),
        faltam: num(b.faltam),
        bloqueio: num(b.bloqueio),
        apagando: bool(b.apagando),
      };
  return { disponivel: bool(j.disponivel), estacao: bool(j.estacao), profs, comp: txt(j.comp), restos: num(j.restos), esperaSinc: bool(j.esperaSinc) };
}

/** "12/03/2026 às 14:30" in this computer's time of an RFC 3339 instant; empty when it is not one. */
export function momentoBr(t: string): string {
  const ms = /^\d{4}-\d\d-\d\dT\d\d:\d\d/.test(t) ? Date.parse(t) : NaN;
  if (!Number.isFinite(ms)) return "";
  const d = new Date(ms);
  const d2 = (n: number) => String(n).padStart(2, "0");
  return `${d2(d.getDate())}/${d2(d.getMonth() + 1)}/${d.getFullYear()} às ${d2(d.getHours())}:${d2(d.getMinutes())}`;
}

/** The state word of the last pass, as the clinic reads it. */
export function erroEmPalavras(erro: string): string {
  switch (erro) {
    case "":
      return "";
    case "religar":
      return "O Google não aceita mais o acesso guardado. Ligue de novo com o Google.";
    case "permissao":
      return "Falta a permissão do calendário. Ligue de novo e marque a caixa do Google Agenda na tela do Google.";
    case "sem-conexao":
      return "O Google não respondeu (sem internet ou pedindo para esperar). O Tavik tenta de novo sozinho.";
    default:
      return `O Google recusou a última cópia: ${erro}`;
  }
}

/** What the panel says and offers for one professional. */
export interface SituacaoGoogle {
  estado: string;
  notas: string[];
  /** This computer holds the binding: disconnect and event text apply. */
  aqui: boolean;
  /** A sign-in from here makes sense. */
  ligar: boolean;
  bloqueio: number;
  detalhe: string;
}

export function situacaoGoogle(est: EstadoGoogle, entrada: unknown, prof: string): SituacaoGoogle {
  const b = est.profs[prof];
  if (!b) {
    const e = ehObjeto(entrada) ? entrada : {};
    const comp = txt(e.comp);
    const base = { notas: [], aqui: false, bloqueio: 0, detalhe: "" };
    if (comp === "servico") return { ...base, estado: "Ligado pelo serviço do Tavik.", ligar: false };
    if (comp && comp !== est.comp)
      return { ...base, estado: `Ligado no computador ${txt(e.nome) || "de outra pessoa da clínica"}.`, ligar: true };
    return { ...base, estado: "Não ligado ao Google Agenda.", ligar: true };
  }
  const notas: string[] = [];
  let estado: string;
  if (b.apagando) estado = "Desligando: a agenda do Tavik vai ser apagada do Google.";
  else if (b.semAcesso) estado = "Sem acesso ao Google neste computador. Ligue de novo com o Google.";
  else {
    estado = b.email ? `Ligado ao Google (${b.email}).` : "Ligado ao Google.";
    const desde = momentoBr(b.desde);
    if (desde) notas.push(`Desde ${desde}.`);
    const ultima = momentoBr(b.ultima);
    notas.push(ultima ? `Última cópia para o Google: ${ultima}.` : "Ainda não terminou a primeira cópia para o Google.");
  }
  const erro = erroEmPalavras(b.erro);
  if (erro) notas.push(erro);
  if (b.faltam > 0) notas.push(b.faltam === 1 ? "Falta 1 mudança: vai na próxima cópia." : `Faltam ${b.faltam} mudanças: vão nas próximas cópias.`);
  return {
    estado,
    notas,
    aqui: true,
    ligar: b.apagando || b.semAcesso || b.erro === "religar" || b.erro === "permissao",
    bloqueio: b.bloqueio,
    detalhe: b.detalhe,
  };
}

/** A sign-in ended: the binding shows up working, new or signed in again. */
export function ligacaoApareceu(antes: LigacaoGoogle | undefined, depois: LigacaoGoogle | undefined): boolean {
  return !!depois?.ligado && (!antes?.ligado || antes.desde !== depois.desde);
}

/**
 * The config record "gagenda" with the clinic's zone, on the page's first change of it: the
 * browser's zone, or São Paulo's when the browser names none. Null when it already has one.
 */
export function gagendaComFuso(rec: unknown, fuso: string): Registro | null {
  const r = ehObjeto(rec) ? rec : {};
  if (txt(r.fuso)) return null;
  return { ...r, id: "gagenda", fuso: fuso || "America/Sao_Paulo" };
}

const fusoDoNavegador = (): string => {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
};

export const OPCOES_DETALHE: readonly (readonly [string, string])[] = [
  ["", "Só “Consulta (Tavik)”, sem dados do paciente"],
  ["proc", "O procedimento, como “Limpeza (Tavik)”"],
  ["nome", "O primeiro nome do paciente e o procedimento, como “Ana · Limpeza (Tavik)”"],
];

// a sign-in stays pending in the program for 10 minutes
const ESPERA_LOGIN_MS = 10 * 60_000;
const INTERVALO_MS = 2000;
const RELER_MS = 30_000;

const vista: {
  estado: EstadoGoogle | undefined;
  servico: EstadoServico | undefined;
  lidoEm: number;
  lendo: boolean;
  erro: string;
  /** A sign-in in the browser: here (antes) or through the service (chave, the new key). */
  esperando: { prof: string; antes: LigacaoGoogle | undefined; ate: number; chave?: string } | null;
  desligar: string;
  lgpd: { prof: string; detalhe: string } | null;
} = { estado: undefined, servico: undefined, lidoEm: 0, lendo: false, erro: "", esperando: null, desligar: "", lgpd: null };

function lerEstado(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c || vista.lendo) return Promise.resolve();
  vista.lendo = true;
  // the service's state only adds to the panel: when it cannot be read, the panel goes without it
  void lerJSON(c, "/gagenda/srv/estado").then(
    (j) => {
      vista.servico = lerEstadoServico(j);
      ctx.pedirDesenho();
    },
    () => undefined,
  );
  return lerJSON(c, "/gagenda/estado").then(
    (j) => {
      vista.lendo = false;
      vista.lidoEm = ctx.agora();
      vista.estado = lerEstadoGoogle(j);
      const e = vista.esperando;
      if (e?.chave) {
        // the promotion is the program's change of the binding: the page takes it from the program
        const chave = e.chave;
        void redePuxar(c).then(() => {
          if (vista.esperando?.chave !== chave || !servicoLigou(ctx.db()?.config.gagenda, e.prof, chave)) return;
          vista.esperando = null;
          ctx.avisar("Google Agenda ligado pelo serviço do Tavik.");
          ctx.pedirDesenho();
        });
      } else if (e && ligacaoApareceu(e.antes, vista.estado.profs[e.prof])) {
        vista.esperando = null;
        ctx.avisar("Google Agenda ligado.");
      }
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.lendo = false;
      vista.lidoEm = ctx.agora();
      vista.erro = e.message;
      ctx.pedirDesenho();
    },
  );
}

/** Reads the status again until the binding shows up, the sign-in expires or the panel is gone. */
function acompanhar(ctx: Ctx): void {
  setTimeout(() => {
    const e = vista.esperando;
    if (!e) return;
    if (ctx.agora() > e.ate || !document.querySelector("[data-gagenda]")) {
      vista.esperando = null;
      ctx.pedirDesenho();
      return;
    }
    void lerEstado(ctx).then(() => acompanhar(ctx));
  }, INTERVALO_MS);
}

/** A changing route; the status is read again after it, whatever it answered. */
function mudar(ctx: Ctx, rota: string, corpo: Obj, feito: string): void {
  const c = ctx.programa();
  if (!c) return;
  vista.erro = "";
  nvPost(c, rota, corpo).then(
    () => {
      ctx.avisar(feito);
      void lerEstado(ctx);
    },
    (e: Error) => {
      vista.erro = e.message;
      void lerEstado(ctx);
    },
  );
}

function linhaProf(est: EstadoGoogle, ga: Obj, porProf: Obj, id: string, nome: string, titular: boolean) {
  const s = situacaoGoogle(est, porProf[id], id);
  const sv = situacaoServico(vista.servico, ga, id);
  const esperando = vista.esperando?.prof === id;
  const podeLigar = titular && s.ligar && est.disponivel && !est.estacao && !esperando;
  // again when the service lost the access or the permission
  const podeServico =
    titular && !!vista.servico?.ativo && !est.estacao && !s.aqui && !esperando && (!sv.servico || sv.notas.length > 0 || sv.erro === "religar" || sv.erro === "permissao");
  return html`<li class="ga-prof" data-prof=${id}>
    <b>${nome}</b>: <span>${sv.estado || s.estado}</span>
    ${[...s.notas, ...sv.notas, erroEmPalavras(sv.erro)].filter((n) => n).map((n) => html`<br /><span class="discreto">${n}</span>`)}
    ${sv.bloqueio > 0
      ? html`<p role="alert">O serviço do Tavik segurou ${sv.bloqueio === 1 ? "1 remoção" : `${sv.bloqueio} remoções`} de eventos no Google, por serem muitas de uma vez.
          Confira a agenda; se ela estiver certa, libere.
          ${titular ? html`<button data-act="cfg-ga-srv-podetirar" data-prof=${id}>Pode tirar do Google</button>` : nothing}</p>`
      : nothing}
    ${s.bloqueio > 0
      ? html`<p role="alert">O Tavik segurou ${s.bloqueio === 1 ? "1 remoção" : `${s.bloqueio} remoções`} de eventos no Google, por serem muitas de uma vez.
          Confira a agenda; se ela estiver certa, libere.
          ${titular ? html`<button data-act="cfg-ga-podetirar" data-prof=${id}>Pode tirar do Google</button>` : nothing}</p>`
      : nothing}
    ${esperando ? html`<p class="discreto" role="status">Termine o login do Google no navegador que abriu. Esta tela atualiza sozinha.</p>` : nothing}
    ${titular && s.aqui
      ? html`<label>O que aparece no evento do Google
          <select data-campo="cfg-ga-detalhe" data-prof=${id}>
            ${OPCOES_DETALHE.map(([v, r]) => html`<option value=${v} .selected=${live(v === s.detalhe)}>${r}</option>`)}
          </select>
        </label>`
      : nothing}
    ${vista.lgpd?.prof === id
      ? html`<div role="alertdialog" aria-label="Aviso sobre a LGPD">
          <p>Com esta opção, o nome do paciente e o procedimento são dados de saúde e vão para a conta do Google do profissional.
            Pela LGPD, a clínica responde por eles: só confirme se essa conta é de uso profissional e protegida.</p>
          <div class="botoes">
            <button class="primario" data-act="cfg-ga-lgpd-sim">Confirmo: mostrar no Google</button>
            <button data-act="cfg-ga-lgpd-nao">Cancelar</button>
          </div>
        </div>`
      : nothing}
    ${vista.desligar === id
      ? html`<div role="alertdialog" aria-label="Desligar o Google Agenda">
          <label class="marca-caixa"><input type="checkbox" name="ga-apagar" />Apagar também do Google a agenda “Tavik” com os eventos que o Tavik pôs lá</label>
          <div class="botoes">
            <button class="primario" data-act="cfg-ga-desligar-sim" data-prof=${id}>Desligar</button>
            <button data-act="cfg-ga-desligar-nao">Cancelar</button>
          </div>
        </div>`
      : html`<div class="botoes">
          ${podeLigar ? html`<button data-act="cfg-ga-ligar" data-prof=${id}>Ligar com o Google</button>` : nothing}
          ${podeServico ? html`<button data-act="cfg-ga-servico" data-prof=${id} data-nome=${nome}>Usar o serviço do Tavik</button>` : nothing}
          ${titular && (s.aqui || sv.servico) && !esperando ? html`<button data-act="cfg-ga-desligar" data-prof=${id}>Desligar</button>` : nothing}
        </div>`}
  </li>`;
}

export function painelGoogle(ctx: Ctx) {
  if (!ctx.programa())
    return html`<fieldset class="ga"><legend>Google Agenda</legend>
      <p class="discreto">A agenda vai para o Google pelo programa do computador; aqui, no navegador, não se liga.</p></fieldset>`;
  if (!vista.lendo && (!vista.estado || ctx.agora() - vista.lidoEm > RELER_MS)) void lerEstado(ctx);
  const est = vista.estado;
  const config: Config = ctx.db()!.config;
  const ga = ehObjeto(config.gagenda) ? config.gagenda : {};
  const porProf = ehObjeto(ga.porProf) ? ga.porProf : {};
  const titular = ctx.papel() === "titular";
  return html`<fieldset class="ga" data-gagenda>
    <legend>Google Agenda</legend>
    <p class="discreto">O Tavik copia a agenda de cada profissional para uma agenda “Tavik” na conta do Google dele, que aparece no celular.</p>
    ${linhaDeErro(vista.erro)}
    ${!est
      ? vista.erro
        ? nothing
        : html`<p class="discreto">Lendo…</p>`
      : html`${!est.disponivel ? html`<p class="discreto">O Google Agenda ainda não está disponível nesta versão do Tavik.</p>` : nothing}
          ${est.estacao && titular ? html`<p class="discreto">Para ligar, use o computador base da clínica: o login do Google abre no navegador dele.</p>` : nothing}
          ${!titular ? html`<p class="discreto">Só o titular da conta liga ou desliga o Google Agenda.</p>` : nothing}
          ${est.esperaSinc ? html`<p role="status">A cópia para o Google espera a primeira sincronização deste computador terminar.</p>` : nothing}
          ${est.restos > 0 ? html`<p class="discreto">${est.restos === 1 ? "1 agenda antiga ainda vai" : `${est.restos} agendas antigas ainda vão`} ser apagada${est.restos === 1 ? "" : "s"} do Google.</p>` : nothing}
          <ul class="ga-profs">
            ${profsDaClinica(config).map((p) => linhaProf(est, ga, porProf, p.id, nomeCurto(p) || p.id, titular))}
          </ul>`}
  </fieldset>`;
}

const prof = (el: HTMLElement): string => el.dataset.prof ?? "";

export const TRATADORES_GOOGLE: Required<Pick<Tratadores, "acoes" | "campos">> = {
  acoes: {
    "cfg-ga-ligar": (el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      const id = prof(el);
      const fuso = gagendaComFuso(ctx.db()?.config.gagenda, fusoDoNavegador());
      if (fuso) ctx.salvar("config", fuso);
      vista.erro = "";
      nvPost(c, "/gagenda/ligar", { prof: id }).then(
        () => {
          vista.esperando = { prof: id, antes: vista.estado?.profs[id], ate: ctx.agora() + ESPERA_LOGIN_MS };
          ctx.desenhar();
          acompanhar(ctx);
        },
        (e: Error) => {
          vista.erro = e.message;
          ctx.desenhar();
        },
      );
    },
    "cfg-ga-desligar": (el, ctx) => {
      vista.desligar = prof(el);
      ctx.desenhar();
    },
    "cfg-ga-desligar-nao": (_el, ctx) => {
      vista.desligar = "";
      ctx.desenhar();
    },
    "cfg-ga-desligar-sim": (el, ctx) => {
      const caixa = el.closest("[role=alertdialog]")?.querySelector<HTMLInputElement>("input[name=ga-apagar]");
      const apagar = caixa?.checked === true;
      const id = prof(el);
      const rec = ctx.db()?.config.gagenda;
      vista.desligar = "";
      const c = ctx.programa();
      if (c && situacaoServico(vista.servico, rec, id).servico) {
        // marked first: when the service cannot be reached, the program sends it again later
        const marcado = gagendaDesligando(rec, id, apagar);
        const corpo = corpoDesligar(rec, id, apagar);
        ctx.salvar("config", marcado);
        vista.erro = "";
        nvPost(c, "/gagenda/srv/desligar", corpo).then(
          () => {
            const fim = gagendaDesligado(ctx.db()?.config.gagenda ?? marcado, id, txt(corpo.chave));
            if (fim) ctx.salvar("config", fim);
            ctx.avisar("Google Agenda desligado do serviço do Tavik.");
            void lerEstado(ctx);
          },
          (e: Error) => {
            vista.erro = e.message;
            void lerEstado(ctx);
          },
        );
      } else mudar(ctx, "/gagenda/desligar", { prof: id, apagar }, "Google Agenda desligado.");
      ctx.desenhar();
    },
    "cfg-ga-servico": (el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      const id = prof(el);
      const chave = chaveNova();
      const rec = gagendaComChaveNova(ctx.db()?.config.gagenda, id, chave, fusoDoNavegador());
      ctx.salvar("config", rec);
      vista.erro = "";
      nvPost(c, "/gagenda/srv/ligar", corpoLigar(rec, id, chave, el.dataset.nome ?? "")).then(
        () => {
          // the panel reads the service's state until the binding is promoted (that read wakes it)
          vista.esperando = { prof: id, antes: undefined, ate: ctx.agora() + ESPERA_LOGIN_MS, chave };
          ctx.desenhar();
          acompanhar(ctx);
        },
        (e: Error) => {
          vista.erro = e.message;
          ctx.desenhar();
        },
      );
    },
    "cfg-ga-srv-podetirar": (el, ctx) => {
      const id = prof(el);
      mudar(ctx, "/gagenda/srv/pode-tirar", { prof: id, chave: chaveDoProf(ctx.db()?.config.gagenda, id) }, "As remoções vão para o Google na próxima passada do serviço.");
    },
    "cfg-ga-lgpd-sim": (_el, ctx) => {
      const l = vista.lgpd;
      vista.lgpd = null;
      if (l) mudar(ctx, "/gagenda/opcoes", { prof: l.prof, detalhe: l.detalhe, ciente: true }, "O evento do Google muda na próxima cópia.");
      ctx.desenhar();
    },
    "cfg-ga-lgpd-nao": (_el, ctx) => {
      vista.lgpd = null;
      ctx.desenhar();
    },
    "cfg-ga-podetirar": (el, ctx) => mudar(ctx, "/gagenda/pode-tirar", { prof: prof(el) }, "As remoções vão para o Google na próxima cópia."),
  },
  campos: {
    "cfg-ga-detalhe": (el, ctx) => {
      const detalhe = (el as HTMLSelectElement).value;
      // patient data goes to Google only after the notice is confirmed
      if (detalhe) vista.lgpd = { prof: prof(el), detalhe };
      else {
        vista.lgpd = null;
        mudar(ctx, "/gagenda/opcoes", { prof: prof(el), detalhe: "" }, "O evento do Google muda na próxima cópia.");
      }
      ctx.desenhar();
    },
  },
};
