// A field refused while the user types shows it on the field itself. The page's redraw waits
// while the focus is in a field, and Tab takes the focus to the next one, so a message left to
// the redraw would stay unseen while the user goes on filling the form.

import { html } from "lit-html";

/** The message element of a field, always drawn (hidden when empty) so both draws agree. */
export const mensagemDoCampo = (id: string, erro: string) =>
  html`<span class="erro" id="${id}-erro" ?hidden=${!erro} .textContent=${erro}></span>`;

/** Marks the field and writes its message now; "" clears both. */
export function marcarCampo(el: HTMLInputElement, erro: string): void {
  el.setAttribute("aria-invalid", erro ? "true" : "false");
  const msg = document.getElementById(`${el.id}-erro`);
  if (!msg) return;
  msg.textContent = erro;
  msg.hidden = !erro;
}

/**
 * The message comes when the user leaves the field with a wrong value (not at the first digit
 * typed) and goes as soon as the value is right; `erro` is asked each time, for the value then.
 */
export function marcarAoSair(el: HTMLInputElement, erro: (valor: string) => string): void {
  const agora = erro(el.value);
  if (!agora || el.getAttribute("aria-invalid") === "true") marcarCampo(el, agora);
  else el.onchange = () => marcarCampo(el, erro(el.value));
}
