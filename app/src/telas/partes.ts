// Pieces that many screens draw alike: the line that says what is wrong with a form, the
// buttons under a sheet's form, and the sheet whose record went away meanwhile.

import { html, nothing } from "lit-html";

export const linhaDeErro = (erro: string) => (erro ? html`<p class="erro" role="alert">${erro}</p>` : nothing);

/** The submit button, with its label, and "Cancelar", which closes the sheet. */
export const botoesDaFolha = (rotulo: string) => html`<div class="botoes">
  <button class="primario" type="submit">${rotulo}</button>
  <button type="button" data-act="fechar-folha">Cancelar</button>
</div>`;

/** Deleted here or by another computer while the sheet was open. */
export const folhaSemRegistro = (texto: string) => html`<p>${texto}</p><button data-act="fechar-folha">Fechar</button>`;

/** Hands a file to the browser's download. */
export function baixarArquivo(nome: string, dados: Blob): void {
  const url = URL.createObjectURL(dados);
  const a = document.createElement("a");
  a.href = url;
  a.download = nome;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
