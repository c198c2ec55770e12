// The appointment sheet: the form that books a consultation or blocks agenda time (with its
// repetition), and the view of one appointment with its status, history and actions.

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataLocal, ddmm, regAgora } from "../../registros/relogio";
import { repetirAgendamento, type Frequencia } from "../../registros/repeticao";
import { STATUS_AGENDA, STATUS_ROTULO, type Agendamento, type StatusAgenda } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { nomeCurto, perfilDe, profPorId, profsDaClinica } from "../clinica";
import { dataCurta, dataLonga, quandoBr } from "../formato";
import { WA } from "../../servidor/whatsapp";
import { alertasDeSaude } from "../paciente/saude";
import { cadastrarPaciente, linhaRepetido } from "../pacientes";
import { sugestoesDePaciente } from "../pacientes/escolher";
import { repetidoQueImpede, type Repetido } from "../pacientes/repetido";
import { botoesDaFolha, folhaSemRegistro, linhaDeErro } from "../partes";
import { avisarDesfazer, type AcaoTela, type Ctx } from "../tela";
import { primeiroErro } from "../validacao";
import { choques, ctxAgenda, livresDoDia, nomeNaAgenda, salvarConsulta } from "./dados";
import { expedienteDoDia, intervaloDe, noExpediente, paraHora, paraMin } from "./expediente";
import { chocaGoogle } from "./google";
import { GRUPOS_PROCEDIMENTOS, duracaoDe, duracoesCom, procedimentoConhecido } from "./procedimentos";
import { confirmarToque, corpoToque } from "./toque";

interface Rascunho {
  id: string;
  tipo: "consulta" | "bloqueio";
  pid: string;
  busca: string;
  /** A patient made here, with the appointment. */
  novo: boolean;
  novoNome: string;
  novoTel: string;
  /** The registered patient the new one would repeat, and the one the user chose to go on past. */
  repetido?: Repetido | undefined;
  aceito: string;
  prof: string;
  date: string;
  time: string;
  dur: number;
  proc: string;
  procOutro: string;
  dente: string;
  local: string;
  atend: string;
  obs: string;
  titulo: string;
  status: StatusAgenda;
  semAuto: boolean;
  rep: "" | Frequencia;
  repN: number;
  erro: string;
}

let r: Rascunho = vazio();
let verId = "";
let excluindo = false;

function vazio(): Rascunho {
  return {
    id: "", tipo: "consulta", pid: "", busca: "", novo: false, novoNome: "", novoTel: "", aceito: "", prof: "", date: "", time: "", dur: 30,
    proc: "Avaliação", procOutro: "", dente: "", local: "", atend: "", obs: "", titulo: "", status: "agendado", semAuto: false,
    rep: "", repN: 4, erro: "",
  };
}

const redesenhar = (ctx: Ctx): void => ctx.desenhar();

export interface Inicio {
  date?: string;
  time?: string;
  prof?: string;
  tipo?: "consulta" | "bloqueio";
  pid?: string;
  /** The procedure and tooth proposed (a recall row's "Agendar"). */
  proc?: string;
  dente?: string;
}

/** Opens the form of a new consultation or block. */
export function abrirNova(ctx: Ctx, i: Inicio): void {
  const config = ctx.db()!.config;
  const profs = profsDaClinica(config);
  r = vazio();
  r.tipo = i.tipo ?? "consulta";
  r.date = i.date ?? "";
  r.time = i.time ?? "";
  r.prof = i.prof && (i.prof === "*" || profs.some((p) => p.id === i.prof)) ? i.prof : profs[0]!.id;
  r.pid = i.pid ?? "";
  if (i.proc) {
    const conhecido = procedimentoConhecido(i.proc);
    r.proc = conhecido ? i.proc : "Outro";
    r.procOutro = conhecido ? "" : i.proc;
  }
  r.dente = i.dente ?? "";
  r.dur = r.tipo === "bloqueio" ? 60 : duracaoDe(r.proc, perfilDe(config));
  if (r.tipo === "bloqueio") r.titulo = "Bloqueio";
  ctx.abrirFolha(r.tipo === "bloqueio" ? "Bloquear horário" : "Nova consulta", () => formulario(ctx));
}

function abrirEditar(ctx: Ctx, id: string): void {
  const a = ctx.db()?.appts[id];
  if (!a) return;
  const conhecido = !a.proc || procedimentoConhecido(a.proc);
  r = {
    ...vazio(),
    id: a.id, tipo: a.tipo, pid: a.pid ?? "", prof: a.prof ?? "", date: a.date, time: a.time, dur: a.dur,
    proc: conhecido ? (a.proc ?? "") : "Outro", procOutro: conhecido ? "" : (a.proc ?? ""),
    dente: String(a.dente ?? ""), local: String(a.local ?? ""), atend: String(a.atend ?? ""), obs: String(a.obs ?? ""),
    titulo: a.titulo ?? "", status: a.status, semAuto: a.semAuto === true,
  };
  ctx.abrirFolha(a.tipo === "bloqueio" ? "Editar bloqueio" : "Editar consulta", () => formulario(ctx));
}

export function abrirDetalhes(ctx: Ctx, id: string): void {
  if (!ctx.db()?.appts[id]) return;
  verId = id;
  excluindo = false;
  ctx.abrirFolha("Consulta", () => detalhes(ctx));
}

/** The appointment the form would save (without history). */
function doRascunho(ctx: Ctx): Agendamento {
  const antes = r.id ? ctx.db()?.appts[r.id] : undefined;
  const proc = r.proc === "Outro" && r.procOutro.trim() ? r.procOutro.trim().slice(0, 60) : r.proc;
  const a: Agendamento = {
    ...(antes ?? { id: uid("a", ctx.agora()), created: ctx.agora(), status: "agendado" }),
    tipo: r.tipo, date: r.date, time: r.time, dur: r.dur, prof: r.prof,
  } as Agendamento;
  if (r.id) a.status = r.status;
  const textos: Record<string, string> = r.tipo === "bloqueio"
    ? { titulo: r.titulo.trim() || "Bloqueio", obs: r.obs }
    : { pid: r.pid, proc, dente: r.dente, local: r.local, atend: r.atend, obs: r.obs };
  for (const [k, v] of Object.entries(textos)) {
    if (v) a[k] = v;
    else delete a[k];
  }
  if (r.semAuto) a.semAuto = true;
  else delete a.semAuto;
  return a;
}

function campoPaciente(ctx: Ctx) {
  const p = ctx.db()!.patients[r.pid];
  if (p)
    return html`<div class="escolhido">
      <span><b>${p.nome}</b> <span class="discreto">${p.tel ?? ""}</span></span>
      <button type="button" data-act="ag-pac-trocar">Trocar</button>
    </div>`;
  if (r.novo)
    return html`<fieldset class="novo-paciente">
      <legend>Paciente novo</legend>
      <label>Nome completo <input name="novoNome" data-campo="ag-f" .value=${r.novoNome} required /></label>
      <label>Telefone (WhatsApp) <input name="novoTel" data-campo="ag-f" type="tel" .value=${r.novoTel} /></label>
      <button type="button" data-act="ag-pac-trocar">Procurar paciente cadastrado</button>
    </fieldset>`;
  return html`<label>Paciente
      <input type="search" name="busca" data-campo="ag-f" .value=${r.busca} placeholder="Nome, telefone ou CPF" autocomplete="off" autofocus />
    </label>
    ${sugestoesDePaciente(ctx, r.busca, "ag-pac-escolher",
      html`<li><button type="button" data-act="ag-pac-novo">+ Cadastrar “${r.busca.trim()}” como paciente novo</button></li>`)}`;
}

/** The starts offered are on the half hours, whatever the slot's length. */
const GRADE_LIVRES = 30;

/** Free start times of the professional on the form's date where the whole slot fits. */
function horariosLivres(ctx: Ctx): string[] {
  if (!/^\d{4}-\d\d-\d\d$/.test(r.date) || !r.prof || r.prof === "*") return [];
  return livresDoDia(ctx, r.date, r.prof, r.dur, r.id, GRADE_LIVRES).map(paraHora);
}

function avisosDoHorario(ctx: Ctx) {
  if (!r.date || !r.time || !(r.dur > 0)) return nothing;
  const a = doRascunho(ctx);
  const config = ctx.db()!.config;
  const linhas: string[] = [];
  const nomes = choques(ctx, a).map((b) =>
    b.tipo === "bloqueio" ? `bloqueio (${b.time})` : `${ctx.db()!.patients[b.pid ?? ""]?.nome ?? "consulta"} (${b.time})`,
  );
  if (nomes.length) linhas.push(`Este horário já está ocupado: ${nomes.join(", ")}.`);
  if (r.prof !== "*" && chocaGoogle(config, r.prof, r.date, paraMin(r.time), r.dur)) linhas.push("Cai num horário ocupado no Google.");
  if (r.prof !== "*" && !noExpediente(expedienteDoDia(config, r.prof, r.date), paraMin(r.time), r.dur))
    linhas.push("Fica fora do horário de atendimento.");
  return linhas.length ? html`<p class="atencao" role="status">${linhas.join(" ")}</p>` : nothing;
}

function formulario(ctx: Ctx) {
  const config = ctx.db()!.config;
  const profs = profsDaClinica(config);
  const bloqueio = r.tipo === "bloqueio";
  const livresHoje = r.tipo === "consulta" ? horariosLivres(ctx) : [];
  return html`<h2>${bloqueio ? (r.id ? "Editar bloqueio" : "Bloquear horário") : r.id ? "Editar consulta" : "Nova consulta"}</h2>
    <form data-form="ag-form" class="formulario" autocomplete="off" novalidate>
      ${bloqueio ? html`<label>Motivo <input name="titulo" data-campo="ag-f" .value=${r.titulo} placeholder="Ex.: almoço, curso, férias" autofocus /></label>` : campoPaciente(ctx)}
      ${profs.length > 1 || bloqueio
        ? html`<label>${bloqueio ? "De quem" : "Profissional"}
            <select name="prof" data-campo="ag-f">
              ${profs.map((p) => html`<option value=${p.id} ?selected=${r.prof === p.id}>${nomeCurto(p)}</option>`)}
              ${bloqueio ? html`<option value="*" ?selected=${r.prof === "*"}>A clínica toda</option>` : nothing}
            </select>
          </label>`
        : nothing}
      <div class="tripla">
        <label>Data <input type="date" name="date" data-campo="ag-f" .value=${r.date} required /></label>
        <label>Hora <input type="time" name="time" data-campo="ag-f" step="300" .value=${r.time} required /></label>
        <label>Duração
          <select name="dur" data-campo="ag-f">
            ${duracoesCom(r.dur).map((d) => html`<option value=${d} ?selected=${r.dur === d}>${d < 60 || d % 60 ? `${d} min` : `${d / 60} h`}</option>`)}
          </select>
        </label>
      </div>
      ${livresHoje.length
        ? html`<div class="livres" role="group" aria-label="Horários livres neste dia">
            <span class="discreto">Livres:</span>
            ${livresHoje.map(
              (h) => html`<button type="button" class="chip" data-act="ag-f-hora" data-hora=${h} aria-pressed=${r.time === h ? "true" : "false"}>${h}</button>`,
            )}
          </div>`
        : nothing}
      ${avisosDoHorario(ctx)}
      ${bloqueio
        ? nothing
        : html`<label>Procedimento
              <select name="proc" data-campo="ag-f">
                ${GRUPOS_PROCEDIMENTOS.map(
                  (g) => html`<optgroup label=${g.grupo}>${g.itens.map(([p]) => html`<option value=${p} ?selected=${r.proc === p}>${p}</option>`)}</optgroup>`,
                )}
              </select>
            </label>
            ${r.proc === "Outro" ? html`<label>Qual procedimento <input name="procOutro" data-campo="ag-f" maxlength="60" .value=${r.procOutro} /></label>` : nothing}
            <div class="dupla">
              <label>Dente <input name="dente" data-campo="ag-f" .value=${r.dente} placeholder="Ex.: 36" /></label>
              <label>Sala ou local <input name="local" data-campo="ag-f" .value=${r.local} /></label>
            </div>
            <label>Atendimento <input name="atend" data-campo="ag-f" .value=${r.atend} placeholder="Particular ou o nome do convênio" /></label>`}
      <label>Observações <textarea name="obs" data-campo="ag-f" rows="2" .value=${r.obs}></textarea></label>
      ${r.id && !bloqueio
        ? html`<label>Situação
            <select name="status" data-campo="ag-f">
              ${STATUS_AGENDA.map((s) => html`<option value=${s} ?selected=${r.status === s}>${STATUS_ROTULO[s]}</option>`)}
            </select>
          </label>`
        : nothing}
      ${r.id
        ? nothing
        : html`<div class="dupla">
            <label>Repetir
              <select name="rep" data-campo="ag-f">
                <option value="" ?selected=${!r.rep}>Não repete</option>
                <option value="semana" ?selected=${r.rep === "semana"}>Toda semana</option>
                <option value="quinzena" ?selected=${r.rep === "quinzena"}>A cada 2 semanas</option>
                <option value="mes" ?selected=${r.rep === "mes"}>Todo mês</option>
              </select>
            </label>
            ${r.rep ? html`<label>Quantas vezes <input type="number" name="repN" data-campo="ag-f" min="2" max="52" .value=${String(r.repN)} /></label>` : nothing}
          </div>`}
      ${bloqueio
        ? nothing
        : html`<label class="marca-caixa"><input type="checkbox" name="semAuto" data-campo="ag-f" .checked=${r.semAuto} />
            Não mandar mensagens automáticas do WhatsApp sobre esta consulta</label>`}
      ${linhaDeErro(r.erro)}
      ${r.novo ? linhaRepetido(r.repetido, { act: "ag-pac-escolher", rotulo: "Marcar para este paciente" }, "ag-pac-novo-mesmo") : nothing}
      ${botoesDaFolha(r.id ? "Salvar" : bloqueio ? "Bloquear" : "Marcar consulta")}
    </form>`;
}

function historico(a: Agendamento) {
  const lista = [...(a.hist ?? [])].reverse();
  if (!lista.length) return nothing;
  return html`<h3>Histórico</h3>
    <ol class="historico">
      ${lista.map((h) => html`<li><span class="discreto">${quandoBr(regAgora(h.t))}</span> ${h.a}</li>`)}
    </ol>`;
}

function detalhes(ctx: Ctx) {
  const db = ctx.db()!;
  const a = db.appts[verId];
  if (!a) return html`<h2>Consulta</h2>${folhaSemRegistro("Esta consulta foi excluída.")}`;
  const p: Paciente | undefined = db.patients[a.pid ?? ""];
  const iv = intervaloDe(a);
  const varios = profsDaClinica(db.config).length > 1;
  const prof = a.prof === "*" ? "A clínica toda" : varios ? nomeCurto(profPorId(db.config, a.prof)) : "";
  const bloqueio = a.tipo === "bloqueio";
  const alertas = p && ctx.papel() !== "recepcao" ? alertasDeSaude(p) : [];
  const serie = a.serie ? Object.values(db.appts).filter((x) => x.serie === a.serie).length : 0;
  // the sheet opens at its top, on the name: the focus goes to the heading, not to a button further down
  return html`<h2 tabindex="-1" autofocus>${nomeNaAgenda(ctx, a)}</h2>
    <p class="discreto">${dataLonga(a.date)}, ${a.time} às ${paraHora(Math.min(iv.e, 1440))}${prof ? ` · ${prof}` : ""}</p>
    ${alertas.length ? html`<ul class="alertas">${alertas.map((x) => html`<li class="alerta">${x}</li>`)}</ul>` : nothing}
    <dl class="detalhes">
      ${!bloqueio && a.proc ? html`<dt>Procedimento</dt><dd>${a.proc}${a.dente ? ` · dente ${a.dente}` : ""}</dd>` : nothing}
      ${p?.tel ? html`<dt>Telefone</dt><dd>${p.tel}</dd>` : nothing}
      ${a.local ? html`<dt>Local</dt><dd>${a.local}</dd>` : nothing}
      ${a.atend ? html`<dt>Atendimento</dt><dd>${a.atend}</dd>` : nothing}
      ${a.obs ? html`<dt>Observações</dt><dd>${a.obs}</dd>` : nothing}
      ${serie > 1 ? html`<dt>Repetição</dt><dd>Uma de ${serie} consultas repetidas</dd>` : nothing}
    </dl>
    ${bloqueio
      ? nothing
      : html`<div class="situacoes" role="radiogroup" aria-label="Situação">
          ${STATUS_AGENDA.map(
            (s) => html`<button role="radio" class="st-${s}" aria-checked=${a.status === s ? "true" : "false"} data-act="ag-status" data-st=${s}>${STATUS_ROTULO[s]}</button>`,
          )}
        </div>`}
    <div class="botoes">
      ${p ? html`<button class="primario" data-act="pac-abrir" data-id=${p.id}>Abrir prontuário</button>` : nothing}
      <button data-act="ag-editar">Editar ou remarcar</button>
      ${corpoToque(WA.estado, a, p, nomeCurto(profPorId(db.config, a.prof)))
        ? html`<button data-act="ag-wac-toque">Confirmar pelo WhatsApp do Tavik</button>`
        : nothing}
      ${excluindo
        ? html`<button class="perigo" data-act="ag-excluir-sim">Confirmar exclusão</button>`
        : html`<button data-act="ag-excluir">Excluir</button>`}
    </div>
    ${excluindo ? html`<p class="atencao" role="alert">A ${bloqueio ? "marcação do bloqueio" : "consulta"} sai da agenda. Para guardar que o paciente desmarcou, use a situação.</p>` : nothing}
    ${historico(a)}
    <button data-act="fechar-folha">Fechar</button>`;
}

function lerCampo(el: HTMLElement): void {
  const c = el as HTMLInputElement;
  const k = c.name as keyof Rascunho;
  if (k === "dur" || k === "repN") r[k] = Math.max(1, Math.floor(Number(c.value) || 0));
  else if (k === "semAuto") r.semAuto = c.checked;
  else if (k in r) (r as unknown as Record<string, unknown>)[k] = c.value;
}

function validar(ctx: Ctx): string {
  if (r.tipo === "consulta" && !ctx.db()!.patients[r.pid] && !(r.novo && r.novoNome.trim())) return "Escolha o paciente ou cadastre um novo.";
  if (!/^\d{4}-\d\d-\d\d$/.test(r.date)) return "Escolha a data.";
  if (Number.isNaN(paraMin(r.time))) return "Escolha a hora.";
  const hoje = dataLocal(ctx.agora());
  const errado = r.tipo === "consulta" ? primeiroErro({ tel: r.novo ? r.novoTel : "", dente: r.dente }, hoje) : undefined;
  if (errado) return errado;
  if (r.rep && !(r.repN >= 2 && r.repN <= 52)) return "Repita de 2 a 52 vezes.";
  return "";
}

function salvar(ctx: Ctx): void {
  r.erro = validar(ctx);
  if (r.erro) return redesenhar(ctx);
  const db = ctx.db()!;
  if (r.tipo === "consulta" && r.novo && !db.patients[r.pid]) {
    // the same check as the new-patient form: a patient already registered is not made twice
    const novo = { nome: r.novoNome.trim(), tel: r.novoTel.trim() };
    r.repetido = repetidoQueImpede(Object.values(db.patients), novo, r.aceito);
    if (r.repetido) return redesenhar(ctx);
    r.pid = cadastrarPaciente(ctx, novo.nome, { tel: novo.tel }).id;
  }
  const novo = doRascunho(ctx);
  const antes = r.id ? db.appts[r.id] : undefined;
  const oque = r.tipo === "bloqueio" ? "Horário bloqueado" : antes ? "Consulta salva" : "Consulta marcada";
  if (!antes && r.rep) {
    const rep = repetirAgendamento(novo, r.repN, r.rep, ctxAgenda(ctx), {
      agenda: db.appts,
      ocupadoGoogle: (prof, data, hora, dur) => chocaGoogle(db.config, prof, data, paraMin(hora), dur),
    });
    ctx.salvarVarios("appts", rep.criados);
    const datas = rep.conflitos.map((c) => ddmm(c.date));
    ctx.fecharFolha();
    ctx.avisar(
      `${oque}: ${rep.criados.length} vezes a partir de ${dataCurta(novo.date)} às ${novo.time}.` +
        (datas.length ? ` Atenção: ${datas.length === 1 ? "a de" : "as de"} ${datas.join(", ")} ${datas.length === 1 ? "cai" : "caem"} em horário ocupado.` : ""),
      datas.length ? 12000 : 6000,
    );
  } else {
    const salvo = salvarConsulta(ctx, antes, novo);
    ctx.fecharFolha();
    ctx.avisar(`${oque} para ${dataCurta(salvo.date)} às ${salvo.time}.`, 5000);
  }
  ctx.desenhar();
}

export const ACOES_FOLHA: Record<string, AcaoTela> = {
  "ag-pac-escolher": (el, ctx) => {
    r.pid = el.dataset.id ?? "";
    r.novo = false;
    r.repetido = undefined;
    redesenhar(ctx);
    document.querySelector<HTMLElement>('#sheet [name="date"]')?.focus();
  },
  "ag-pac-novo": (_el, ctx) => {
    r.novo = true;
    r.novoNome = /\d/.test(r.busca) ? "" : r.busca.trim();
    r.novoTel = /\d/.test(r.busca) ? r.busca.trim() : "";
    redesenhar(ctx);
    document.querySelector<HTMLElement>('#sheet [name="novoNome"]')?.focus();
  },
  "ag-pac-novo-mesmo": (el) => {
    r.aceito = r.repetido?.id ?? "";
    el.closest("form")?.requestSubmit();
  },
  "ag-pac-trocar": (_el, ctx) => {
    r.pid = "";
    r.novo = false;
    r.repetido = undefined;
    redesenhar(ctx);
    document.querySelector<HTMLElement>('#sheet [name="busca"]')?.focus();
  },
  "ag-f-hora": (el, ctx) => {
    r.time = el.dataset.hora ?? r.time;
    redesenhar(ctx);
  },
  "ag-status": (el, ctx) => {
    const a = ctx.db()?.appts[verId];
    const s = el.dataset.st as StatusAgenda | undefined;
    if (!a || !s || a.status === s) return;
    salvarConsulta(ctx, a, { ...a, status: s });
    ctx.desenhar();
  },
  "ag-editar": (_el, ctx) => abrirEditar(ctx, verId),
  "ag-wac-toque": (_el, ctx) => {
    const db = ctx.db();
    const a = db?.appts[verId];
    const corpo = a && corpoToque(WA.estado, a, db.patients[a.pid ?? ""], nomeCurto(profPorId(db.config, a.prof)));
    if (corpo) confirmarToque(ctx, corpo);
  },
  "ag-excluir": (_el, ctx) => {
    excluindo = true;
    redesenhar(ctx);
  },
  "ag-excluir-sim": (_el, ctx) => {
    const a = ctx.db()?.appts[verId];
    if (!a) return;
    ctx.apagar("appts", a.id);
    ctx.fecharFolha();
    avisarDesfazer(ctx, a.tipo === "bloqueio" ? "Bloqueio excluído." : "Consulta excluída.", () => ctx.salvar("appts", a));
    ctx.desenhar();
  },
};

export const FORMULARIOS_FOLHA: Record<string, AcaoTela> = {
  "ag-form": (_f, ctx) => salvar(ctx),
};

export const CAMPOS_FOLHA: Record<string, AcaoTela> = {
  "ag-f": (el, ctx) => {
    const nome = (el as HTMLInputElement).name;
    const procAntes = r.proc;
    lerCampo(el);
    if (nome === "proc" && r.proc !== procAntes && r.proc !== "Outro") r.dur = duracaoDe(r.proc, perfilDe(ctx.db()!.config));
    // only what changes the form's choices is drawn again while typing
    if (["busca", "proc", "prof", "date", "time", "dur", "rep", "semAuto"].includes(nome)) redesenhar(ctx);
  },
};
