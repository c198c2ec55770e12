// "Laboratório": the prosthetic jobs of every patient by stage, the late ones first, with the
// next step of each, the new-job sheet and the sheet of one job.

import { html, nothing } from "lit-html";

import { dataBr, dataLocal } from "../registros/relogio";
import type { Laboratorio, Paciente } from "../registros/tipos-paciente";
import { nomeCurto, profsDaClinica } from "./clinica";
import { centavos, centavosDeTexto, moeda, reais } from "./formato";
import {
  despesaDoTrabalho, ETAPAS_ABERTAS, gruposLab, moverEtapa, novoTrabalho, ROTULO_ETAPA, textoPrazo,
  type Etapa, type TrabalhoDe,
} from "./lab-prazos";
import { abrirFicha } from "./paciente/estado";
import { sugestoesDePaciente } from "./pacientes/escolher";
import { botoesDaFolha, folhaSemRegistro, linhaDeErro } from "./partes";
import { avisarDesfazer, type Ctx, type Tela } from "./tela";

const vista = { pid: "", id: "", erro: "", busca: "" };

/** The next steps offered on a job's row. */
const PASSOS: Record<Etapa, [Etapa, string][]> = {
  enviar: [["lab", "Enviar ao laboratório"]],
  lab: [["prova", "Chegou para prova"], ["pronto", "Chegou pronto"]],
  prova: [["lab", "Voltou ao laboratório"], ["pronto", "Aprovado: pronto para instalar"]],
  pronto: [["instalado", "Instalado"]],
  instalado: [],
  cancelado: [],
};

const trabalho = (ctx: Ctx, pid: string, id: string): { p: Paciente; job: Laboratorio } | undefined => {
  const p = ctx.db()?.patients[pid];
  const job = p?.lab?.find((j) => j.id === id);
  return p && job ? { p, job } : undefined;
};

function gravar(ctx: Ctx, p: Paciente, job: Laboratorio): void {
  const lista = p.lab ?? [];
  const nova = lista.some((j) => j.id === job.id) ? lista.map((j) => (j.id === job.id ? job : j)) : [...lista, job];
  ctx.salvar("patients", { ...p, lab: nova });
}

function linha({ paciente: p, job }: TrabalhoDe, hoje: string) {
  const prazo = textoPrazo(job, hoje);
  const detalhes = [job.lab, typeof job.cor === "string" && job.cor ? `cor ${job.cor}` : "", job.custo ? moeda(centavos(job.custo)) : ""].filter(Boolean).join(" · ");
  return html`<li class="lab-linha">
    <div class="lab-quem">
      <b>${job.trab}${job.dentes ? ` (${job.dentes})` : ""}</b>
      <button class="link" data-act="lab-paciente" data-id=${p.id}>${p.nome}</button>
      ${detalhes ? html`<span class="discreto">${detalhes}</span>` : nothing}
    </div>
    <div class="lab-prazo">
      <span class="pilula ${prazo.startsWith("atrasado") ? "atrasado" : ""}">${ROTULO_ETAPA[job.etapa]}</span>
      <span class="discreto">${prazo || (job.fim ? `em ${dataBr(job.fim)}` : job.env ? `enviado em ${dataBr(job.env)}` : "")}</span>
    </div>
    <div class="botoes">
      ${PASSOS[job.etapa].map(([etapa, rotulo]) => html`<button data-act="lab-passo" data-pid=${p.id} data-id=${job.id} data-etapa=${etapa}>${rotulo}</button>`)}
      <button data-act="lab-ver" data-pid=${p.id} data-id=${job.id}>Detalhes</button>
    </div>
  </li>`;
}

function grupo(titulo: string, itens: TrabalhoDe[], hoje: string, classe = "") {
  if (!itens.length) return nothing;
  return html`<section class="painel lab-grupo ${classe}">
    <h2>${titulo} <span class="discreto">(${itens.length})</span></h2>
    <ul class="lab-lista">${itens.map((t) => linha(t, hoje))}</ul>
  </section>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db();
  const hoje = dataLocal(ctx.agora());
  const g = db ? ctx.memo.pegar("lab-grupos", [db.patients, ctx.versao("patients")], () => gruposLab(Object.values(db.patients), hoje)) : undefined;
  const abertos = g ? g.atrasados.length + g.lab.length + g.enviar.length + g.prova.length + g.pronto.length : 0;
  return html`<section class="tela lab">
    <header class="cabeca-tela">
      <div>
        <h1>Laboratório</h1>
        <p class="discreto">${abertos ? `${abertos} ${abertos === 1 ? "trabalho em andamento" : "trabalhos em andamento"}` : "Nenhum trabalho em andamento."}</p>
      </div>
      <button class="primario" data-act="lab-novo">Novo trabalho</button>
    </header>
    ${g
      ? html`${grupo("Atrasados", g.atrasados, hoje, "alerta-grupo")}
          ${grupo("No laboratório", g.lab, hoje)}
          ${grupo("A enviar", g.enviar, hoje)}
          ${grupo("Prova na clínica", g.prova, hoje)}
          ${grupo("Pronto para instalar", g.pronto, hoje)}
          ${grupo("Encerrados nos últimos 30 dias", g.encerrados, hoje)}
          ${!abertos && !g.encerrados.length
            ? html`<div class="painel vazio"><p>Cadastre aqui cada coroa, ponte, prótese ou placa enviada ao laboratório para acompanhar os prazos.</p></div>`
            : nothing}`
      : nothing}
  </section>`;
}

const SUMIU = folhaSemRegistro("Este trabalho não está mais nos dados.");

function campoCusto(valor?: number) {
  return html`<label>Custo (R$) <input name="custo" inputmode="decimal" .value=${valor ? String(valor).replace(".", ",") : ""} /></label>`;
}

/** The patient of a new job: the one chosen, or the search that finds them. */
function campoPaciente(ctx: Ctx) {
  const p = ctx.db()?.patients[vista.pid];
  if (p)
    return html`<div class="escolhido">
      <span><b>${p.nome}</b> <span class="discreto">${p.tel ?? ""}</span></span>
      <button type="button" data-act="lab-pac-trocar">Trocar</button>
    </div>`;
  return html`<label>Paciente
      <input type="search" data-campo="lab-busca" .value=${vista.busca} placeholder="Nome, telefone ou CPF" autocomplete="off" autofocus />
    </label>
    ${sugestoesDePaciente(ctx, vista.busca, "lab-pac-escolher")}`;
}

function folhaNovo(ctx: Ctx) {
  const db = ctx.db();
  const profs = profsDaClinica(db?.config ?? {});
  return html`<h2>Novo trabalho de laboratório</h2>
    <form class="formulario" data-form="lab-novo" autocomplete="off">
      ${campoPaciente(ctx)}
      <div class="campos">
        <label>Trabalho <input name="trab" maxlength="60" required placeholder="Ex.: Coroa em zircônia" /></label>
        <label>Dentes <input name="dentes" maxlength="80" /></label>
        <label>Laboratório <input name="lab" maxlength="80" /></label>
        <label>Telefone do laboratório <input name="labTel" type="tel" maxlength="20" /></label>
        <label>Cor <input name="cor" maxlength="40" /></label>
        ${campoCusto()}
        ${profs.length > 1
          ? html`<label>Profissional <select name="prof">${profs.map((q) => html`<option value=${q.id}>${nomeCurto(q)}</option>`)}</select></label>`
          : nothing}
      </div>
      <label class="marca-caixa"><input type="checkbox" name="enviado" />Já foi enviado ao laboratório</label>
      <label>Volta prevista (se já foi enviado) <input type="date" name="prev" /></label>
      <label class="marca-caixa"><input type="checkbox" name="despesa" />Lançar o custo como despesa a pagar</label>
      <label>Observações <textarea name="obs" rows="3" maxlength="500"></textarea></label>
      ${linhaDeErro(vista.erro)}
      ${botoesDaFolha("Cadastrar")}
    </form>`;
}

function folhaPasso(ctx: Ctx) {
  const t = trabalho(ctx, vista.pid, vista.id);
  if (!t) return SUMIU;
  return html`<h2>${t.job.trab}: enviar ao laboratório</h2>
    <p class="discreto">${t.p.nome}${t.job.lab ? ` · ${t.job.lab}` : ""}</p>
    <form class="formulario" data-form="lab-enviar">
      <label>Volta prevista <input type="date" name="prev" autofocus .value=${t.job.etapa === "lab" ? (t.job.prev ?? "") : ""} /></label>
      ${botoesDaFolha("Enviar")}
    </form>`;
}

function folhaDetalhes(ctx: Ctx) {
  const t = trabalho(ctx, vista.pid, vista.id);
  if (!t) return SUMIU;
  const { job, p } = t;
  const fin = typeof job.fin === "string" && job.fin ? ctx.db()?.fin[job.fin] : undefined;
  return html`<h2>${job.trab}</h2>
    <p class="discreto">${p.nome} · ${ROTULO_ETAPA[job.etapa]}</p>
    <form class="formulario" data-form="lab-editar" autocomplete="off">
      <div class="campos">
        <label>Trabalho <input name="trab" maxlength="60" required .value=${job.trab} /></label>
        <label>Dentes <input name="dentes" maxlength="80" .value=${job.dentes ?? ""} /></label>
        <label>Laboratório <input name="lab" maxlength="80" .value=${job.lab ?? ""} /></label>
        <label>Telefone do laboratório <input name="labTel" type="tel" maxlength="20" .value=${typeof job.labTel === "string" ? job.labTel : ""} /></label>
        <label>Cor <input name="cor" maxlength="40" .value=${typeof job.cor === "string" ? job.cor : ""} /></label>
        ${campoCusto(job.custo)}
        ${job.etapa === "lab" ? html`<label>Volta prevista <input type="date" name="prev" .value=${job.prev ?? ""} /></label>` : nothing}
      </div>
      <label>Observações <textarea name="obs" rows="3" maxlength="500" .value=${typeof job.obs === "string" ? job.obs : ""}></textarea></label>
      ${fin ? html`<p class="discreto">Custo lançado no financeiro (${fin.pago ? "pago" : "a pagar"}).</p>` : nothing}
      ${linhaDeErro(vista.erro)}
      <div class="botoes">
        <button class="primario" type="submit">Salvar</button>
        ${!fin && job.custo ? html`<button type="button" data-act="lab-despesa">Lançar o custo como despesa</button>` : nothing}
        ${ETAPAS_ABERTAS.includes(job.etapa) ? html`<button type="button" data-act="lab-cancelar">Cancelar o trabalho</button>` : nothing}
        ${!ETAPAS_ABERTAS.includes(job.etapa) ? html`<button type="button" data-act="lab-reabrir">Reabrir</button>` : nothing}
        <button type="button" data-act="fechar-folha">Fechar</button>
      </div>
    </form>
    <h3>Histórico</h3>
    <ul class="lab-hist">${[...(job.lhist ?? [])].reverse().map((h) => html`<li><span class="discreto">${h.t ? dataBr(h.t.slice(0, 10)) : ""}</span> ${h.a}</li>`)}</ul>`;
}

/** The typed cost in reais; NaN when it is no amount. */
function custoDe(d: FormData): number {
  const t = String(d.get("custo") ?? "").trim();
  if (!t) return 0;
  const c = centavosDeTexto(t);
  return c >= 0 ? reais(c) : NaN;
}

function lancarDespesa(ctx: Ctx, p: Paciente, job: Laboratorio): Laboratorio {
  const agora = ctx.agora();
  const f = despesaDoTrabalho(job, p, agora, dataLocal(agora));
  ctx.salvar("fin", f);
  return { ...job, fin: f.id };
}

function mover(ctx: Ctx, pid: string, id: string, etapa: Etapa, prev?: string): void {
  const t = trabalho(ctx, pid, id);
  if (!t) return;
  const agora = ctx.agora();
  gravar(ctx, t.p, moverEtapa(t.job, etapa, agora, dataLocal(agora), prev));
  ctx.desenhar();
  avisarDesfazer(ctx, `${t.job.trab} de ${t.p.nome}: ${ROTULO_ETAPA[etapa].toLowerCase()}.`, () => {
    const agoraP = ctx.db()?.patients[pid];
    if (agoraP) gravar(ctx, agoraP, t.job);
  });
}

export const TELA_LAB: Tela = {
  aba: "lab",
  desenhar,
  acoes: {
    "lab-novo": (_el, ctx) => {
      vista.erro = "";
      vista.pid = "";
      vista.busca = "";
      ctx.abrirFolha("Novo trabalho de laboratório", () => folhaNovo(ctx));
    },
    "lab-pac-escolher": (el, ctx) => {
      vista.pid = el.dataset.id ?? "";
      ctx.desenhar();
      document.querySelector<HTMLElement>('#sheet [name="trab"]')?.focus();
    },
    "lab-pac-trocar": (_el, ctx) => {
      vista.pid = "";
      ctx.desenhar();
      document.querySelector<HTMLElement>('#sheet [data-campo="lab-busca"]')?.focus();
    },
    "lab-paciente": (el, ctx) => abrirFicha(ctx, el.dataset.id ?? "", "dados"),
    "lab-passo": (el, ctx) => {
      const etapa = el.dataset.etapa as Etapa;
      vista.pid = el.dataset.pid ?? "";
      vista.id = el.dataset.id ?? "";
      if (etapa === "lab") {
        vista.erro = "";
        ctx.abrirFolha("Enviar ao laboratório", () => folhaPasso(ctx));
      } else mover(ctx, vista.pid, vista.id, etapa);
    },
    "lab-ver": (el, ctx) => {
      vista.pid = el.dataset.pid ?? "";
      vista.id = el.dataset.id ?? "";
      vista.erro = "";
      ctx.abrirFolha("Trabalho de laboratório", () => folhaDetalhes(ctx));
    },
    "lab-cancelar": (_el, ctx) => {
      ctx.fecharFolha();
      mover(ctx, vista.pid, vista.id, "cancelado");
    },
    "lab-reabrir": (_el, ctx) => {
      ctx.fecharFolha();
      mover(ctx, vista.pid, vista.id, "enviar");
    },
    "lab-despesa": (_el, ctx) => {
      const t = trabalho(ctx, vista.pid, vista.id);
      if (!t) return;
      gravar(ctx, t.p, lancarDespesa(ctx, t.p, t.job));
      ctx.desenhar();
      ctx.avisar("Custo lançado como despesa a pagar.", 4000);
    },
  },
  campos: {
    "lab-busca": (el, ctx) => {
      vista.busca = (el as HTMLInputElement).value;
      ctx.desenhar();
    },
  },
  formularios: {
    "lab-novo": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const t = (k: string) => String(d.get(k) ?? "").trim();
      const p = ctx.db()?.patients[vista.pid];
      const custo = custoDe(d);
      vista.erro = !p ? "Escolha o paciente." : !t("trab") ? "Escreva o trabalho." : Number.isNaN(custo) ? "O custo não é um valor válido." : "";
      if (vista.erro || !p) return ctx.desenhar();
      const agora = ctx.agora();
      const profs = profsDaClinica(ctx.db()?.config ?? {});
      let job = novoTrabalho(
        { trab: t("trab"), dentes: t("dentes"), lab: t("lab"), cor: t("cor"), labTel: t("labTel"), obs: t("obs"), custo, prof: t("prof") || profs[0]?.id, prev: t("prev"), enviado: d.has("enviado") },
        agora,
        dataLocal(agora),
      );
      if (d.has("despesa") && custo > 0) job = lancarDespesa(ctx, p, job);
      gravar(ctx, p, job);
      ctx.fecharFolha();
      ctx.desenhar();
      ctx.avisar(`Trabalho cadastrado: ${job.trab}, de ${p.nome}.`, 4000);
    },
    "lab-enviar": (f, ctx) => {
      const prev = String(new FormData(f as HTMLFormElement).get("prev") ?? "");
      ctx.fecharFolha();
      mover(ctx, vista.pid, vista.id, "lab", prev || undefined);
    },
    "lab-editar": (f, ctx) => {
      const t0 = trabalho(ctx, vista.pid, vista.id);
      if (!t0) return ctx.fecharFolha();
      const d = new FormData(f as HTMLFormElement);
      const t = (k: string) => String(d.get(k) ?? "").trim();
      const custo = custoDe(d);
      vista.erro = !t("trab") ? "Escreva o trabalho." : Number.isNaN(custo) ? "O custo não é um valor válido." : "";
      if (vista.erro) return ctx.desenhar();
      const job: Laboratorio = { ...t0.job, trab: t("trab").slice(0, 60) };
      for (const k of ["dentes", "lab", "labTel", "cor", "obs"] as const) {
        if (t(k)) job[k] = t(k);
        else delete job[k];
      }
      if (custo > 0) job.custo = custo;
      else delete job.custo;
      if (d.has("prev")) {
        if (t("prev")) job.prev = t("prev");
        else delete job.prev;
      }
      gravar(ctx, t0.p, job);
      ctx.fecharFolha();
      ctx.desenhar();
      ctx.avisar("Trabalho salvo.", 4000);
    },
  },
};
