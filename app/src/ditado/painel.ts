// The dictation panel: what it heard, what each applied sentence changed (with its undo), and the
// dictation settings: the two speech-model sets with their downloads and the learned corrections.

import { html, nothing } from "lit-html";

import type { Aplicada } from "./clinico";
import type { Aprendidas, EstadoConjunto, EstadoVoz } from "./voz-servidor";

export interface VistaDitado {
  /** Shown from the first "Ditar" until closed: the list of applied sentences stays at hand. */
  aberto: boolean;
  ligado: boolean;
  pausado: boolean;
  transcrevendo: number;
  /** The last texts heard ("…" for a dropped one). */
  ouvidos: string[];
  nota: string;
  ajustes: boolean;
  todasTelas: boolean;
  aplicadas: Aplicada[];
  estado?: EstadoVoz;
  aprendidas?: Aprendidas;
  /** The wake phrase: whether this version carries its models (undefined: not known yet). */
  chamada: { disponivel?: boolean; ligada: boolean; sens: number; falsos: number };
  /** Dictation was opened by the wake phrase. */
  auto: boolean;
}

const MB = 1024 * 1024;
const tamanho = (b: number) => `${Math.round(b / MB)} MB`;

function conjunto(nome: string, e: EstadoConjunto | undefined, acao: string) {
  if (!e) return html`<p>${nome}: lendo o estado…</p>`;
  const pct = e.total ? Math.floor((100 * e.feito) / e.total) : 0;
  return html`<div class="voz-conjunto" data-conjunto=${acao}>
    <strong>${nome}</strong>
    ${e.baixando
      ? html`<progress max="100" value=${pct}></progress> <span class="voz-progresso">Baixando: ${pct}% de ${tamanho(e.total)}</span>`
      : e.pronto
        ? html`<span class="voz-progresso">pronto</span>`
        : html`<button type="button" data-act=${acao}>Baixar${e.total ? ` (${tamanho(e.total)})` : ""}</button>`}
    ${e.erro ? html`<p class="erro">${e.erro}</p>` : nothing}
  </div>`;
}

// the switch only where this version carries the phrase's models
function chamada(v: VistaDitado) {
  const c = v.chamada;
  if (!c.disponivel) return html`<p class="nota">A frase de chamada “Tavik, anota” não vem nesta versão.</p>`;
  return html`<div class="voz-chamada">
    <label class="marca-caixa"><input type="checkbox" data-act="voz-chamada" .checked=${c.ligada} /> Ligar o ditado ao ouvir “Tavik, anota”</label>
    <span>Sensibilidade: <strong class="voz-sens">${c.sens}</strong> de 9</span>
    <button type="button" data-act="voz-chamada-sens" data-passo="-1" aria-label="Menos sensível" ?disabled=${c.sens <= 1}>−</button>
    <button type="button" data-act="voz-chamada-sens" data-passo="1" aria-label="Mais sensível" ?disabled=${c.sens >= 9}>+</button>
    ${c.falsos ? html`<p class="nota">Abriu sozinho ${c.falsos === 1 ? "uma vez" : `${c.falsos} vezes`} nesta janela: baixe a sensibilidade se continuar.</p>` : nothing}
  </div>`;
}

function ajustes(v: VistaDitado) {
  const e = v.estado;
  const trocas = v.aprendidas?.trocas ?? [];
  return html`<section class="voz-ajustes" aria-label="Ajustes do ditado">
    <h3>Modelos de fala</h3>
    ${conjunto("Modelo do programa", e?.nativo, "voz-baixar-nativo")}
    ${e && !e.nativo.possivel ? html`<p class="nota">O motor do programa não roda neste computador${e.nativo.motivo ? `: ${e.nativo.motivo}` : ""}.</p>` : nothing}
    ${conjunto("Modelo desta janela", e, "voz-baixar-janela")}
    <p class="nota">Sem o motor do programa, o ditado usa o modelo desta janela quando esta versão traz o codificador de fala (esta não traz).</p>
    ${chamada(v)}
    <label class="marca-caixa"><input type="checkbox" data-act="voz-todas" .checked=${v.todasTelas} /> Em todas as telas: o nome de um paciente no começo da frase abre o prontuário dele</label>
    <h3>Correções aprendidas</h3>
    ${trocas.length
      ? html`<ul class="voz-aprendidas">
          ${trocas.map(
            (t) => html`<li data-de=${t.de}>
              “${t.de}” → “${t.para}” ${t.aprendida ? html`<em>ativa</em>` : html`<span>${t.n} de ${v.aprendidas?.limiar ?? 2}</span>`}
              <button type="button" data-act="voz-tirar" data-de=${t.de} data-para=${t.para}>Tirar</button>
            </li>`,
          )}
        </ul>
        <button type="button" data-act="voz-esquecer">Esquecer todas</button>`
      : html`<p>Nenhuma ainda. Quando você corrige a mesma palavra ditada duas vezes, o ditado aprende.</p>`}
    <form class="voz-ensinar" autocomplete="off" aria-label="Ensinar uma correção">
      <label>Ouvido <input name="de" maxlength="60" /></label>
      <label>Certo <input name="para" maxlength="60" /></label>
      <button type="button" data-act="voz-ensinar">Ensinar</button>
    </form>
  </section>`;
}

export function painelDitado(v: VistaDitado) {
  const situacao = !v.ligado ? "Ditado desligado" : v.pausado ? "Microfone pausado" : v.transcrevendo ? "Transcrevendo…" : "Ouvindo";
  return html`<aside class="voz-painel" aria-label="Ditado">
    <header>
      <strong class="voz-situacao">${situacao}</strong>
      ${v.pausado ? html`<button type="button" data-act="voz-continuar">Continuar</button>` : nothing}
      <button type="button" data-act="voz-ajustes" aria-expanded=${v.ajustes ? "true" : "false"}>Ajustes</button>
      <button type="button" data-act="voz-fechar" aria-label="Fechar o ditado">×</button>
    </header>
    ${v.nota ? html`<p class="voz-nota" role="status">${v.nota}</p>` : nothing}
    ${v.auto && v.ligado ? html`<button type="button" data-act="voz-abriu-sozinho">Abriu sozinho</button>` : nothing}
    ${v.ouvidos.length ? html`<ol class="voz-ouvidos">${v.ouvidos.map((t) => html`<li>${t}</li>`)}</ol>` : nothing}
    ${v.aplicadas.length
      ? html`<ul class="voz-aplicadas" aria-label="Frases aplicadas">
          ${v.aplicadas
            .map((a, i) => [a, i] as const)
            .reverse()
            .map(
              ([a, i]) => html`<li>
                <span>${a.mudancas.join("; ")}</span>
                <button type="button" data-act="voz-desfazer" data-i=${String(i)}>Desfazer</button>
              </li>`,
            )}
        </ul>`
      : nothing}
    ${v.ajustes ? ajustes(v) : nothing}
  </aside>`;
}
