// Settings section "Bloqueio da tela (PIN)": each professional's user name and PIN for the lock
// screen. The PIN is kept only as its PBKDF2 summary in "seguranca"."acessos".

import { html, nothing } from "lit-html";

import { bloqueioLigado, PIN_FORA, resumoPin } from "../../casca/bloqueio";
import { ehObjeto } from "../../registros/json";
import type { Seguranca } from "../../registros/tipos-config";
import { nomeCurto, profsDaClinica } from "../clinica";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

const vista = { erro: "", de: "" };

const seguranca = (ctx: Ctx): Seguranca => {
  const s = ctx.db()!.config.seguranca;
  return ehObjeto(s) ? (s as Seguranca) : {};
};

function salvarAcessos(ctx: Ctx, acessos: NonNullable<Seguranca["acessos"]>): void {
  ctx.salvar("config", { ...seguranca(ctx), id: "seguranca", acessos });
}

/** Why this user name and PIN cannot be kept for the professional; empty when they can. */
export function erroDoPin(acessos: Seguranca["acessos"], id: string, usuario: string, pin: string): string {
  const u = usuario.trim().toLowerCase();
  if (!u) return "Escreva o usuário.";
  if (!/^\d{4,6}$/.test(pin)) return PIN_FORA;
  const deOutro = Object.entries(acessos ?? {}).some(([outro, a]) => outro !== id && (a.usuario ?? "").trim().toLowerCase() === u);
  return deOutro ? "Esse usuário já é de outra pessoa da equipe." : "";
}

function desenhar(ctx: Ctx) {
  const seg = seguranca(ctx);
  const acessos = seg.acessos ?? {};
  return html`<div class="formulario config-seg">
    <p class="discreto">Com um usuário e um PIN para cada profissional, o Tavik abre na tela de bloqueio e o botão <b>Sair</b> volta para ela.
      ${seg.senha ? nothing : html`O bloqueio só liga quando a clínica tiver também a senha de segurança das cópias.`}</p>
    ${bloqueioLigado(seg) ? html`<p class="discreto">O bloqueio está ligado.</p>` : nothing}
    ${profsDaClinica(ctx.db()!.config).map((p) => {
      const a = acessos[p.id];
      return html`<form data-form="cfg-seg" data-id=${p.id} class="formulario" aria-label="PIN de ${nomeCurto(p)}" autocomplete="off" novalidate>
        <fieldset>
          <legend>${nomeCurto(p)}${a?.h ? " · tem PIN" : ""}</legend>
          <div class="campos">
            <label>Usuário <input name="usuario" required autocomplete="off" .value=${a?.usuario ?? ""} /></label>
            <label>${a?.h ? "PIN novo" : "PIN"} (4 a 6 números)
              <input name="pin" type="password" inputmode="numeric" pattern="[0-9]{4,6}" required autocomplete="new-password" />
            </label>
          </div>
          ${vista.de === p.id ? linhaDeErro(vista.erro) : nothing}
          <div class="botoes">
            <button class="primario" type="submit">Salvar usuário e PIN</button>
            ${a?.h ? html`<button type="button" data-act="cfg-seg-tirar" data-id=${p.id}>Tirar o PIN</button>` : nothing}
          </div>
        </fieldset>
      </form>`;
    })}
  </div>`;
}

export const SECAO_SEGURANCA: SecaoConfig = {
  id: "seg",
  desenhar,
  acoes: {
    "cfg-seg-tirar": (el, ctx) => {
      const id = el.dataset.id ?? "";
      const acessos = { ...(seguranca(ctx).acessos ?? {}) };
      delete acessos[id];
      salvarAcessos(ctx, acessos);
      ctx.avisar("PIN tirado.");
      ctx.desenhar();
    },
  },
  formularios: {
    "cfg-seg": (f, ctx) => {
      const id = f.dataset.id ?? "";
      const d = new FormData(f as HTMLFormElement);
      const usuario = String(d.get("usuario") ?? "").trim();
      const pin = String(d.get("pin") ?? "");
      vista.de = id;
      vista.erro = erroDoPin(seguranca(ctx).acessos, id, usuario, pin);
      if (vista.erro) return ctx.desenhar();
      void resumoPin(pin).then((r) => {
        const ligado = bloqueioLigado(seguranca(ctx));
        const acessos = { ...(seguranca(ctx).acessos ?? {}) };
        acessos[id] = { ...r, usuario };
        salvarAcessos(ctx, acessos);
        // the first PIN turns the lock on at once, in this window too
        ctx.avisar(ligado || !bloqueioLigado(seguranca(ctx)) ? "Usuário e PIN salvos." : "Usuário e PIN salvos. O bloqueio ligou: entre com o usuário e o PIN.", 8000);
        ctx.desenhar();
      });
    },
  },
};
