// "Prontuários": the patient list with its instant search, the new-patient form, and the chart
// of the patient opened.

import { html, nothing } from "lit-html";

import { uid } from "../registros/ids";
import { dataLocal, idade } from "../registros/relogio";
import type { Fatiador } from "../casca/fatias";
import type { Paciente } from "../registros/tipos-paciente";
import { textoIdade } from "./formato";
import { desenharFicha } from "./paciente/ficha";
import { abrirFicha, fecharFicha, ficha } from "./paciente/estado";
import { IndiceBusca } from "./pacientes/busca";
import { repetidoQueImpede, type Repetido } from "./pacientes/repetido";
import { botoesDaFolha, linhaDeErro } from "./partes";
import type { Ctx, Tela } from "./tela";
import { primeiroErro } from "./validacao";

const PAGINA = 100;
const vista: { busca: string; limite: number; erroNovo: string; repetido?: Repetido | undefined; aceito: string } = { busca: "", limite: PAGINA, erroNovo: "", aceito: "" };

/**
 * The patient a form would repeat, with the way to take that patient (their chart, by default)
 * and, unless the CPF is the same, to go on.
 */
export const linhaRepetido = (r: Repetido | undefined, usar = { act: "pac-abrir-repetido", rotulo: "Abrir o prontuário" }, mesmo = "pac-novo-mesmo") =>
  r
    ? html`<div class="repetido" role="alert">
        <p>${r.texto}</p>
        <div class="botoes">
          <button type="button" data-act=${usar.act} data-id=${r.id}>${usar.rotulo}</button>
          ${r.porCpf ? nothing : html`<button type="button" data-act=${mesmo}>Cadastrar outro mesmo assim</button>`}
        </div>
      </div>`
    : nothing;

/** The search index of the patients, built once per state of the collection. */
const depsBusca = (ctx: Ctx): [Record<string, Paciente>, number] => [ctx.db()?.patients ?? {}, ctx.versao("patients")];

export function indicePacientes(ctx: Ctx): IndiceBusca {
  const deps = depsBusca(ctx);
  return ctx.memo.pegar("indice-pacientes", deps, () => new IndiceBusca(Object.values(deps[0])));
}

/** The patients one at a time: listing 20,000 of them at once would hold the screen that asked. */
function* cadaUm(pacientes: Record<string, Paciente>): Generator<Paciente> {
  for (const id in pacientes) yield pacientes[id]!;
}

/** The search index made between frames, for the first keystroke to find ready; nothing when it already is. */
export async function prepararIndicePacientes(ctx: Ctx, f: Fatiador): Promise<void> {
  const deps = depsBusca(ctx);
  if (ctx.memo.ja("indice-pacientes", deps)) return;
  const mesmos = (): boolean => depsBusca(ctx).every((x, i) => x === deps[i]);
  const r = await IndiceBusca.emFatias(cadaUm(deps[0]), f, mesmos);
  if (r && mesmos()) ctx.memo.guardar("indice-pacientes", deps, r);
}

const plural = (n: number, um: string, varios: string): string => `${n.toLocaleString("pt-BR")} ${n === 1 ? um : varios}`;

function linha(p: Paciente, hoje: string) {
  const anos = textoIdade(idade(p.nasc, hoje));
  const detalhes = [anos, p.tel, typeof p.convenio === "string" && p.convenio ? p.convenio : ""].filter(Boolean).join(" · ");
  return html`<li>
    <button class="pac-linha" data-act="pac-abrir" data-id=${p.id}>
      <span class="pac-inicial" aria-hidden="true">${(p.nome.trim()[0] ?? "?").toUpperCase()}</span>
      <span class="pac-nome">${p.nome}</span>
      <span class="discreto">${detalhes}</span>
    </button>
  </li>`;
}

function lista(ctx: Ctx) {
  const db = ctx.db()!;
  const indice = indicePacientes(ctx);
  const r = indice.buscar(vista.busca, vista.limite);
  const hoje = dataLocal(ctx.agora());
  const q = vista.busca.trim();
  return html`<section class="tela pacientes">
    <header class="cabeca-tela">
      <div>
        <h1>Prontuários</h1>
        <p class="discreto">${indice.tamanho ? plural(indice.tamanho, "paciente", "pacientes") : "Nenhum paciente cadastrado ainda."}</p>
      </div>
      <button class="primario" data-act="pac-novo">Novo paciente</button>
    </header>
    <label class="campo-busca">
      <span>Buscar por nome, telefone ou CPF</span>
      <input type="search" data-campo="pac-busca" .value=${vista.busca} placeholder="Ex.: Maria Silva, 98765 ou 123.456" autocomplete="off"
        aria-controls="pac-resultados" autofocus />
    </label>
    ${q ? html`<p class="discreto" role="status">${r.total ? plural(r.total, "encontrado", "encontrados") : `Ninguém encontrado para “${q}”.`}</p>` : nothing}
    <ul class="pac-lista" id="pac-resultados" aria-label="Pacientes">
      ${r.ids.map((id) => linha(db.patients[id]!, hoje))}
    </ul>
    ${r.total > r.ids.length
      ? html`<button class="mais-itens" data-act="pac-mais">Mostrar mais (${plural(r.total - r.ids.length, "outro", "outros")})</button>`
      : nothing}
    ${!indice.tamanho ? html`<div class="painel vazio"><p>Cadastre o primeiro paciente para abrir o prontuário dele.</p></div>` : nothing}
  </section>`;
}

export function formNovoPaciente(nome = "") {
  return html`<h2>Novo paciente</h2>
    <form data-form="pac-novo" class="formulario" autocomplete="off">
      <label>Nome completo <input name="nome" required .value=${nome} autofocus /></label>
      <label>Telefone (WhatsApp) <input name="tel" type="tel" inputmode="tel" placeholder="(11) 98765-4321" /></label>
      <div class="dupla">
        <label>Data de nascimento <input name="nasc" type="date" /></label>
        <label>CPF <input name="cpf" inputmode="numeric" placeholder="000.000.000-00" /></label>
      </div>
      <label>Convênio <input name="convenio" placeholder="Deixe em branco se for particular" /></label>
      ${linhaDeErro(vista.erroNovo)}
      ${linhaRepetido(vista.repetido)}
      ${botoesDaFolha("Cadastrar e abrir o prontuário")}
    </form>`;
}

/** Saves a new patient with the fields given (the empty ones left out); answers the record. */
export function cadastrarPaciente(ctx: Ctx, nome: string, campos: Readonly<Record<string, string>> = {}): Paciente {
  const agora = ctx.agora();
  const p: Paciente = { id: uid("p", agora), created: agora, nome };
  for (const [k, v] of Object.entries(campos)) if (v) p[k] = v;
  ctx.salvar("patients", p);
  return p;
}

/** Creates the patient from the form; answers the new record, or undefined when the form is wrong. */
function criarPaciente(ctx: Ctx, f: HTMLFormElement): Paciente | undefined {
  const d = new FormData(f);
  const campo = (k: string): string => String(d.get(k) ?? "").trim();
  const nome = campo("nome");
  const valores = { tel: campo("tel"), nasc: campo("nasc"), cpf: campo("cpf") };
  vista.erroNovo = !nome ? "Escreva o nome do paciente." : (primeiroErro(valores, dataLocal(ctx.agora())) ?? "");
  vista.repetido = vista.erroNovo ? undefined : repetidoQueImpede(Object.values(ctx.db()?.patients ?? {}), { nome, ...valores }, vista.aceito);
  if (vista.erroNovo || vista.repetido) {
    ctx.desenhar();
    return undefined;
  }
  return cadastrarPaciente(ctx, nome, { ...valores, convenio: campo("convenio") });
}

export const TELA_PACIENTES: Tela = {
  aba: "pacientes",
  desenhar: (ctx) => (ficha.id && ctx.db()?.patients[ficha.id] ? desenharFicha(ctx, ficha.id) : lista(ctx)),
  acoes: {
    "pac-abrir": (el, ctx) => abrirFicha(ctx, el.dataset.id ?? "", el.dataset.aba),
    "pac-voltar": (_el, ctx) => fecharFicha(ctx),
    "pac-aba": (el, ctx) => {
      ficha.aba = el.dataset.aba ?? "dados";
      ctx.desenhar();
    },
    "pac-mais": (_el, ctx) => {
      vista.limite += 2 * PAGINA;
      ctx.desenhar();
    },
    "pac-novo": (_el, ctx) => {
      vista.erroNovo = "";
      vista.repetido = undefined;
      vista.aceito = "";
      ctx.abrirFolha("Novo paciente", () => formNovoPaciente(vista.busca.trim() && !/\d/.test(vista.busca) ? vista.busca.trim() : ""));
    },
    "pac-abrir-repetido": (el, ctx) => {
      vista.repetido = undefined;
      ctx.fecharFolha();
      abrirFicha(ctx, el.dataset.id ?? "", "dados");
    },
    "pac-novo-mesmo": (el, _ctx) => {
      vista.aceito = vista.repetido?.id ?? "";
      el.closest("form")?.requestSubmit();
    },
  },
  formularios: {
    "pac-novo": (f, ctx) => {
      const p = criarPaciente(ctx, f as HTMLFormElement);
      if (!p) return;
      vista.repetido = undefined;
      vista.aceito = "";
      ctx.fecharFolha();
      ctx.avisar(`Cadastro de ${p.nome} feito.`, 4000);
      abrirFicha(ctx, p.id, "dados");
    },
  },
  campos: {
    "pac-busca": (el, ctx) => {
      vista.busca = (el as HTMLInputElement).value;
      vista.limite = PAGINA;
      ctx.desenhar();
    },
  },
  instalar(ctx) {
    document.addEventListener("keydown", (e) => {
      const alvo = e.target as HTMLElement;
      if (alvo.dataset?.campo !== "pac-busca") return;
      const primeiro = document.querySelector<HTMLElement>("#pac-resultados button");
      if (e.key === "Enter" && primeiro) {
        e.preventDefault();
        primeiro.click();
      } else if (e.key === "ArrowDown" && primeiro) {
        e.preventDefault();
        primeiro.focus();
      }
    });
    // up and down walk the list of patients
    document.addEventListener("keydown", (e) => {
      const b = (e.target as HTMLElement).closest?.(".pac-linha");
      if (!b || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
      e.preventDefault();
      const li = b.parentElement!;
      const vai = (e.key === "ArrowDown" ? li.nextElementSibling : li.previousElementSibling)?.querySelector<HTMLElement>("button");
      if (vai) vai.focus();
      else if (e.key === "ArrowUp") document.querySelector<HTMLElement>('[data-campo="pac-busca"]')?.focus();
    });
    // the tab of the list, chosen again while a chart is open, goes back to the list
    document.addEventListener(
      "click",
      (e) => {
        const aba = (e.target as Element).closest?.('nav.tabs [data-aba="pacientes"]');
        if (aba && aba.getAttribute("aria-selected") === "true" && ficha.id) {
          ficha.id = "";
          ctx.desenhar();
        }
      },
      true,
    );
  },
};
