// Settings section "Consultório ou clínica": the clinic's name, address, city and contacts,
// which every document prints in its letterhead and footer.

import { html } from "lit-html";

import type { Perfil } from "../../registros/tipos-config";
import { perfilDe } from "../clinica";
import type { Ctx, SecaoConfig } from "../tela";

/** The profile's fields this section edits, with their labels and hints. */
const CAMPOS: readonly { nome: keyof Perfil & string; rotulo: string; tipo: string; dica: string; auto: string }[] = [
  { nome: "clinica", rotulo: "Nome do consultório ou da clínica", tipo: "text", dica: "Ex.: Clínica Sorriso Pleno", auto: "organization" },
  { nome: "endereco", rotulo: "Endereço", tipo: "text", dica: "Ex.: Av. Paulista, 1000, sala 12 - Bela Vista", auto: "street-address" },
  { nome: "cidade", rotulo: "Cidade", tipo: "text", dica: "Ex.: São Paulo - SP", auto: "address-level2" },
  { nome: "tel", rotulo: "Telefone", tipo: "tel", dica: "Ex.: (11) 3333-4444", auto: "tel" },
  { nome: "email", rotulo: "E-mail", tipo: "email", dica: "Ex.: contato@clinica.com.br", auto: "email" },
];

export function salvarPerfil(ctx: Ctx, p: Perfil, logo = false): void {
  if (logo) ctx.salvarLogo("config", { ...p, id: "perfil" });
  else ctx.salvar("config", { ...p, id: "perfil" });
}

function desenhar(ctx: Ctx) {
  const perfil = perfilDe(ctx.db()!.config);
  return html`<form class="formulario config-clinica" aria-label="Consultório ou clínica" autocomplete="off">
    <p class="discreto">Vai no cabeçalho e no rodapé de receitas, atestados, termos, orçamentos e relatórios. A cidade vai na linha da data.</p>
    <div class="campos">
      ${CAMPOS.map(
        (c) => html`<label>${c.rotulo}
          <input name=${c.nome} type=${c.tipo} autocomplete=${c.auto} data-campo="cfg-clin" placeholder=${c.dica}
            .value=${typeof perfil[c.nome] === "string" ? (perfil[c.nome] as string) : ""} />
        </label>`,
      )}
    </div>
  </form>`;
}

export const SECAO_CLINICA: SecaoConfig = {
  id: "clin",
  desenhar,
  campos: {
    "cfg-clin": (el, ctx) => {
      const c = el as HTMLInputElement;
      if (!CAMPOS.some((x) => x.nome === c.name)) return;
      salvarPerfil(ctx, { ...perfilDe(ctx.db()!.config), [c.name]: c.value }, true);
    },
  },
};
