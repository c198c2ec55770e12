// "Indicadores": the referred patients still waiting for a first appointment, and the
// colleagues who refer patients to the clinic.

import { html, nothing } from "lit-html";

import { quemRegistra } from "../registros/auditoria";
import { dataBr, dataLocal, regAgora } from "../registros/relogio";
import { moeda } from "./formato";
import { aguardando, encaminhadores, MOTIVOS_NAO_VEM, type Aguardando, type Encaminhador } from "./indicadores-calculo";
import { abrirFicha } from "./paciente/estado";
import { botoesDaFolha, folhaSemRegistro } from "./partes";
import { avisarDesfazer, type Ctx, type Tela } from "./tela";

interface Encaminhadores {
  /** Colleagues taken off the list: key to the date; a later referral brings them back. */
  disp?: Record<string, string>;
  [campo: string]: unknown;
}

const vista = { naoVem: "" };

const diasTexto = (n: number) => (n === 0 ? "hoje" : n === 1 ? "há 1 dia" : `há ${n} dias`);

function linhaAguardando(a: Aguardando) {
  const p = a.paciente;
  return html`<li class="ind-linha">
    <div>
      <b>${p.nome}</b>
      <span class="discreto">Indicado(a) ${a.colega ? `por ${a.colega} ` : ""}${diasTexto(a.dias)} (${dataBr(a.desde)})${p.tel ? ` · ${p.tel}` : ""}</span>
    </div>
    <div class="botoes">
      <button data-act="ind-abrir" data-id=${p.id}>Abrir prontuário</button>
      <button data-act="ind-agendar">Agendar</button>
      <button data-act="ind-nao-vem" data-id=${p.id}>Não vem</button>
    </div>
  </li>`;
}

function tabelaColegas(l: Encaminhador[], comValores: boolean) {
  return html`<table class="tabela">
    <thead>
      <tr>
        <th>Colega</th><th class="num">Últimos 12 meses</th><th class="num">Total</th><th class="num">Começaram</th>
        ${comValores ? html`<th class="num">Produção</th>` : nothing}<th>Última indicação</th><th><span class="so-leitor">Ações</span></th>
      </tr>
    </thead>
    <tbody>
      ${l.map(
        (e) => html`<tr>
          <td><b>${e.nome}</b>${e.tel && e.tel !== e.nome ? html`<br /><span class="discreto">${e.tel}</span>` : nothing}</td>
          <td class="num">${e.ano}</td><td class="num">${e.total}</td><td class="num">${e.comecaram}</td>
          ${comValores ? html`<td class="num">${moeda(e.producao)}</td>` : nothing}
          <td>${dataBr(e.ultima)}</td>
          <td><button data-act="ind-tirar" data-chave=${e.chave} data-nome=${e.nome}>Tirar da lista</button></td>
        </tr>`,
      )}
    </tbody>
  </table>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db();
  const hoje = dataLocal(ctx.agora());
  const deps = [db?.patients, db?.appts, ctx.versao("patients"), ctx.versao("appts")];
  const espera = db ? ctx.memo.pegar("ind-aguardando", deps, () => aguardando(db, hoje)) : [];
  const disp = ((db?.config.encaminhadores as Encaminhadores | undefined)?.disp ?? {}) as Record<string, string>;
  const colegas = (db ? ctx.memo.pegar("ind-colegas", deps, () => encaminhadores(db, hoje)) : []).filter((e) => !(disp[e.chave] && disp[e.chave]! >= e.ultima));
  return html`<section class="tela indicadores">
    <header><h1>Indicadores</h1><p class="discreto">Quem indica pacientes para a clínica e quem foi indicado e ainda não marcou.</p></header>
    <section class="painel">
      <h2>Pacientes aguardando (${espera.length})</h2>
      ${espera.length
        ? html`<ul class="ind-lista">${espera.map(linhaAguardando)}</ul>`
        : html`<p class="discreto">Nenhum paciente indicado esperando a primeira consulta.</p>`}
    </section>
    <section class="painel">
      <h2>Colegas que indicam</h2>
      ${colegas.length
        ? tabelaColegas(colegas, ctx.papel() !== "recepcao")
        : html`<p class="discreto">Quando um colega encaminhar um paciente (pelo QR ou anotado em Dados › Como chegou), ele aparece aqui.</p>`}
    </section>
  </section>`;
}

function folhaNaoVem(ctx: Ctx) {
  const p = ctx.db()?.patients[vista.naoVem];
  if (!p) return folhaSemRegistro("Este paciente não está mais nos dados.");
  return html`<h2>${p.nome} não vem</h2>
    <form class="formulario" data-form="ind-nao-vem">
      <fieldset>
        <legend>Motivo</legend>
        <div class="marcas">
          ${Object.entries(MOTIVOS_NAO_VEM).map(
            ([k, rotulo], i) => html`<label class="marca-caixa"><input type="radio" name="motivo" value=${k} ?checked=${i === 0} />${rotulo}</label>`,
          )}
        </div>
      </fieldset>
      <label>Observação <input name="obs" maxlength="200" /></label>
      ${botoesDaFolha("Tirar da espera")}
    </form>`;
}

export const TELA_INDICADORES: Tela = {
  aba: "indicadores",
  desenhar,
  acoes: {
    "ind-abrir": (el, ctx) => abrirFicha(ctx, el.dataset.id ?? "", "dados"),
    "ind-agendar": (_el, ctx) => ctx.irPara("agenda"),
    "ind-nao-vem": (el, ctx) => {
      vista.naoVem = el.dataset.id ?? "";
      ctx.abrirFolha("Paciente não vem", () => folhaNaoVem(ctx));
    },
    "ind-tirar": (el, ctx) => {
      const db = ctx.db();
      if (!db) return;
      const chave = el.dataset.chave ?? "";
      const antes = (db.config.encaminhadores ?? { id: "encaminhadores" }) as Encaminhadores;
      const hoje = dataLocal(ctx.agora());
      ctx.salvar("config", { ...antes, id: "encaminhadores", disp: { ...(antes.disp ?? {}), [chave]: hoje } });
      ctx.desenhar();
      avisarDesfazer(ctx, `${el.dataset.nome ?? "Colega"} saiu da lista até indicar de novo.`, () => {
        const agora = (ctx.db()?.config.encaminhadores ?? {}) as Encaminhadores;
        const disp = { ...(agora.disp ?? {}) };
        delete disp[chave];
        ctx.salvar("config", { ...agora, id: "encaminhadores", disp });
      });
    },
  },
  formularios: {
    "ind-nao-vem": (f, ctx) => {
      const p = ctx.db()?.patients[vista.naoVem];
      const a = p && aguardando(ctx.db()!, dataLocal(ctx.agora())).find((x) => x.paciente.id === p.id);
      if (!p || !a) return ctx.fecharFolha();
      const d = new FormData(f as HTMLFormElement);
      const motivo = String(d.get("motivo") ?? "outro");
      const obs = String(d.get("obs") ?? "").trim();
      const login = ctx.login();
      const quem = quemRegistra(login);
      const agora = ctx.agora();
      const indNao: Record<string, string> = { d: a.desde, motivo, em: dataLocal(agora) };
      if (obs) indNao.obs = obs;
      if (quem) indNao.quem = quem;
      const entrada = { t: regAgora(agora), ...(quem ? { quem } : {}), c: "Indicação", de: "Aguardando a primeira consulta", para: `Não vem: ${MOTIVOS_NAO_VEM[motivo] ?? motivo}${obs ? ` (${obs})` : ""}` };
      ctx.salvar("patients", { ...p, indNao, registro: [...(p.registro ?? []), entrada] });
      ctx.fecharFolha();
      ctx.desenhar();
      ctx.avisar(`${p.nome} saiu da lista de espera.`, 4000);
    },
  },
};
