// Chart tab "Odontograma": the tooth chart (click a surface to mark the chosen finding), and
// the chosen tooth's panel: findings per surface and of the whole tooth, root canal state,
// diagnosis and tests, notes and the endodontic sessions.

import { html, nothing, svg } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Canal, Dente, Paciente, Sessao } from "../../registros/tipos-paciente";
import { PROCS_SESSAO, STATUS_DENTE } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { profDoLogin } from "../clinica";
import { darBaixa, desfazerBaixaDaSessao, oferecerBaixa, sessaoParaBaixa } from "../materiais/baixa";
import { botoesDaFolha } from "../partes";
import type { AbaPaciente, AcaoTela, Ctx } from "../tela";
import { pacienteDe, salvarPaciente } from "./estado";
import {
  ACHADOS_DENTE, ACHADOS_FACE, DECIDUOS, FACES, NOME_FACE, PERMANENTES, STATUS_ROTULO_DENTE,
  achadosPorFace, alternarAchado, alternarFace, comCampoDoDente, dentesDeControle, faceDoLado, nomeDoDente, temRegistro,
  type Face, type Lado,
} from "./dentes";

const vista = { dente: 0, achado: 0, deciduos: false };

const RESULTADOS = ["Cicatrizado", "Em cicatrização", "Não cicatrizado", "Sem radiografia"];
const PULPAR = [
  "Polpa normal", "Pulpite reversível", "Pulpite irreversível sintomática", "Pulpite irreversível assintomática", "Necrose pulpar",
  "Tratado anteriormente", "Terapia iniciada anteriormente",
];
const PERIAPICAL = [
  "Tecidos apicais normais", "Periodontite apical sintomática", "Periodontite apical assintomática", "Abscesso apical agudo",
  "Abscesso apical crônico", "Osteíte condensante",
];
const SENSIBILIDADE = ["Positivo", "Negativo", "Exacerbado", "Prolongado"];
const SIM_NAO = ["Positivo", "Negativo"];
const TESTES: readonly [string, string, readonly string[] | null][] = [
  ["pulpar", "Diagnóstico pulpar", PULPAR],
  ["periapical", "Diagnóstico periapical", PERIAPICAL],
  ["frio", "Teste ao frio", SENSIBILIDADE],
  ["calor", "Teste ao calor", SENSIBILIDADE],
  ["eletrico", "Teste elétrico", SENSIBILIDADE],
  ["perc", "Percussão", SIM_NAO],
  ["palp", "Palpação", SIM_NAO],
  ["mob", "Mobilidade", ["0", "1", "2", "3"]],
  ["sond", "Sondagem (mm)", null],
];

const LADOS: readonly [Lado, string][] = [
  ["cima", "M0,0 L40,0 L28,12 L12,12 Z"],
  ["baixo", "M0,40 L12,28 L28,28 L40,40 Z"],
  ["esq", "M0,0 L12,12 L12,28 L0,40 Z"],
  ["dir", "M40,0 L40,40 L28,28 L28,12 Z"],
  ["centro", "M12,12 L28,12 L28,28 L12,28 Z"],
];

const COR = new Map<string, string>(ACHADOS_FACE);

/** The mark each finding of the whole tooth leaves on its drawing (40 × 40, over the surfaces). */
const MARCA_DENTE: Record<(typeof ACHADOS_DENTE)[number], ReturnType<typeof svg>> = {
  Coroa: svg`<circle cx="20" cy="20" r="19" fill="none" stroke="#b7791f" stroke-width="3.5" />`,
  Implante: svg`<path d="M20,3 V37 M13,9 H27 M13,16 H27 M13,23 H27 M13,30 H27" fill="none" stroke="#1e40af" stroke-width="3" />`,
  "Prótese fixa": svg`<path d="M-1,3 H41 M-1,37 H41" fill="none" stroke="#7c3aed" stroke-width="4" />`,
  "Raiz residual": svg`<path d="M9,6 L20,35 L31,6" fill="none" stroke="#92400e" stroke-width="3.5" />`,
  "Extração indicada": svg`<path d="M38,2 L2,38" fill="none" stroke="#dc2626" stroke-width="4.5" />`,
  Incluso: svg`<circle cx="20" cy="20" r="18" fill="none" stroke="#0f766e" stroke-width="3" stroke-dasharray="5 3" />`,
};

const achadosDoDente = (d: Dente | undefined): string[] =>
  ((d?.achados as unknown[] | undefined) ?? []).filter((x): x is string => typeof x === "string");

function descricao(n: number, d: Dente | undefined): string {
  const porFace = achadosPorFace(d);
  const partes = FACES.filter((f) => porFace[f].length).map((f) => `${porFace[f].join(" e ")} em ${NOME_FACE[f]}`);
  partes.unshift(...achadosDoDente(d));
  if (d?.status) partes.unshift(STATUS_ROTULO_DENTE[d.status] ?? d.status);
  return `Dente ${n}${partes.length ? `: ${partes.join("; ")}` : ""}`;
}

function dente(n: number, d: Dente | undefined, superior: boolean) {
  const porFace = achadosPorFace(d);
  const ausente = d?.status === "ausente";
  const numero = html`<button class="num" data-act="od-dente" data-dente=${n} aria-pressed=${vista.dente === n ? "true" : "false"}
    aria-label=${descricao(n, d)}>${n}</button>`;
  const desenho = svg`<svg viewBox="-2 -2 44 44" aria-hidden="true">
    ${LADOS.map(([lado, caminho]) => {
      const achados = porFace[faceDoLado(n, lado)];
      return svg`<path d=${caminho} data-act="od-face" data-dente=${n} data-lado=${lado}
        fill=${achados.length ? COR.get(achados[0]!) ?? "var(--marca)" : "var(--superficie)"}><title>${`${NOME_FACE[faceDoLado(n, lado)]}${achados.length ? `: ${achados.join(", ")}` : ""}`}</title></path>`;
    })}
    ${achadosDoDente(d).map((a) =>
      a in MARCA_DENTE ? svg`<g class="marca-dente" data-achado=${a}>${MARCA_DENTE[a as keyof typeof MARCA_DENTE]}</g>` : nothing,
    )}
    ${ausente ? svg`<path class="x" d="M2,2 L38,38 M38,2 L2,38" />` : nothing}
  </svg>`;
  const status = d?.status && !ausente ? html`<span class="canal canal-${d.status}" title=${STATUS_ROTULO_DENTE[d.status] ?? ""}></span>` : nothing;
  return html`<div class="dente ${vista.dente === n ? "escolhido" : ""} ${temRegistro(d) ? "marcado" : ""}">
    ${superior ? html`${numero}${desenho}${status}` : html`${status}${desenho}${numero}`}
  </div>`;
}

function arcadas(teeth: Record<string, Dente>) {
  const conjunto = vista.deciduos ? DECIDUOS : PERMANENTES;
  const fila = (nums: readonly number[], superior: boolean) => {
    const meio = nums.length / 2;
    return html`<div class="arcada ${superior ? "sup" : "inf"}">
      <div class="quadrante">${nums.slice(0, meio).map((n) => dente(n, teeth[String(n)], superior))}</div>
      <div class="quadrante">${nums.slice(meio).map((n) => dente(n, teeth[String(n)], superior))}</div>
    </div>`;
  };
  return html`<div class="odonto" role="group" aria-label="Odontograma">${fila(conjunto.cima, true)}${fila(conjunto.baixo, false)}</div>`;
}

function paleta() {
  return html`<div class="paleta" role="radiogroup" aria-label="O que marcar ao clicar numa face">
    ${ACHADOS_FACE.map(
      ([nome, cor], i) => html`<button role="radio" aria-checked=${vista.achado === i ? "true" : "false"} data-act="od-ferramenta" data-i=${i}>
        <span class="amostra" style="background:${cor}"></span>${nome}</button>`,
    )}
  </div>`;
}

function opcoes(lista: readonly string[], atual: string) {
  const todas = atual && !lista.includes(atual) ? [...lista, atual] : lista;
  return html`<option value="" ?selected=${!atual}>—</option>${todas.map((o) => html`<option value=${o} ?selected=${o === atual}>${o}</option>`)}`;
}

function canais(s: Sessao): string {
  return (s.canais ?? [])
    .map((c: Canal) => [c.c, c.ct ? `CT ${c.ct} mm` : "", c.lima ? `lima ${c.lima}` : ""].filter(Boolean).join(" "))
    .filter(Boolean)
    .join(" · ");
}

function sessoes(d: Dente | undefined) {
  const lista = [...(d?.sessoes ?? [])].sort((a, b) => txt(b.data).localeCompare(txt(a.data)));
  return html`<section class="sessoes" aria-labelledby="od-sessoes">
    <div class="cabeca-tela">
      <h3 id="od-sessoes">Sessões de endodontia</h3>
      <button data-act="od-sessao-nova">Nova sessão</button>
    </div>
    ${lista.length
      ? html`<ol class="lista-sessoes">
          ${lista.map(
            (s) => html`<li>
              <div><b>${dataBr(txt(s.data))}</b> · ${s.proc}${s.res ? ` · ${s.res}` : ""}</div>
              ${canais(s) ? html`<div class="discreto">${canais(s)}</div>` : nothing}
              ${s.irr || s.mic ? html`<div class="discreto">${[s.irr ? `Irrigação: ${s.irr}` : "", s.mic ? `Medicação: ${s.mic}` : ""].filter(Boolean).join(" · ")}</div>` : nothing}
              ${s.obs ? html`<div>${s.obs}</div>` : nothing}
              <button class="pequeno" data-act="od-sessao-baixa" data-id=${s.id ?? ""} aria-label="Dar baixa no estoque da sessão de ${dataBr(txt(s.data))}">Dar baixa no estoque</button>
              <button class="pequeno" data-act="od-sessao-tirar" data-id=${s.id ?? ""} aria-label="Excluir a sessão de ${dataBr(txt(s.data))}">Excluir</button>
            </li>`,
          )}
        </ol>`
      : html`<p class="discreto">Nenhuma sessão registrada neste dente.</p>`}
  </section>`;
}

function painel(p: Paciente) {
  const n = vista.dente;
  if (!n) return html`<aside class="dente-painel vazio"><p>Escolha um dente (clique no número) para ver e anotar tudo dele.</p>
    <p class="discreto">Para marcar uma face, escolha acima o que marcar e clique na face do dente.</p></aside>`;
  const d = p.teeth?.[String(n)];
  const porFace = achadosPorFace(d);
  const achados = achadosDoDente(d);
  return html`<aside class="dente-painel" aria-labelledby="od-titulo" data-dente=${n}>
    <h2 id="od-titulo">Dente ${n} <span class="discreto">${nomeDoDente(n)}</span></h2>
    <form class="formulario" autocomplete="off" aria-label="Dente ${n}">
      <label>Situação
        <select name="status" data-campo="od-campo">
          ${STATUS_DENTE.map((s) => html`<option value=${s} ?selected=${(d?.status ?? "") === s}>${STATUS_ROTULO_DENTE[s]}</option>`)}
        </select>
      </label>
      <fieldset>
        <legend>Faces</legend>
        <table class="faces">
          <thead><tr><th scope="col"><span class="sr">Achado</span></th>${FACES.map((f) => html`<th scope="col" title=${NOME_FACE[f]}>${f}</th>`)}</tr></thead>
          <tbody>
            ${ACHADOS_FACE.map(
              ([nome, cor]) => html`<tr>
                <th scope="row"><span class="amostra" style="background:${cor}"></span>${nome}</th>
                ${FACES.map(
                  (f) => html`<td><button type="button" class="face" data-act="od-face-botao" data-achado=${nome} data-face=${f}
                    aria-pressed=${porFace[f].includes(nome) ? "true" : "false"} aria-label="${nome} na face ${NOME_FACE[f]}"
                    style=${porFace[f].includes(nome) ? `background:${cor};border-color:${cor}` : ""}>${f}</button></td>`,
                )}
              </tr>`,
            )}
          </tbody>
        </table>
      </fieldset>
      <fieldset class="marcas">
        <legend>No dente todo</legend>
        ${ACHADOS_DENTE.map(
          (a) => html`<label class="marca-caixa"><input type="checkbox" data-campo="od-achado" value=${a} .checked=${achados.includes(a)} /> ${a}</label>`,
        )}
      </fieldset>
      <label>Anotações <textarea name="notas" data-campo="od-campo" rows="2" .value=${txt(d?.notas)}></textarea></label>
      <details class="testes" ?open=${TESTES.some(([k]) => txt(d?.[k]))}>
        <summary>Diagnóstico e testes${d?.testesEm ? html` <span class="discreto">(${dataBr(txt(d.testesEm))})</span>` : nothing}</summary>
        <div class="campos">
          ${TESTES.map(([k, rotulo, lista]) =>
            lista
              ? html`<label>${rotulo}<select name=${k} data-campo="od-teste">${opcoes(lista, txt(d?.[k]))}</select></label>`
              : html`<label>${rotulo}<input name=${k} data-campo="od-teste" inputmode="decimal" .value=${txt(d?.[k])} /></label>`,
          )}
          <label>Dentes de controle <input name="ctrl" data-campo="od-controle" placeholder="Ex.: 15, 25" .value=${(d?.ctrl ?? []).join(", ")} /></label>
        </div>
      </details>
    </form>
    ${sessoes(d)}
  </aside>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const teeth = p.teeth ?? {};
  return html`<div class="odontograma">
    <div class="od-topo">
      ${paleta()}
      <label class="marca-caixa"><input type="checkbox" data-campo="od-deciduos" .checked=${vista.deciduos} /> Dentes decíduos</label>
    </div>
    ${arcadas(teeth)}
    ${painel(p)}
  </div>`;
}

function salvarDentes(ctx: Ctx, p: Paciente, teeth: Record<string, Dente>, logo = false): void {
  const novo = { ...p, teeth };
  salvarPaciente(ctx, novo, logo);
}


function marcarFace(ctx: Ctx, el: HTMLElement, achado: string, face: Face, n: number): void {
  const p = pacienteDe(ctx, el);
  if (!p) return;
  salvarDentes(ctx, p, alternarFace(p.teeth, String(n), achado, face));
  ctx.desenhar();
}

// --- the new-session sheet

let sessaoPid = "";

function formSessao(ctx: Ctx) {
  const hoje = dataLocal(ctx.agora());
  return html`<h2>Sessão no dente ${vista.dente}</h2>
    <form data-form="od-sessao" class="formulario" autocomplete="off">
      <div class="dupla">
        <label>Data <input type="date" name="data" .value=${hoje} required /></label>
        <label>Procedimento <select name="proc">${PROCS_SESSAO.map((p) => html`<option>${p}</option>`)}</select></label>
      </div>
      <fieldset>
        <legend>Canais</legend>
        <table class="canais-form">
          <thead><tr><th>Canal</th><th>CT (mm)</th><th>Lima</th><th>Localizador</th><th>Radiografia</th></tr></thead>
          <tbody>
            ${[0, 1, 2, 3].map(
              (i) => html`<tr>
                <td><input name="c${i}" aria-label="Canal ${i + 1}" placeholder=${["MV", "ML", "D", "P"][i]} /></td>
                <td><input name="ct${i}" aria-label="Comprimento de trabalho do canal ${i + 1}" inputmode="decimal" /></td>
                <td><input name="lima${i}" aria-label="Lima do canal ${i + 1}" /></td>
                <td><input name="loc${i}" aria-label="Medida do localizador do canal ${i + 1}" inputmode="decimal" /></td>
                <td><input name="rad${i}" aria-label="Medida na radiografia do canal ${i + 1}" inputmode="decimal" /></td>
              </tr>`,
            )}
          </tbody>
        </table>
      </fieldset>
      <label>Irrigação <input name="irr" placeholder="Ex.: hipoclorito 2,5%" /></label>
      <label>Medicação intracanal <input name="mic" placeholder="Ex.: hidróxido de cálcio" /></label>
      <label>Resultado (proservação) <select name="res"><option value="">—</option>${RESULTADOS.map((r) => html`<option>${r}</option>`)}</select></label>
      <label>Observações <textarea name="obs" rows="2"></textarea></label>
      ${botoesDaFolha("Registrar sessão")}
    </form>`;
}

/** The session the form describes; canals without a name or length are left out. */
function sessaoDoFormulario(d: FormData, id: string, prof: string | undefined): Sessao {
  const campo = (k: string): string => String(d.get(k) ?? "").trim();
  const s: Sessao = { id, data: campo("data"), proc: campo("proc") || "Sessão" };
  const lista: Canal[] = [];
  for (let i = 0; i < 4; i++) {
    const c: Canal = {};
    for (const k of ["c", "ct", "lima", "loc", "rad"] as const) if (campo(k + i)) c[k] = campo(k + i).replace(".", ",");
    if (c.c || c.ct) lista.push(c);
  }
  if (lista.length) s.canais = lista;
  for (const k of ["irr", "mic", "obs"]) if (campo(k)) s[k] = campo(k);
  if (campo("res") && s.proc === "Proservação") s.res = campo("res");
  if (prof) s.prof = prof;
  return s;
}

const ACOES: Record<string, AcaoTela> = {
  "od-ferramenta": (el, ctx) => {
    vista.achado = Number(el.dataset.i) || 0;
    ctx.desenhar();
  },
  "od-dente": (el, ctx) => {
    const n = Number(el.dataset.dente);
    vista.dente = vista.dente === n ? 0 : n;
    ctx.desenhar();
  },
  "od-face": (el, ctx) => {
    const n = Number(el.dataset.dente);
    vista.dente = n;
    marcarFace(ctx, el, ACHADOS_FACE[vista.achado]![0], faceDoLado(n, el.dataset.lado as Lado), n);
  },
  "od-face-botao": (el, ctx) => marcarFace(ctx, el, el.dataset.achado ?? "", el.dataset.face as Face, vista.dente),
  "od-sessao-nova": (el, ctx) => {
    sessaoPid = pacienteDe(ctx, el)?.id ?? "";
    ctx.abrirFolha(`Sessão no dente ${vista.dente}`, () => formSessao(ctx));
  },
  "od-sessao-baixa": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    const s = p?.teeth?.[String(vista.dente)]?.sessoes?.find((x) => x.id === el.dataset.id);
    if (p && s) darBaixa(ctx, sessaoParaBaixa(p.id, String(vista.dente), s));
  },
  "od-sessao-tirar": (el, ctx) => {
    const p = pacienteDe(ctx, el);
    const d = p?.teeth?.[String(vista.dente)];
    if (!p || !d) return;
    const id = el.dataset.id ?? "";
    // the stock gets back what the session took; a deduction that may not be undone keeps the session
    const baixa = desfazerBaixaDaSessao(ctx, id);
    if (baixa === "recusada") return;
    const sessoes = (d.sessoes ?? []).filter((s) => s.id !== id);
    salvarDentes(ctx, p, comCampoDoDente(p.teeth, String(vista.dente), "sessoes", sessoes));
    ctx.desenhar();
    if (baixa === "desfeita") ctx.avisar("Sessão excluída; a baixa dela no estoque foi desfeita.", 5000);
  },
};

export const ABA_ODONTOGRAMA: AbaPaciente = {
  id: "odonto",
  rotulo: "Odontograma",
  clinica: true,
  desenhar,
  acoes: ACOES,
  formularios: {
    "od-sessao": (f, ctx) => {
      const db = ctx.db()!;
      const p = db.patients[sessaoPid];
      if (!p || !vista.dente) return;
      const s = sessaoDoFormulario(new FormData(f as HTMLFormElement), uid("s", ctx.agora()), profDoLogin(db.config, ctx.login().profAtual));
      const n = String(vista.dente);
      salvarDentes(ctx, p, comCampoDoDente(p.teeth, n, "sessoes", [...(p.teeth?.[n]?.sessoes ?? []), s]));
      ctx.fecharFolha();
      ctx.desenhar();
      // with a kit for the session, the notice offers to deduct it from the stock
      if (!oferecerBaixa(ctx, sessaoParaBaixa(p.id, n, s))) ctx.avisar(`Sessão registrada no dente ${n}.`, 4000);
    },
  },
  campos: {
    "od-deciduos": (el, ctx) => {
      vista.deciduos = (el as HTMLInputElement).checked;
      vista.dente = 0;
      ctx.desenhar();
    },
    "od-campo": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      const c = el as HTMLInputElement;
      if (!p || !vista.dente) return;
      salvarDentes(ctx, p, comCampoDoDente(p.teeth, String(vista.dente), c.name, c.value), c.tagName === "TEXTAREA");
      if (c.tagName !== "TEXTAREA") ctx.desenhar();
    },
    "od-achado": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      if (!p || !vista.dente) return;
      salvarDentes(ctx, p, alternarAchado(p.teeth, String(vista.dente), (el as HTMLInputElement).value));
      ctx.desenhar();
    },
    "od-teste": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      const c = el as HTMLInputElement;
      if (!p || !vista.dente) return;
      const n = String(vista.dente);
      // the date of the tests is the day they were last written
      const teeth = comCampoDoDente(comCampoDoDente(p.teeth, n, c.name, c.value), n, "testesEm", dataLocal(ctx.agora()));
      salvarDentes(ctx, p, teeth, c.tagName === "INPUT");
    },
    "od-controle": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      if (!p || !vista.dente) return;
      salvarDentes(ctx, p, comCampoDoDente(p.teeth, String(vista.dente), "ctrl", dentesDeControle((el as HTMLInputElement).value)), true);
    },
  },
};
