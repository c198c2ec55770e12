// Settings section "Link de agendamento para colegas": one booking link per professional (and,
// for a clinic with places of care, one per place), its address with the key in the fragment,
// its booking terms, and the holder's pause, change and creation of links. The page keeps the
// keys in "agendaLink"; the cycle publishes what colleagues see.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { txt } from "../../registros/valores";
import { agNovoLink } from "../../servidor/agendar-cripto";
import { agSrv } from "../../servidor/agendar-ciclo";
import { DURACOES, HORIZONTES, agConf } from "../../servidor/agendar-livres";
import { lerJSON } from "../../servidor/pedidos";
import type { Registro } from "../../servidor/gravar";
import { nomeCurto, profsDaClinica, type Config } from "../clinica";
import type { Ctx, SecaoConfig } from "../tela";

const vista: { servidor: string; pedido: boolean; erro: string } = { servidor: "", pedido: false, erro: "" };

export const SO_TITULAR = "Só o titular da conta cria, troca, pausa ou desativa o link de agendamento.";

function lerServidor(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || vista.pedido || vista.servidor) return;
  vista.pedido = true;
  lerJSON(c, "/agendar/servidor").then(
    (j) => {
      vista.servidor = txt(j.servidor).replace(/\/+$/, "");
      ctx.pedirDesenho();
    },
    () => {
      vista.pedido = false;
    },
  );
}

/** The link's address: the service, "/a/", the id, and the key only in the fragment. */
export const enderecoDoLink = (servidor: string, l: Obj): string => `${servidor}/a/${txt(l.id)}#${txt(l.k)}`;

const porProfDe = (config: Config): Obj =>
  ehObjeto(config.agendaLink) && ehObjeto(config.agendaLink.porProf) ? config.agendaLink.porProf : {};

function salvarProf(ctx: Ctx, prof: string, novo: Obj): void {
  const config = ctx.db()!.config;
  const al = ehObjeto(config.agendaLink) ? config.agendaLink : {};
  ctx.salvar("config", { ...al, id: "agendaLink", porProf: { ...porProfDe(config), [prof]: novo } } as Registro);
}

const CHAVES = ["id", "k", "priv", "pub", "criado"] as const;
const soChaves = (l: Obj): Obj => Object.fromEntries(CHAVES.map((k) => [k, l[k]]));

/** A new link for the professional; the one in use goes to "antigos" so that its requests are still read. */
async function criar(ctx: Ctx, prof: string): Promise<void> {
  const atual = ehObjeto(porProfDe(ctx.db()!.config)[prof]) ? (porProfDe(ctx.db()!.config)[prof] as Obj) : {};
  const novo = await agNovoLink(Date.now());
  const antigos = Array.isArray(atual.antigos) ? [...atual.antigos] : [];
  if (txt(atual.id)) antigos.push(soChaves(atual));
  salvarProf(ctx, prof, { ...atual, ...novo, antigos });
  void ctx.programa()?.rotinas.agora("agendar", true);
}

function linhaProf(ctx: Ctx, prof: { id: string }, nome: string) {
  const l = porProfDe(ctx.db()!.config)[prof.id];
  const titular = ctx.papel() === "titular";
  if (!ehObjeto(l) || !txt(l.id))
    return html`<li><b>${nome}</b> <span class="discreto">sem link</span>
      ${titular ? html`<button class="primario" data-act="cfg-aglink-criar" data-prof=${prof.id}>Criar link</button>` : nothing}</li>`;
  const conf = agConf(l, ctx.db()!.config);
  const end = vista.servidor ? enderecoDoLink(vista.servidor, l) : "";
  return html`<li class="aglink">
    <b>${nome}</b>
    ${end ? html`<input readonly class="endereco" aria-label="Endereço do link de ${nome}" .value=${end} />` : html`<span class="discreto">Buscando o endereço do serviço…</span>`}
    <form data-form="cfg-aglink-termos" data-prof=${prof.id} class="formulario em-linha" aria-label="Termos do link de ${nome}">
      <label>Duração <select name="dur">${DURACOES.map((d) => html`<option value=${d} ?selected=${d === conf.dur}>${d} min</option>`)}</select></label>
      <label>Aviso mínimo (horas) <input name="antec" type="number" min="0" max="72" .value=${String(conf.antec)} /></label>
      <label>Até quantos dias <select name="ate">${HORIZONTES.map((d) => html`<option value=${d} ?selected=${d === conf.ate}>${d} dias</option>`)}</select></label>
      <button type="submit">Salvar</button>
    </form>
    <span class="botoes">
      ${end ? html`<button data-act="cfg-aglink-copiar" data-end=${end}>Copiar link</button>` : nothing}
      ${titular
        ? html`<button data-act="cfg-aglink-pausa" data-id=${txt(l.id)} data-pausar="1">Pausar</button>
            <button data-act="cfg-aglink-pausa" data-id=${txt(l.id)} data-pausar="">Retomar</button>
            <button data-act="cfg-aglink-criar" data-prof=${prof.id}>Trocar o link</button>`
        : nothing}
    </span>
  </li>`;
}

function desenhar(ctx: Ctx) {
  lerServidor(ctx);
  const config = ctx.db()!.config;
  const profs = profsDaClinica(config);
  return html`<div class="painel">
    <p>Cada profissional pode ter um link para os colegas marcarem pacientes nos horários livres da agenda. O que o colega vê e manda vai criptografado: a chave está só no link.</p>
    ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
    <ul class="lista-simples">${profs.map((p) => linhaProf(ctx, p, nomeCurto(p) || "Profissional"))}</ul>
  </div>`;
}

export const SECAO_AGENDAR_LINK: SecaoConfig = {
  id: "aglink",
  desenhar,
  acoes: {
    "cfg-aglink-criar": (el, ctx) => {
      if (ctx.papel() !== "titular") return ctx.avisar(SO_TITULAR, 6000);
      void criar(ctx, el.dataset.prof ?? "").then(() => ctx.desenhar());
    },
    "cfg-aglink-copiar": (el, ctx) => {
      void navigator.clipboard?.writeText(el.dataset.end ?? "").then(() => ctx.avisar("Link copiado.", 3000));
    },
    "cfg-aglink-pausa": (el, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      const pausado = el.dataset.pausar === "1";
      void agSrv(c, "POST", `/api/agendar/${el.dataset.id ?? ""}/pausa`, { pausado }).then((r) => {
        vista.erro = r.status === 200 ? "" : txt(r.j.erro) || "Não consegui falar com o serviço do Tavik.";
        if (r.status === 200) ctx.avisar(pausado ? "Link pausado: os colegas não veem horários." : "Link retomado.", 5000);
        ctx.desenhar();
      });
    },
  },
  formularios: {
    "cfg-aglink-termos": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const prof = f.dataset.prof ?? "";
      const l = porProfDe(ctx.db()!.config)[prof];
      if (!ehObjeto(l)) return;
      const antec = Number(d.get("antec"));
      salvarProf(ctx, prof, {
        ...l,
        dur: Number(d.get("dur")),
        antec: Number.isFinite(antec) && antec >= 0 ? antec : 2,
        ate: Number(d.get("ate")),
      });
      void ctx.programa()?.rotinas.agora("agendar", true);
      ctx.avisar("Termos do link salvos.", 3000);
    },
  },
};
