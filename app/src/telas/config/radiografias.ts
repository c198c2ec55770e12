// Settings section "Radiografias do sensor": the acquisition program the sensor bridge opens
// (found on this computer, or "outro" with its executable and image folder), the SOPRO link, where
// NanoPix is clicked and its teaching, and each imaging program's import with its folder.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import type { Registro } from "../../servidor/gravar";
import { corpoJSON, lerJSON, POST_JSON } from "../../servidor/pedidos";
import { NOME_FONTE, vincDe } from "../radiografias/poll-programas";
import { FONTES, type Fonte } from "../radiografias/programas";
import type { Ctx, SecaoConfig } from "../tela";

const vista: {
  estado: Obj | undefined;
  cliques: Obj | undefined;
  fontes: Partial<Record<Fonte, Obj>>;
  pedido: boolean;
  procurando: boolean;
  escolha: string;
  exe: string;
  nome: string;
  pasta: string;
  pastas: Partial<Record<Fonte, string>>;
  msg: Record<string, { texto: string; erro: boolean }>;
} = { estado: undefined, cliques: undefined, fontes: {}, pedido: false, procurando: false, escolha: "", exe: "", nome: "", pasta: "", pastas: {}, msg: {} };

const txt = (o: Obj | undefined, k: string): string => (o && typeof o[k] === "string" ? (o[k] as string) : "");

function dizer(ctx: Ctx, onde: string, texto: string, erro: boolean): void {
  vista.msg[onde] = { texto, erro };
  ctx.pedirDesenho();
}

function mensagem(onde: string) {
  const m = vista.msg[onde];
  if (!m?.texto) return nothing;
  return html`<p class=${m.erro ? "erro" : "ok"} role=${m.erro ? "alert" : "status"} data-msg=${onde}>${m.texto}</p>`;
}

/** POST with a JSON body; the program's own sentence on a refusal. */
async function enviar(ctx: Ctx, rota: string, corpo: unknown): Promise<{ ok: boolean; j: Obj }> {
  const c = ctx.programa();
  if (!c) return { ok: false, j: { erro: "Só no programa do Tavik deste computador." } };
  try {
    const r = await c.amb.fetch(rota, { ...POST_JSON, body: JSON.stringify(corpo ?? {}) });
    const j = await corpoJSON(r);
    if (!r.ok && !txt(j, "erro")) j["erro"] = (await r.text().catch(() => "")) || `erro ${r.status}`;
    return { ok: r.ok, j };
  } catch (e) {
    return { ok: false, j: { erro: e instanceof Error ? e.message : String(e) } };
  }
}

function ler(ctx: Ctx, procurar = false): void {
  const c = ctx.programa();
  if (!c) return;
  vista.pedido = true;
  vista.procurando = procurar;
  void lerJSON(c, `/sensor/estado${procurar ? "?procurar=1" : ""}`)
    .then(
      (j) => {
        vista.estado = j;
        const e = ehObjeto(j["escolha"]) ? j["escolha"] : {};
        vista.escolha ||= txt(e, "programa");
        vista.exe ||= txt(e, "exe");
        vista.nome ||= txt(e, "nome");
        vista.pasta ||= txt(e, "pasta");
      },
      (e: Error) => dizer(ctx, "escolha", e.message, true),
    )
    .finally(() => {
      vista.procurando = false;
      ctx.pedirDesenho();
    });
  void lerJSON(c, "/sensor/nanopix/cliques").then((j) => {
    vista.cliques = j;
    ctx.pedirDesenho();
  }, () => undefined);
  for (const f of FONTES)
    void lerJSON(c, `/${f}/estado`).then((j) => {
      vista.fontes[f] = j;
      vista.pastas[f] ??= txt(j, "escolhida") || txt(ehObjeto(j["escolhida"]) ? j["escolhida"] : undefined, "pasta");
      ctx.pedirDesenho();
    }, () => undefined);
}

function desenharEscolha() {
  const e = vista.estado;
  const progs = Array.isArray(e?.["programas"]) ? (e["programas"] as Obj[]) : [];
  const ativo = ehObjeto(e?.["ativo"]) ? e["ativo"] : undefined;
  return html`<form class="formulario" data-form="rx-escolha" autocomplete="off" aria-label="Programa do sensor">
    <h3>Programa do sensor</h3>
    ${ativo ? html`<p>Em uso: <b>${txt(ativo, "nome")}</b>${txt(ativo, "marca") ? ` (${txt(ativo, "marca")})` : ""}${ativo["auto"] === true ? " — achado sozinho" : ""}.</p>` : html`<p class="discreto">Nenhum programa do sensor em uso.</p>`}
    ${txt(e, "erro") ? html`<p class="erro" role="alert">${txt(e, "erro")}</p>` : nothing}
    <fieldset><legend>Qual programa abrir</legend>
      <label><input type="radio" name="rx-prog" value="" data-campo="rx-prog" .checked=${vista.escolha === ""} /> Escolher sozinho</label>
      ${progs.map((p) => html`<label><input type="radio" name="rx-prog" value=${txt(p, "id")} data-campo="rx-prog" .checked=${vista.escolha === txt(p, "id")} /> ${txt(p, "nome")}${txt(p, "marca") ? html` <span class="discreto">${txt(p, "marca")}</span>` : nothing}</label>`)}
      <label><input type="radio" name="rx-prog" value="outro" data-campo="rx-prog" .checked=${vista.escolha === "outro"} /> Outro programa</label>
      <label><input type="radio" name="rx-prog" value="nenhum" data-campo="rx-prog" .checked=${vista.escolha === "nenhum"} /> Nenhum</label>
    </fieldset>
    ${vista.escolha === "outro"
      ? html`<label>Programa (.exe) <input data-campo="rx-esc" data-k="exe" .value=${vista.exe} /></label>
          <label>Nome <input data-campo="rx-esc" data-k="nome" maxlength="60" .value=${vista.nome} /></label>`
      : nothing}
    ${vista.escolha !== "nenhum" ? html`<label>Pasta onde o programa grava as imagens <input data-campo="rx-esc" data-k="pasta" .value=${vista.pasta} /></label>` : nothing}
    ${mensagem("escolha")}
    <div class="botoes">
      <button class="primario" type="submit">Salvar a escolha</button>
      <button type="button" data-act="rx-procurar" ?disabled=${vista.procurando}>${vista.procurando ? "Procurando…" : "Procurar programas de novo"}</button>
    </div>
    ${ativo && txt(ativo, "modo") === "sopro"
      ? html`<div class="rx-sopro">
          <p>Ligação com o SOPRO: <b data-sopro-ligacao>${txt(e, "ligacao") === "ok" ? "ok" : "desligada"}</b></p>
          ${txt(e, "ligacao") === "ok" ? nothing : html`<button type="button" data-act="rx-sopro-ligar">Ligar o SOPRO ao Tavik</button>`}
          ${mensagem("sopro")}
        </div>`
      : nothing}
  </form>`;
}

function desenharNanoPix() {
  const c = vista.cliques;
  if (!c) return nothing;
  const passos = Array.isArray(c["passos"]) ? (c["passos"] as unknown[]).map(String) : [];
  const situacao = c["desligado"] === true ? "desligados" : c["ensinado"] === true ? "ensinados por você" : c["padrao"] === true ? "as posições de fábrica" : "não ensinados";
  return html`<div class="rx-nanopix">
    <h3>Cliques no NanoPix</h3>
    <p>O Tavik escolhe o paciente no NanoPix com cliques: ${situacao}.</p>
    <ol>${passos.map((p, i) => html`<li>${p} <button type="button" data-act="rx-np-ensinar" data-passo=${i}>Ensinar</button></li>`)}</ol>
    <div class="botoes">
      <button type="button" data-act="rx-np-parar">Parar de ensinar</button>
      <button type="button" data-act="rx-np-esquecer">Esquecer o que foi ensinado</button>
    </div>
    ${mensagem("nanopix")}
  </div>`;
}

function desenharFontes(ctx: Ctx) {
  const cfg = ctx.db()?.config ?? {};
  return html`<div class="rx-fontes">
    <h3>Importar dos programas de imagem</h3>
    ${FONTES.map((f) => {
      const rec = cfg[f] as Obj | undefined;
      const e = vista.fontes[f];
      const ligados = Object.keys(vincDe(rec)).length;
      return html`<form class="formulario rx-fonte" data-form="rx-pasta" data-fonte=${f} autocomplete="off" aria-label=${NOME_FONTE[f]}>
        <label><input type="checkbox" data-campo="rx-on" data-fonte=${f} .checked=${rec?.["on"] === true} /> Trazer as radiografias do <b>${NOME_FONTE[f]}</b></label>
        <p class="discreto" data-estado=${f}>${e
          ? txt(e, "erro") || `Pasta ${txt(e, "pasta")}: ${String(e["pacientes"] ?? 0)} paciente(s), ${String(e["imagens"] ?? 0)} imagem(ns).`
          : "…"}${ligados ? ` ${ligados} paciente(s) ligado(s).` : ""}</p>
        <label>Pasta (vazio: achar sozinho) <input data-campo="rx-pasta" data-fonte=${f} .value=${vista.pastas[f] ?? ""} /></label>
        <button type="submit">Usar esta pasta</button>
        ${mensagem("pasta-" + f)}
      </form>`;
    })}
  </div>`;
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa()) return html`<p class="discreto">O sensor e os programas de imagem funcionam no programa do Tavik do computador.</p>`;
  if (!vista.pedido) ler(ctx);
  return html`<div class="secao-rx">${desenharEscolha()} ${desenharNanoPix()} ${desenharFontes(ctx)}</div>`;
}

async function npPost(ctx: Ctx, rota: string, corpo: unknown, ok: string): Promise<void> {
  const r = await enviar(ctx, rota, corpo);
  dizer(ctx, "nanopix", r.ok ? ok : txt(r.j, "erro"), !r.ok);
  const c = ctx.programa();
  if (c) vista.cliques = await lerJSON(c, "/sensor/nanopix/cliques").catch(() => vista.cliques);
  ctx.pedirDesenho();
}

export const SECAO_RX: SecaoConfig = {
  id: "rx",
  desenhar,
  acoes: {
    "rx-procurar": (_el, ctx) => ler(ctx, true),
    "rx-sopro-ligar": (_el, ctx) =>
      void enviar(ctx, "/sensor/sopro-ligar", {}).then((r) => {
        if (r.ok && vista.estado) vista.estado = { ...vista.estado, ligacao: txt(r.j, "ligacao") };
        dizer(ctx, "sopro", r.ok ? "O SOPRO agora abre no paciente do Tavik." : txt(r.j, "erro"), !r.ok);
      }),
    "rx-np-ensinar": (el, ctx) => void npPost(ctx, "/sensor/nanopix/ensinar", { passo: Number(el.dataset.passo) }, "Clique agora no NanoPix, no lugar deste passo."),
    "rx-np-parar": (_el, ctx) => void npPost(ctx, "/sensor/nanopix/ensinar-parar", {}, "Pronto."),
    "rx-np-esquecer": (_el, ctx) => void npPost(ctx, "/sensor/nanopix/esquecer", {}, "O que foi ensinado foi esquecido."),
  },
  formularios: {
    "rx-escolha": (_el, ctx) => {
      const corpo = { programa: vista.escolha, exe: vista.exe, nome: vista.nome, pasta: vista.pasta };
      void enviar(ctx, "/sensor/escolha", corpo).then((r) => {
        dizer(ctx, "escolha", r.ok ? "Escolha salva." : txt(r.j, "erro"), !r.ok);
        if (r.ok) ler(ctx);
      });
    },
    "rx-pasta": (el, ctx) => {
      const f = el.dataset.fonte as Fonte;
      void enviar(ctx, `/${f}/pasta`, { pasta: vista.pastas[f] ?? "" }).then((r) => {
        dizer(ctx, "pasta-" + f, r.ok ? "Pasta salva." : txt(r.j, "erro"), !r.ok);
        if (r.ok) ler(ctx);
      });
    },
  },
  campos: {
    "rx-prog": (el, ctx) => {
      vista.escolha = (el as HTMLInputElement).value;
      ctx.desenhar();
    },
    "rx-esc": (el) => {
      const k = el.dataset.k as "exe" | "nome" | "pasta";
      vista[k] = (el as HTMLInputElement).value;
    },
    "rx-pasta": (el) => {
      vista.pastas[el.dataset.fonte as Fonte] = (el as HTMLInputElement).value;
    },
    "rx-on": (el, ctx) => {
      const f = el.dataset.fonte as Fonte;
      const rec = (ctx.db()?.config[f] as Registro | undefined) ?? { id: f };
      ctx.salvar("config", { ...rec, id: f, on: (el as HTMLInputElement).checked });
      if ((el as HTMLInputElement).checked) void ctx.programa()?.rotinas.agora("imagensAntigas", true);
    },
  },
};
