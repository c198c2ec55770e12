// The WhatsApp section's panel of the vendor's shared number ("WhatsApp do Tavik"): its state as
// the program and the service report it ("/whatsapp/central"), switching it on here with the
// terms, switching it off (with the program's "aviso" when the service could not be told), the
// updated terms that allow documents, and the notice that another computer of the account holds it.

import { html, nothing } from "lit-html";

import type { Obj } from "../../registros/json";
import { txt } from "../../registros/valores";
import { waPedir } from "../../servidor/whatsapp";
import { linhaDeErro } from "../partes";
import type { Ctx } from "../tela";

export type ModoCentral = "lendo" | "erro" | "proprio" | "aqui" | "desligado" | "indisponivel";

/** What the panel shows for the state of "/whatsapp/central". */
export function modoCentral(e: Obj | undefined): ModoCentral {
  if (!e) return "lendo";
  if (e.proprio === true) return "proprio";
  if (e.aqui === true) return "aqui";
  if (txt(e.erro)) return "erro";
  if (e.disponivel === false) return "indisponivel";
  return "desligado";
}

export const TEXTO_OUTRO_COMPUTADOR =
  "Outro computador desta conta ligou o WhatsApp do Tavik depois deste: as respostas dos pacientes vão para ele e não abrem aqui. Para recebê-las neste computador, desligue e ligue de novo aqui.";

/** The body of switching on, or the sentence that says what is missing. */
export function corpoLigar(campos: { clinica: string; tel: string; aceite: boolean }, e: Obj | undefined): Obj | string {
  if (!campos.clinica.trim()) return "Escreva o nome da clínica como os pacientes a conhecem.";
  if (!campos.aceite) return "Para ligar, marque que leu e aceita os termos.";
  return { clinica: campos.clinica.trim(), tel: campos.tel.trim(), aceite: true, termo: txt(e?.termos) };
}

const vista = {
  estado: undefined as Obj | undefined,
  lidoEm: 0,
  ocupado: false,
  erro: "",
  aviso: "",
};

const LER_A_CADA = 60_000;

function ler(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c) return;
  vista.lidoEm = ctx.agora();
  waPedir(c, "/whatsapp/central").then(
    (j) => {
      vista.estado = j;
      ctx.pedirDesenho();
    },
    (x: Error) => {
      vista.estado = { erro: x.message };
      ctx.pedirDesenho();
    },
  );
}

function agir(ctx: Ctx, rota: string, metodo: "POST" | "DELETE", corpo: unknown, feito: (j: Obj) => string): void {
  const c = ctx.programa();
  if (!c || vista.ocupado) return;
  vista.ocupado = true;
  vista.erro = "";
  vista.aviso = "";
  ctx.desenhar();
  waPedir(c, rota, metodo, corpo).then(
    (j) => {
      vista.ocupado = false;
      vista.aviso = feito(j);
      ler(ctx);
      ctx.desenhar();
    },
    (x: Error) => {
      vista.ocupado = false;
      vista.erro = x.message;
      ler(ctx);
      ctx.desenhar();
    },
  );
}

function termosDocs(e: Obj) {
  if (e.novosTermos === true) return html`<p class="discreto">Documentos liberados: orçamento, termo de consentimento, pedido de exame, nota fiscal e parcelas.</p>`;
  return html`<form data-form="cfg-wac-termos">
    <p>${txt(e.termosDocs)}</p>
    <label class="marcar"><input name="aceite" type="checkbox" /> Li e aceito os termos atualizados</label>
    <button type="submit" ?disabled=${vista.ocupado}>Aceitar e liberar documentos</button>
  </form>`;
}

function formLigar(e: Obj) {
  return html`<form data-form="cfg-wac-ligar">
    ${e.ligado === true
      ? html`<p class="discreto">Ligado em outro computador desta conta: ligar aqui faz as respostas dos pacientes virem para este.</p>`
      : nothing}
    <p>${txt(e.termos)}</p>
    <label>Nome da clínica para os pacientes <input name="clinica" autocomplete="off" .value=${txt(e.clinica)} /></label>
    <label>Telefone da clínica <input name="tel" type="tel" autocomplete="off" .value=${txt(e.tel)} /></label>
    <label class="marcar"><input name="aceite" type="checkbox" /> Li e aceito os termos</label>
    <button class="primario" type="submit" ?disabled=${vista.ocupado}>${vista.ocupado ? "Ligando…" : "Ligar o WhatsApp do Tavik"}</button>
  </form>`;
}

/** The panel, read again when drawn after a minute. */
export function desenharCentral(ctx: Ctx) {
  if (!ctx.programa()) return nothing;
  if (ctx.agora() - vista.lidoEm > LER_A_CADA) ler(ctx);
  const e = vista.estado;
  const modo = modoCentral(e);
  let corpo;
  if (modo === "lendo") corpo = html`<p class="discreto">Lendo…</p>`;
  else if (modo === "proprio")
    corpo = html`<p class="discreto">Este Tavik usa o WhatsApp da própria clínica. Desligue-o para usar o WhatsApp do Tavik.</p>`;
  else if (modo === "erro") corpo = linhaDeErro(`Não consegui ler o WhatsApp do Tavik: ${txt(e!.erro)}`);
  else if (modo === "indisponivel") corpo = html`<p class="discreto">O WhatsApp do Tavik ainda não está disponível.</p>`;
  else if (modo === "aqui")
    corpo = html`<p class="wa-ligado">Ligado neste computador${txt(e!.clinica) ? ` · ${txt(e!.clinica)}` : ""}.</p>
      ${e!.outroComputador === true ? html`<p class="atencao" role="alert">${TEXTO_OUTRO_COMPUTADOR}</p>` : nothing}
      ${e!.suspensa === true ? html`<p class="atencao" role="alert">O WhatsApp do Tavik desta conta está suspenso: fale com o suporte do Tavik.</p>` : nothing}
      ${txt(e!.erro) ? linhaDeErro(`O serviço do Tavik não respondeu: ${txt(e!.erro)}`) : termosDocs(e!)}
      <button data-act="cfg-wac-desligar" ?disabled=${vista.ocupado}>Desligar o WhatsApp do Tavik</button>`;
  else corpo = formLigar(e!);
  return html`<fieldset class="wa-central">
    <legend>WhatsApp do Tavik (número compartilhado)</legend>
    ${linhaDeErro(vista.erro)}
    ${vista.aviso ? html`<p role="status">${vista.aviso}</p>` : nothing}
    ${corpo}
  </fieldset>`;
}

export const ACOES_CENTRAL = {
  "cfg-wac-desligar": (_el: HTMLElement, ctx: Ctx) =>
    agir(ctx, "/whatsapp/central", "DELETE", {}, (j) => txt(j.aviso) || "WhatsApp do Tavik desligado neste computador."),
};

export const FORMULARIOS_CENTRAL = {
  "cfg-wac-ligar": (f: HTMLElement, ctx: Ctx) => {
    const d = new FormData(f as HTMLFormElement);
    const corpo = corpoLigar(
      { clinica: String(d.get("clinica") ?? ""), tel: String(d.get("tel") ?? ""), aceite: d.get("aceite") === "on" },
      vista.estado,
    );
    if (typeof corpo === "string") {
      vista.erro = corpo;
      return ctx.desenhar();
    }
    agir(ctx, "/whatsapp/central", "POST", corpo, () => "WhatsApp do Tavik ligado neste computador.");
  },
  "cfg-wac-termos": (f: HTMLElement, ctx: Ctx) => {
    const d = new FormData(f as HTMLFormElement);
    agir(ctx, "/whatsapp/central/termos", "POST", { aceite: d.get("aceite") === "on", termo: txt(vista.estado?.termosDocs) }, () =>
      "Termos atualizados aceitos: os documentos podem sair pelo WhatsApp do Tavik.",
    );
  },
};
