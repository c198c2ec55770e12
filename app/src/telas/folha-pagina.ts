// The page's own sheets: the search of patients and help, what is new in this version, and a
// settings section on a phone. A sheet a screen opened draws itself.
import { html, nothing } from "lit-html";

import { estado, type Conteudo } from "../casca/estado";
import { ajuda } from "./ajuda";
import { conteudoDaSecao, secaoAtual } from "./config";
import { indicePacientes } from "./pacientes";
import type { Ctx } from "./tela";

export function conteudoDaFolha(c: Conteudo, ctx: Ctx) {
  if (typeof c === "function") return c();
  if (c === "secao") {
    const s = secaoAtual();
    return html`<h2>${s.titulo}</h2>${conteudoDaSecao(s, ctx)}<button data-act="fechar-folha">Fechar</button>`;
  }
  if (c === "novidades")
    return html`<h2>O que tem de novo</h2><p>Você está na versão ${__TAVIK_VERSAO__} do Tavik.</p>
      <p class="discreto">As novidades de cada versão aparecem aqui quando ela chega.</p>
      <button data-act="fechar-folha">Fechar</button>`;
  const q = estado.busca.trim();
  const db = ctx.db();
  const pacientes = q && db ? indicePacientes(ctx).buscar(q, 8).ids.map((id) => db.patients[id]!) : [];
  const artigos = q ? ajuda.buscar(q).slice(0, 5) : [];
  return html`<h2>Buscar</h2>
    <label class="campo-busca">Pacientes, documentos e ajuda
      <input type="search" data-campo="busca" .value=${estado.busca} autofocus placeholder="Nome do paciente ou sua dúvida" />
    </label>
    ${pacientes.length ? html`<h3>Pacientes</h3>${pacientes.map((p) => html`<button class="resultado" data-act="pac-abrir" data-id=${p.id}>${p.nome}</button>`)}` : nothing}
    ${artigos.length
      ? html`<h3>Ajuda</h3>${artigos.map((a) => html`<button class="resultado" data-act="artigo" data-pergunta=${q}>${a.artigo.t}</button>`)}`
      : nothing}
    ${q && !pacientes.length && !artigos.length ? html`<p class="discreto">Nada encontrado para “${q}”.</p>` : nothing}
    <button data-act="fechar-folha">Fechar</button>`;
}
