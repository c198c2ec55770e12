// The working-length measurement of the viewer: the three marks, the file's length, set-back and
// apex-locator length typed beside the image, the result, and the record in the tooth's session.

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { regAgora } from "../../registros/relogio";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";
import { salvarPaciente } from "../paciente/estado";
import type { Ctx } from "../tela";
import { escolher, gravarMedida, medir, mmTexto, nomesUsuais, type Escolha, type Medida, type Ponto } from "./comprimento";
import { DENTE_INVALIDO } from "./sessao-sensor";

export const AVISO_MEDIDA =
  "A medida apenas apoia a decisão do profissional: confirme com o localizador apical e a clínica. A radiografia subestima o comprimento de canais curvos.";

const PASSOS = ["Clique na referência (a borda onde o cursor da lima encosta).", "Clique na ponta da lima.", "Clique no ápice radiográfico."];

export interface Medicao {
  pontos: Ponto[];
  dente: string;
  canal: string;
  lima: string;
  recuo: string;
  loc: string;
  escolha: "" | Escolha;
  erro: string;
}

/** A measurement just started on a radiograph: its tooth, a set-back of 1 mm. */
export const novaMedicao = (rx: Imagem): Medicao => ({ pontos: [], dente: String(rx.dente ?? ""), canal: "", lima: "", recuo: "1", loc: "", escolha: "", erro: "" });

const num = (t: string): number => Number(t.replace(",", ".").trim());

function medida(m: Medicao): Medida | { erro: string } | undefined {
  if (m.pontos.length < 3) return undefined;
  return medir({ ref: m.pontos[0]!, ponta: m.pontos[1]!, apice: m.pontos[2]!, lima: num(m.lima), recuo: m.recuo.trim() ? num(m.recuo) : 0 });
}

function canaisDoDente(p: Paciente | undefined, dente: string): string[] {
  const sessoes = p?.teeth?.[dente]?.sessoes ?? [];
  const ultimos = sessoes[sessoes.length - 1]?.canais?.map((c) => c.c ?? "").filter((c) => c) ?? [];
  return ultimos.length ? ultimos : /^[1-8][1-8]$/.test(dente) ? nomesUsuais(dente) : [];
}

/** The measurement's form beside the image; `gravado` tells what the last save recorded. */
export function painelMedida(ctx: Ctx, pid: string, m: Medicao, gravado: string) {
  const p = ctx.db()?.patients[pid];
  const r = medida(m);
  const canais = canaisDoDente(p, m.dente);
  return html`<form class="rx-medida formulario" data-form="rx-gravar-medida" autocomplete="off" aria-label="Comprimento de trabalho">
    <p class="rx-passo" aria-live="polite">${m.pontos.length < 3 ? PASSOS[m.pontos.length] : "Pontos marcados. Confira os números e grave no dente."}</p>
    <div class="dupla">
      <label>Dente <input data-campo="rx-m" data-k="dente" inputmode="numeric" maxlength="2" .value=${m.dente} /></label>
      <label>Canal <input data-campo="rx-m" data-k="canal" list="rx-canais" maxlength="10" .value=${m.canal} /></label>
      <datalist id="rx-canais">${canais.map((c) => html`<option value=${c}></option>`)}</datalist>
    </div>
    <div class="dupla">
      <label>Lima (mm) <input data-campo="rx-m" data-k="lima" inputmode="decimal" .value=${m.lima} /></label>
      <label>Recuo (mm) <input data-campo="rx-m" data-k="recuo" inputmode="decimal" .value=${m.recuo} /></label>
    </div>
    <label>Localizador apical (mm, se mediu) <input data-campo="rx-m" data-k="loc" inputmode="decimal" .value=${m.loc} /></label>
    <fieldset class="rx-escolha"><legend>Comprimento de trabalho pela</legend>
      ${([["", "Escolha automática"], ["rad", "Radiografia"], ["loc", "Localizador"], ["ambos", "As duas (até 0,5 mm)"]] as const).map(
        ([v, t]) => html`<label><input type="radio" name="rx-esc" data-campo="rx-m" data-k="escolha" value=${v} .checked=${m.escolha === v} /> ${t}</label>`,
      )}
    </fieldset>
    ${r && "erro" in r ? html`<p class="erro" role="alert">${r.erro}</p>` : nothing}
    ${r && !("erro" in r)
      ? html`<div class="numeros rx-resultado">
          <div class="numero"><span>Ponta ao ápice</span><b data-medida="dist">${mmTexto(r.dist)} mm</b></div>
          <div class="numero"><span>A lima está</span><b data-medida="alem">${r.alem ? "além do ápice" : "aquém do ápice"}</b></div>
          <div class="numero"><span>Sugestão</span><b data-medida="sugestao">${mmTexto(r.sugestao)} mm</b></div>
          <div class="numero"><span>Comprimento de trabalho</span><b data-medida="trabalho">${mmTexto(r.trabalho)} mm</b></div>
        </div>`
      : nothing}
    ${m.erro ? html`<p class="erro" role="alert">${m.erro}</p>` : nothing}
    ${gravado ? html`<p class="ok" role="status">${gravado}</p>` : nothing}
    <p class="discreto rx-aviso">${AVISO_MEDIDA}</p>
    <div class="botoes">
      <button class="primario" type="submit" ?disabled=${!r || "erro" in r}>Gravar no dente</button>
      <button type="button" data-act="rx-medir-limpar">Marcar de novo</button>
    </div>
  </form>`;
}

/**
 * Records the measurement in the tooth's matching session; answers what was recorded, or nothing
 * when the form has an error to show (in `m.erro`).
 */
export function gravarMedicao(ctx: Ctx, pid: string, rx: Imagem, m: Medicao): string | undefined {
  m.erro = "";
  const r = medida(m);
  if (!r || "erro" in r) return undefined;
  if (!/^(?:[1-4][1-8]|[5-8][1-5])$/.test(m.dente.trim())) {
    m.erro = DENTE_INVALIDO;
    return undefined;
  }
  if (!m.canal.trim()) {
    m.erro = "Diga em qual canal a lima estava.";
    return undefined;
  }
  const loc = m.loc.trim() ? num(m.loc) : undefined;
  if (loc !== undefined && !(loc > 0)) {
    m.erro = "O comprimento do localizador precisa ser um número em mm.";
    return undefined;
  }
  const esc = escolher(Math.round(r.trabalho * 10) / 10, loc, m.escolha || undefined);
  if ("erro" in esc) {
    m.erro = esc.erro;
    return undefined;
  }
  const p = ctx.db()?.patients[pid];
  if (!p) return undefined;
  const dente = m.dente.trim();
  const d = gravarMedida(p.teeth?.[dente], {
    dente,
    canal: m.canal.trim(),
    rxId: rx.id ?? "",
    marcas: { ref: m.pontos[0]!, ponta: m.pontos[1]!, apice: m.pontos[2]!, lima: num(m.lima), recuo: m.recuo.trim() ? num(m.recuo) : 0 },
    medida: r,
    ...(loc !== undefined ? { loc } : {}),
    escolha: esc,
    quando: regAgora(ctx.agora()),
    novoId: () => uid("s", ctx.agora()),
  });
  salvarPaciente(ctx, { ...p, teeth: { ...(p.teeth ?? {}), [dente]: d } });
  return `Gravado no dente ${dente}, canal ${m.canal.trim()}: CT ${mmTexto(esc.ct)} mm.`;
}
