// Settings section "Envio de exames pela radiologia": linking the delivery service (through the
// Tavik account or by hand), turning it off, polling now, and a card per received exam that is
// taken into the patient's chart, downloaded or discarded. The program keeps the orders and files.

import { html, nothing } from "lit-html";

import type { Paciente } from "../../registros/tipos-paciente";
import {
  arquivoRecebido,
  arquivosRecebidos,
  concluirRecebido,
  configurar,
  erroDaConfig,
  lerEstado,
  NOME_EXAME,
  tamanhoLegivel,
  verificarAgora,
  type ArquivoRecebido,
  type EstadoEnvio,
  type RecebidoEnvio,
} from "../../servidor/envio";
import { chavesTomadas } from "../radiografias/arquivos";
import { salvarPaciente } from "../paciente/estado";
import { baixarArquivo, linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";
import { juntarRecebido, juntavel } from "./envio-juntar";

const vista: {
  estado: EstadoEnvio | undefined;
  pedido: boolean;
  erro: string;
  aviso: string;
  ocupado: boolean;
  desligar: boolean;
  descartar: string; // the received exam whose discarding waits for the confirmation
  arquivos: { id: string; lista: ArquivoRecebido[] };
} = { estado: undefined, pedido: false, erro: "", aviso: "", ocupado: false, desligar: false, descartar: "", arquivos: { id: "", lista: [] } };

const msg = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function ler(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || vista.pedido || vista.estado) return;
  vista.pedido = true;
  lerEstado(c).then(
    (e) => {
      vista.estado = e;
      vista.pedido = false;
      ctx.pedirDesenho();
    },
    (e: unknown) => {
      vista.erro = msg(e);
      ctx.pedirDesenho();
    },
  );
}

function recarregar(ctx: Ctx): void {
  vista.pedido = false;
  vista.estado = undefined;
  ler(ctx);
}

/** Runs one action against the program with the section marked busy, then reads the state again. */
async function fazer(ctx: Ctx, f: () => Promise<string | void>): Promise<void> {
  if (vista.ocupado) return;
  vista.ocupado = true;
  vista.erro = "";
  vista.aviso = "";
  ctx.desenhar();
  try {
    vista.aviso = (await f()) ?? "";
  } catch (e) {
    vista.erro = msg(e);
  }
  vista.ocupado = false;
  recarregar(ctx);
  ctx.desenhar();
}

const quando = (t: string): string => {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}:\d{2})/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]} às ${m[4]}` : t;
};

const formManual = () => html`<form data-form="cfg-env-manual" class="formulario" aria-label="Ligar um serviço de envio" autocomplete="off" novalidate>
  <label>Endereço do serviço <input name="servidor" type="url" placeholder="https://…" /></label>
  <label>Token do serviço <input name="token" autocomplete="off" /></label>
  <p class="discreto">Ou, se o serviço deu um código de ativação:</p>
  <label>Código de ativação <input name="codigo" autocomplete="off" /></label>
  <label>Nome da clínica no serviço <input name="nome" /></label>
  <div class="botoes"><button class="primario" type="submit" ?disabled=${vista.ocupado}>Ligar este serviço</button></div>
</form>`;

function ligacao(ctx: Ctx, e: EstadoEnvio) {
  const titular = ctx.papel() === "titular";
  if (!e.configurado)
    return html`<p class="discreto">O envio está desligado.${e.abertos ? ` ${e.abertos === 1 ? "1 pedido continua aberto" : `${e.abertos} pedidos continuam abertos`}.` : ""}</p>
      ${titular
        ? html`<div class="botoes"><button class="primario" data-act="cfg-env-conta" ?disabled=${vista.ocupado}>Ligar pela conta do Tavik</button></div>
            <details><summary>Usar outro serviço de envio</summary>${formManual()}</details>`
        : html`<p class="discreto">Só o titular da conta liga o envio.</p>`}`;
  return html`<p>Ligado a <b>${e.nome || e.servidor}</b>${e.nome ? html` <span class="discreto">(${e.servidor})</span>` : nothing}.</p>
    <p class="discreto">
      ${e.abertos === 1 ? "1 pedido aberto" : `${e.abertos} pedidos abertos`}${e.ultima ? ` · última verificação em ${quando(e.ultima)}` : ""}
    </p>
    ${e.erro ? html`<p class="aviso" role="status">A última verificação falhou: ${e.erro}</p>` : nothing}
    <div class="botoes">
      <button data-act="cfg-env-verificar" ?disabled=${vista.ocupado}>Verificar agora</button>
      ${titular && !vista.desligar ? html`<button data-act="cfg-env-desligar">Desligar…</button>` : nothing}
    </div>
    ${vista.desligar
      ? html`<p role="alert">Desligar o envio? Os pedidos e os exames já recebidos ficam; nada novo chega até ligar de novo.</p>
          <div class="botoes">
            <button class="perigo" data-act="cfg-env-desligar-sim">Desligar</button>
            <button data-act="cfg-env-desligar-nao">Manter</button>
          </div>`
      : nothing}`;
}

function cartao(ctx: Ctx, r: RecebidoEnvio) {
  const pac = ctx.db()?.patients[r.pid] as Paciente | undefined;
  const abertos = vista.arquivos.id === r.id ? vista.arquivos.lista : undefined;
  return html`<article class="painel cartao-env" data-recebido=${r.id}>
    <h3>${NOME_EXAME[r.exame]} · ${pac?.nome ?? "paciente que não está mais nos prontuários"}</h3>
    <p class="discreto">
      ${r.chegou ? `Chegou em ${quando(r.chegou)} · ` : ""}${r.arquivos === 1 ? "1 arquivo" : `${r.arquivos} arquivos`}, ${tamanhoLegivel(r.bytes)}${r.rotulo ? ` · ${r.rotulo}` : ""}
    </p>
    ${abertos
      ? html`<ul class="env-arquivos">
          ${abertos.map(
            (a, n) => html`<li>${a.nome} <span class="discreto">${tamanhoLegivel(a.tam)}</span>
              <button data-act="cfg-env-baixar" data-id=${r.id} data-n=${n}>Baixar</button></li>`,
          )}
        </ul>`
      : nothing}
    ${vista.descartar === r.id
      ? html`<p role="alert">Descartar este exame? Os arquivos recebidos são apagados deste computador.</p>
          <div class="botoes">
            <button class="perigo" data-act="cfg-env-descartar-sim" data-id=${r.id}>Descartar</button>
            <button data-act="cfg-env-descartar-nao">Manter</button>
          </div>`
      : html`<div class="botoes">
          ${pac && juntavel(r)
            ? html`<button class="primario" data-act="cfg-env-juntar" data-id=${r.id} ?disabled=${vista.ocupado}>Juntar às radiografias de ${pac.nome}</button>`
            : nothing}
          ${abertos ? nothing : html`<button data-act="cfg-env-arquivos" data-id=${r.id}>Ver os arquivos</button>`}
          <button data-act="cfg-env-descartar" data-id=${r.id}>Descartar…</button>
        </div>`}
  </article>`;
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa()) return html`<p class="discreto">O envio de exames pela radiologia fica no programa do computador.</p>`;
  ler(ctx);
  const e = vista.estado;
  if (!e) return html`${linhaDeErro(vista.erro)}<p class="discreto">Carregando…</p>`;
  const clinica = ctx.papel() !== "recepcao";
  return html`<div class="config-env">
    <p class="discreto">
      No pedido de exames do paciente, <b>Pedir pelo link</b> gera um link para a clínica de radiologia. Ela manda o exame
      criptografado por ele, e o Tavik baixa e abre aqui.
    </p>
    ${linhaDeErro(vista.erro)}
    ${vista.aviso ? html`<p class="aviso" role="status">${vista.aviso}</p>` : nothing}
    ${ligacao(ctx, e)}
    ${clinica && e.recebidos.length ? html`<h3>Exames recebidos</h3>${e.recebidos.map((r) => cartao(ctx, r))}` : nothing}
  </div>`;
}

const recebidoDe = (id: string | undefined): RecebidoEnvio | undefined => vista.estado?.recebidos.find((r) => r.id === id);

export const SECAO_ENVIO: SecaoConfig = {
  id: "env",
  desenhar,
  acoes: {
    "cfg-env-conta": (_el, ctx) => {
      const c = ctx.programa();
      if (c) void fazer(ctx, async () => `Envio ligado: ${(await configurar(c, { conta: true })) || "serviço do Tavik"}.`);
    },
    "cfg-env-verificar": (_el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      void fazer(ctx, async () => {
        const v = await verificarAgora(c);
        if (v.ocupado) return "Um exame já está sendo baixado; ele aparece aqui quando terminar.";
        return v.novos === 0 ? "Nenhum exame novo." : v.novos === 1 ? "1 exame novo chegou." : `${v.novos} exames novos chegaram.`;
      });
    },
    "cfg-env-desligar": (_el, ctx) => {
      vista.desligar = true;
      ctx.desenhar();
    },
    "cfg-env-desligar-nao": (_el, ctx) => {
      vista.desligar = false;
      ctx.desenhar();
    },
    "cfg-env-desligar-sim": (_el, ctx) => {
      const c = ctx.programa();
      vista.desligar = false;
      if (c)
        void fazer(ctx, async () => {
          await configurar(c, {});
          return "Envio desligado.";
        });
    },
    "cfg-env-arquivos": (el, ctx) => {
      const c = ctx.programa();
      const id = el.dataset.id ?? "";
      if (c)
        void fazer(ctx, async () => {
          vista.arquivos = { id, lista: await arquivosRecebidos(c, id) };
        });
    },
    "cfg-env-baixar": (el, ctx) => {
      const c = ctx.programa();
      const id = el.dataset.id ?? "";
      const n = Number(el.dataset.n);
      const a = vista.arquivos.id === id ? vista.arquivos.lista[n] : undefined;
      if (c && a) void fazer(ctx, async () => baixarArquivo(a.nome, await arquivoRecebido(c, id, n, a.arq)));
    },
    "cfg-env-descartar": (el, ctx) => {
      vista.descartar = el.dataset.id ?? "";
      ctx.desenhar();
    },
    "cfg-env-descartar-nao": (_el, ctx) => {
      vista.descartar = "";
      ctx.desenhar();
    },
    "cfg-env-descartar-sim": (el, ctx) => {
      const c = ctx.programa();
      const id = el.dataset.id ?? "";
      vista.descartar = "";
      if (c)
        void fazer(ctx, async () => {
          await concluirRecebido(c, id, true);
          return "Exame descartado.";
        });
    },
    "cfg-env-juntar": (el, ctx) => {
      const c = ctx.programa();
      const r = recebidoDe(el.dataset.id);
      if (!c || !r) return;
      void fazer(ctx, async () => {
        const db = ctx.db();
        const semPaciente = "O paciente deste exame não está mais nos prontuários.";
        if (!db?.patients[r.pid]) throw new Error(semPaciente);
        const j = await juntarRecebido(c, r, chavesTomadas(Object.values(db.patients) as Paciente[]));
        // the chart as it is now: it may have changed during the copy
        const pac = ctx.db()?.patients[r.pid] as Paciente | undefined;
        if (!pac) throw new Error(semPaciente);
        if (j.novas.length) salvarPaciente(ctx, { ...pac, rx: [...(pac.rx ?? []), ...j.novas] });
        if (j.ficaram.length)
          throw new Error(`Ficaram de fora (não são radiografias que o Tavik lê, ou não consegui copiar): ${j.ficaram.join(", ")}. O exame continua aqui.`);
        await concluirRecebido(c, r.id, false);
        return `Exame juntado às radiografias de ${pac.nome}.`;
      });
    },
  },
  formularios: {
    "cfg-env-manual": (f, ctx) => {
      const c = ctx.programa();
      const d = new FormData(f as HTMLFormElement);
      const campo = (k: string) => String(d.get(k) ?? "").trim();
      vista.erro = erroDaConfig(campo("servidor"), campo("token"), campo("codigo"));
      if (vista.erro || !c) return ctx.desenhar();
      void fazer(ctx, async () => {
        const nome = await configurar(c, { servidor: campo("servidor"), token: campo("token"), codigo: campo("codigo"), nome: campo("nome") });
        (f as HTMLFormElement).reset();
        return `Envio ligado: ${nome || campo("servidor")}.`;
      });
    },
  },
};
