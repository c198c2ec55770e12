// Settings section "WhatsApp", the connection of the clinic's own number: the number's id and
// access token, the Meta app that "Preparar" uses to set the number up (its steps shown one per
// line), the message templates with Meta's verdict, the automatic answers switch, the automatic
// messages, disconnecting, what Meta charged this month, and the panel of the vendor's shared number.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { txt } from "../../registros/valores";
import type { Cliente } from "../../servidor/estado";
import { WA, lerWaEstado, waPedir } from "../../servidor/whatsapp";
import { linhaDeErro } from "../partes";
import { TRATADORES_AUTOMATICAS, desenharAutomaticas } from "./whatsapp-automaticas";
import { ACOES_CENTRAL, FORMULARIOS_CENTRAL, desenharCentral } from "./whatsapp-central";
import type { Ctx, SecaoConfig } from "../tela";

interface Passo {
  passo: string;
  ok: boolean;
  msg: string;
}

/** The section reads the program's state again when drawn after this long. */
const LER_A_CADA = 60_000;

const vista = {
  lidoEm: 0,
  ocupado: false,
  erro: "",
  aviso: "",
  passos: undefined as Passo[] | undefined,
  modelos: undefined as Obj[] | undefined,
  modelosErro: "",
  custos: undefined as Obj | null | undefined,
  sair: false,
};

const STATUS_MODELO: Record<string, string> = {
  APPROVED: "aprovado",
  PENDING: "em análise",
  REJECTED: "recusado",
  PAUSED: "pausado",
  DISABLED: "desativado",
};

/** The state, the month's charges and (with the number ready) the templates, read again. */
function ler(ctx: Ctx, c: Cliente): void {
  vista.lidoEm = ctx.agora();
  const pronto = () => ctx.pedirDesenho();
  lerWaEstado(c).then(
    (e) => {
      if (e.api === true)
        waPedir(c, "/whatsapp/modelos").then(
          (j) => {
            vista.modelos = Array.isArray(j.modelos) ? j.modelos.filter(ehObjeto) : [];
            vista.modelosErro = "";
            pronto();
          },
          (x: Error) => {
            vista.modelosErro = x.message;
            pronto();
          },
        );
      else vista.modelos = undefined;
      pronto();
    },
    (x: Error) => {
      vista.erro = x.message;
      pronto();
    },
  );
  waPedir(c, "/whatsapp/custos").then(
    (j) => {
      vista.custos = ehObjeto(j.meses) ? j.meses : null;
      pronto();
    },
    () => undefined,
  );
}

/** One request of this section: its error shown, the state read again after it. */
function agir(ctx: Ctx, rota: string, corpo: unknown, feito: (j: Obj) => void): void {
  const c = ctx.programa();
  if (!c || vista.ocupado) return;
  vista.ocupado = true;
  vista.erro = "";
  vista.aviso = "";
  ctx.desenhar();
  waPedir(c, rota, "POST", corpo).then(
    (j) => {
      vista.ocupado = false;
      feito(j);
      ler(ctx, c);
    },
    (e: Error) => {
      vista.ocupado = false;
      vista.erro = e.message;
      ler(ctx, c);
    },
  );
}

function mesAtual(agora: number): string {
  const d = new Date(agora);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
}

function custosDoMes(ctx: Ctx) {
  const mes = ehObjeto(vista.custos) ? vista.custos[mesAtual(ctx.agora())] : undefined;
  const linhas = ehObjeto(mes) ? Object.entries(mes).filter(([, n]) => typeof n === "number" && n > 0) : [];
  return html`<fieldset class="wa-custos">
    <legend>Cobranças da Meta neste mês</legend>
    ${linhas.length
      ? html`<ul>${linhas.map(([cat, n]) => html`<li>${cat === "outra" ? "sem categoria" : cat}: ${n} mensage${n === 1 ? "m" : "ns"}</li>`)}</ul>`
      : html`<p class="discreto">Nenhuma mensagem cobrada pela Meta neste mês.</p>`}
  </fieldset>`;
}

function modelos() {
  if (vista.modelosErro) return linhaDeErro(`Não consegui ler os modelos na Meta: ${vista.modelosErro}`);
  if (!vista.modelos) return nothing;
  return html`<fieldset>
    <legend>Modelos de mensagem</legend>
    ${vista.modelos.length
      ? html`<ul class="wa-modelos">
          ${vista.modelos.map(
            (m) => html`<li>
              <b>${txt(m.rotulo) || txt(m.nome)}</b>: ${STATUS_MODELO[txt(m.status)] ?? (txt(m.status) || "não criado")}
              ${txt(m.motivo) ? html`<span class="discreto">(${txt(m.motivo)})</span>` : nothing}
            </li>`,
          )}
        </ul>`
      : html`<p class="discreto">Os modelos aparecem depois de "Preparar".</p>`}
  </fieldset>`;
}

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  if (!c) return html`<p class="discreto">O WhatsApp da clínica é ligado no programa do computador.</p>`;
  if (ctx.agora() - vista.lidoEm > LER_A_CADA) ler(ctx, c);
  const e = WA.estado;
  if (!e) return html`<div class="formulario config-wa">${linhaDeErro(vista.erro)}<p class="discreto">Lendo…</p></div>`;
  const api = e.api === true;
  const tokenFim = txt(e.tokenFim);
  return html`<div class="formulario config-wa">
    ${linhaDeErro(vista.erro)}
    ${vista.aviso ? html`<p role="status">${vista.aviso}</p>` : nothing}
    ${e.tokenIlegivel === true
      ? html`<p class="erro" role="alert">O token guardado não pôde ser lido neste computador (pasta copiada ou outro usuário do Windows). Digite o token de novo.</p>`
      : nothing}
    ${desenharCentral(ctx)}
    <form data-form="cfg-wa-ligar">
      <fieldset>
        <legend>Número da clínica no WhatsApp Business</legend>
        ${api ? html`<p class="wa-ligado">Ligado${txt(e.numero) ? `: ${txt(e.numero)}` : ""}${txt(e.nomeVerif) ? ` · ${txt(e.nomeVerif)}` : ""}.</p>` : nothing}
        <label>Identificação do número (phone number ID) <input name="phoneId" autocomplete="off" inputmode="numeric" .value=${txt(e.phoneId)} /></label>
        <label>Token de acesso
          <input name="token" type="password" autocomplete="off" placeholder=${tokenFim ? `guardado (termina em ${tokenFim})` : ""} /></label>
        <label class="marcar"><input name="semResposta" type="checkbox" .checked=${e.semResposta === true} /> Não responder sozinho aos botões dos pacientes</label>
        <button class="primario" type="submit" ?disabled=${vista.ocupado}>Salvar</button>
      </fieldset>
    </form>
    <form data-form="cfg-wa-preparar">
      <fieldset>
        <legend>Preparar o número na Meta</legend>
        <p class="discreto">O Tavik confere o número, cria os modelos de mensagem e passa a receber as respostas.</p>
        <label>ID do aplicativo da Meta <input name="appId" autocomplete="off" inputmode="numeric" .value=${txt(e.appId)} /></label>
        <label>Chave secreta do aplicativo
          <input name="segredo" type="password" autocomplete="off" placeholder=${e.segredo === true ? "guardada" : ""} /></label>
        <button type="submit" ?disabled=${vista.ocupado || !api}>${vista.ocupado ? "Preparando…" : "Preparar"}</button>
        ${vista.passos
          ? html`<ol class="wa-passos">
              ${vista.passos.map((p) => html`<li class=${p.ok ? "ok" : "erro"}>${p.ok ? "✓" : "✗"} ${p.passo}: ${p.msg}</li>`)}
            </ol>`
          : nothing}
      </fieldset>
    </form>
    ${modelos()}
    ${desenharAutomaticas(ctx)}
    ${custosDoMes(ctx)}
    ${api || txt(e.phoneId)
      ? html`<fieldset>
          <legend>Desligar</legend>
          ${vista.sair
            ? html`<p role="alert">Desligar o WhatsApp da clínica deste Tavik? O token sai deste computador.</p>
                <div class="botoes">
                  <button class="primario" data-act="cfg-wa-sair-sim">Desligar</button>
                  <button data-act="cfg-wa-sair-nao">Continuar ligado</button>
                </div>`
            : html`<button data-act="cfg-wa-sair">Desligar o WhatsApp…</button>`}
        </fieldset>`
      : nothing}
  </div>`;
}

/** What "/whatsapp/config" keeps besides the number and token: the template settings as they are. */
const mantidos = (e: Obj): Obj => ({ modelo: txt(e.modelo), idioma: txt(e.idioma), versao: txt(e.versao) });

export const SECAO_WHATSAPP: SecaoConfig = {
  id: "wa",
  desenhar,
  campos: TRATADORES_AUTOMATICAS.campos,
  acoes: {
    ...ACOES_CENTRAL,
    ...TRATADORES_AUTOMATICAS.acoes,
    "cfg-wa-sair": (_el, ctx) => {
      vista.sair = true;
      ctx.desenhar();
    },
    "cfg-wa-sair-nao": (_el, ctx) => {
      vista.sair = false;
      ctx.desenhar();
    },
    "cfg-wa-sair-sim": (_el, ctx) => {
      vista.sair = false;
      vista.passos = undefined;
      agir(ctx, "/whatsapp/config", { ...mantidos(WA.estado ?? {}), phoneId: "", token: "-" }, () => {
        vista.aviso = "WhatsApp da clínica desligado.";
      });
    },
  },
  formularios: {
    ...FORMULARIOS_CENTRAL,
    "cfg-wa-ligar": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const corpo = {
        ...mantidos(WA.estado ?? {}),
        phoneId: String(d.get("phoneId") ?? ""),
        token: String(d.get("token") ?? "").trim(),
        semResposta: d.get("semResposta") === "on",
      };
      agir(ctx, "/whatsapp/config", corpo, (j) => {
        (f as HTMLFormElement).querySelector<HTMLInputElement>('[name="token"]')!.value = "";
        vista.aviso = j.api === true ? "WhatsApp da clínica ligado." : "Configuração salva.";
      });
    },
    "cfg-wa-preparar": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      vista.passos = undefined;
      agir(ctx, "/whatsapp/preparar", { appId: String(d.get("appId") ?? ""), segredo: String(d.get("segredo") ?? "") }, (j) => {
        (f as HTMLFormElement).querySelector<HTMLInputElement>('[name="segredo"]')!.value = "";
        vista.passos = (Array.isArray(j.passos) ? j.passos.filter(ehObjeto) : []).map((p) => ({
          passo: txt(p.passo),
          ok: p.ok === true,
          msg: txt(p.msg),
        }));
        vista.modelos = undefined;
      });
    },
  },
};
