// Settings section "Trazer de outro sistema": the files another clinic system exported, the
// table and columns recognised in them, the plan of what comes in, the import itself and the
// undo of the last imports.

import { html, nothing } from "lit-html";

import { IMP_CAMPOS, impPreparar, type Preparada } from "../../importar/campos";
import { GUIA_IMPORTACAO } from "../../importar/guia";
import { impLerArquivo, type MeiosLeitura } from "../../importar/ler";
import { impLinha, type CamposImp } from "../../importar/linha";
import { lerHistorico } from "../../importar/historico";
import { comImportacao, impDesfazer, impImportar, impIndice, impPlano, type Indice, type Plano, type RegistroImportacao } from "../../importar/plano";
import { rotulo } from "../../registros/auditoria-rotulos";
import { dataLocal } from "../../registros/relogio";
import type { Paciente } from "../../registros/tipos-paciente";
import type { Registro } from "../../servidor/gravar";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

interface Vista {
  arquivos: string;
  tabelas: Preparada[];
  escolhida: number;
  mapa: string[];
  resto: boolean;
  sis: string;
  erro: string;
  avisos: string[];
  lendo: boolean;
  plano: Plano | null;
  /** The rows that do not become new patients are listed: drawn only once asked for (tens of thousands in a large file). */
  fora: boolean;
  desfazer: string;
}

const vista: Vista = { arquivos: "", tabelas: [], escolhida: -1, mapa: [], resto: false, sis: "", erro: "", avisos: [], lendo: false, plano: null, fora: false, desfazer: "" };
const PREVIA = 5;
const HISTORICO = { agenda: "agenda", parcelas: "parcelas", evol: "evoluções" } as const;

function limpar(): void {
  Object.assign(vista, { arquivos: "", tabelas: [], escolhida: -1, mapa: [], resto: false, erro: "", avisos: [], plano: null, fora: false });
}

const escolhida = (): Preparada | undefined => vista.tabelas[vista.escolhida];

const linhasDoPaciente = (ctx: Ctx, t: Preparada): CamposImp[] => {
  const ler = impLinha(t.cab, vista.mapa, { hoje: dataLocal(ctx.agora()), guardarResto: vista.resto });
  return t.dados.map(ler).filter((x): x is CamposImp => x !== null);
};

/** The registered patients' index, kept while they do not change: each new file, table or column choice plans again. */
let indice: { pacientes: object; versao: number; ix: Indice<Paciente> } | undefined;

function indiceDosPacientes(ctx: Ctx, pacientes: Readonly<Record<string, Paciente>>): Indice<Paciente> {
  const versao = ctx.versao("patients");
  if (indice?.pacientes !== pacientes || indice.versao !== versao) indice = { pacientes, versao, ix: impIndice(Object.values(pacientes)) };
  return indice.ix;
}

function planejar(ctx: Ctx): void {
  const t = escolhida();
  const db = ctx.db();
  if (!t || !db) return void (vista.plano = null);
  const hist = lerHistorico(vista.tabelas, dataLocal(ctx.agora()));
  vista.plano = impPlano(t.historico ? [] : linhasDoPaciente(ctx, t), indiceDosPacientes(ctx, db.patients), hist);
}

function escolher(ctx: Ctx, i: number): void {
  vista.escolhida = i;
  vista.mapa = [...(escolhida()?.mapa ?? [])];
  planejar(ctx);
}

function meiosDaPagina(zip: { unzipSync: MeiosLeitura["unzipSync"] }): MeiosLeitura {
  return {
    unzipSync: (d, o) => zip.unzipSync(d, o),
    xml: (t) => {
      const doc = new DOMParser().parseFromString(t, "application/xml");
      return doc.getElementsByTagName("parsererror").length ? null : doc;
    },
    // an inert document: nothing of it runs, loads or reaches the page
    html: (t) => new DOMParser().parseFromString(t, "text/html"),
  };
}

async function lerArquivos(ctx: Ctx, arquivos: File[]): Promise<void> {
  limpar();
  vista.lendo = true;
  ctx.desenhar();
  try {
    const zip = (await ctx.biblioteca("fflate")) as { unzipSync: MeiosLeitura["unzipSync"] } | null;
    if (!zip) return;
    const meios = meiosDaPagina(zip);
    const tabelas: Preparada[] = [];
    for (const a of arquivos) {
      const r = impLerArquivo(a.name, new Uint8Array(await a.arrayBuffer()), meios);
      if (!r.ok) {
        // one refused file imports nothing: the user mends it and gives the files again
        limpar();
        vista.erro = r.erro;
        return;
      }
      vista.avisos.push(...r.avisos);
      tabelas.push(...r.tabelas.map(impPreparar));
    }
    vista.arquivos = arquivos.map((a) => a.name).join(", ");
    vista.tabelas = tabelas.sort((a, b) => b.pontos - a.pontos);
    if (!tabelas.length) vista.erro = "Nenhuma tabela encontrada nestes arquivos.";
    else escolher(ctx, 0);
  } finally {
    vista.lendo = false;
    ctx.desenhar();
  }
}

const qtos = (n: number, um: string, varios: string) => html`<li><b>${n}</b> ${n === 1 ? um : varios}</li>`;

const contas = (p: Plano) =>
  html`<ul class="imp-plano" aria-label="O que vai entrar">
    ${qtos(p.novos.length, "paciente novo", "pacientes novos")}
    ${qtos(p.comp.length, "cadastro completado", "cadastros completados")}
    ${qtos(p.presentes, "já está no Tavik", "já estão no Tavik")}
    ${p.hist.agenda.length ? qtos(p.hist.agenda.length, "consulta na agenda do arquivo", "consultas na agenda do arquivo") : nothing}
    ${p.hist.parcelas.length ? qtos(p.hist.parcelas.length, "parcela em aberto no arquivo", "parcelas em aberto no arquivo") : nothing}
    ${p.hist.evol.length ? qtos(p.hist.evol.length, "evolução no arquivo", "evoluções no arquivo") : nothing}
  </ul>
  ${p.fora.length
    ? html`<details class="imp-fora" .open=${vista.fora}><summary data-act="imp-fora">${p.fora.length === 1 ? "1 linha não vira paciente novo" : `${p.fora.length} linhas não viram paciente novo`}: veja por quê</summary>
        ${vista.fora ? html`<ul aria-label="Linhas que não viram paciente novo">${p.fora.map((f) => html`<li><b>${f.nome}</b>: ${f.motivo}</li>`)}</ul>` : nothing}
      </details>`
    : nothing}`;

function mapeamento(t: Preparada) {
  const previa = t.dados.slice(0, PREVIA);
  return html`<div class="rolavel"><table class="tabela imp-colunas">
    <caption>Colunas de ${t.tabela.nome}</caption>
    <thead><tr>${t.cab.map((h, i) => html`<th scope="col">${h || `Coluna ${i + 1}`}<br />
      <select aria-label="Campo da coluna ${h || i + 1}" data-campo="imp-col" data-i=${i}>
        <option value="" ?selected=${!vista.mapa[i]}>Não trazer</option>
        ${IMP_CAMPOS.map((c) => html`<option value=${c.campo} ?selected=${vista.mapa[i] === c.campo}>${c.rotulo}</option>`)}
      </select></th>`)}</tr></thead>
    <tbody>${previa.map((l) => html`<tr>${t.cab.map((_h, i) => html`<td>${l[i] ?? ""}</td>`)}</tr>`)}</tbody>
  </table></div>`;
}

const lista = (ctx: Ctx): RegistroImportacao[] => {
  const r = ctx.db()?.config.importacoes as { lista?: unknown } | undefined;
  return Array.isArray(r?.lista) ? (r.lista as RegistroImportacao[]) : [];
};

function historico(ctx: Ctx) {
  const l = lista(ctx).slice().reverse();
  if (!l.length) return nothing;
  return html`<h3>Últimas importações</h3>
    <ul class="imp-historico">
      ${l.map(
        (r) => html`<li>
          <span>${r.em.replace("T", " ")} · ${r.sis} · ${r.arq}: ${r.novos} novos, ${r.completados} completados${r.nAg ? `, ${r.nAg} consultas` : ""}${r.nParc ? `, ${r.nParc} parcelas` : ""}${r.nEvol ? `, ${r.nEvol} evoluções` : ""}</span>
          ${vista.desfazer === r.id
            ? html`<span role="alert">Desfazer esta importação? Saem os pacientes criados que ainda não foram usados, as consultas trazidas e os campos completados.
                <button class="perigo" data-act="imp-desfazer-sim" data-id=${r.id}>Desfazer</button>
                <button data-act="imp-desfazer-nao">Cancelar</button></span>`
            : html`<button class="pequeno" data-act="imp-desfazer" data-id=${r.id}>Desfazer</button>`}
        </li>`,
      )}
    </ul>`;
}

function desenhar(ctx: Ctx) {
  const t = escolhida();
  return html`<section class="config-importar" aria-label="Trazer de outro sistema">
    <p class="discreto">Traga os pacientes de outro programa de clínica: planilhas (XLSX, CSV), relatórios em HTML ou um ZIP com eles.
      O Tavik reconhece as colunas, não repete quem já está cadastrado e só completa campos vazios.</p>
    <label class="imp-arquivos">Escolha ou arraste aqui os arquivos exportados
      <input type="file" multiple accept=".csv,.txt,.tsv,.xlsx,.xls,.zip,.html,.htm" data-campo="imp-arq" />
    </label>
    ${vista.lendo ? html`<p role="status">Lendo os arquivos…</p>` : nothing}
    ${linhaDeErro(vista.erro)}
    ${vista.avisos.map((a) => html`<p class="aviso">${a}</p>`)}
    ${vista.tabelas.length
      ? html`<h3>Tabelas encontradas em ${vista.arquivos}</h3>
          <ul class="imp-tabelas">
            ${vista.tabelas.map(
              (x, i) => html`<li><label><input type="radio" name="imp-tabela" data-campo="imp-tabela" value=${i} .checked=${i === vista.escolhida} />
                ${x.tabela.nome} · ${x.dados.length} linhas · pontos ${Math.round(x.pontos)}${x.historico ? ` · ${HISTORICO[x.historico]}` : ""}</label></li>`,
            )}
          </ul>`
      : nothing}
    ${t
      ? html`${mapeamento(t)}
          <label class="marca-caixa"><input type="checkbox" data-campo="imp-resto" .checked=${vista.resto} />Guardar as colunas não reconhecidas nas observações (“Do sistema antigo: …”)</label>
          <label>Nome do sistema de onde vêm os dados <input data-campo="imp-sis" .value=${vista.sis} placeholder="outro sistema" /></label>
          ${vista.plano ? contas(vista.plano) : nothing}
          <div class="botoes"><button class="primario" data-act="imp-trazer">Trazer</button><button data-act="imp-limpar">Cancelar</button></div>`
      : nothing}
    ${historico(ctx)}
    <details class="imp-guia"><summary>Como exportar do sistema antigo</summary>
      ${GUIA_IMPORTACAO.map((g) => html`<h4>${g.titulo}</h4><ol>${g.passos.map((p) => html`<li>${p}</li>`)}</ol>`)}
    </details>
  </section>`;
}

function trazer(ctx: Ctx): void {
  const db = ctx.db();
  if (!db || !vista.plano) return;
  const prof = ctx.profissionais()[0]?.id;
  const r = impImportar(vista.plano, db.patients, db.appts, { agora: ctx.agora(), sis: vista.sis, arq: vista.arquivos, ...(prof ? { prof } : {}) });
  if (r.registro) {
    if (r.pacientes.length) ctx.salvarVarios("patients", r.pacientes as Registro[], { semAuditoria: true });
    if (r.appts.length) ctx.salvarVarios("appts", r.appts as Registro[]);
    ctx.salvar("config", comImportacao(db.config.importacoes, r.registro) as unknown as Registro);
    limpar();
  }
  ctx.avisar(r.texto, 8000);
  ctx.desenhar();
}

function desfazer(ctx: Ctx, id: string): void {
  const db = ctx.db();
  const r = lista(ctx).find((x) => x.id === id);
  vista.desfazer = "";
  if (!db || !r) return;
  const d = impDesfazer(r, db.patients, db.appts, rotulo);
  ctx.apagarVarios("appts", d.apagarAppts);
  ctx.apagarVarios("patients", d.apagarPacientes);
  if (d.salvarPacientes.length) ctx.salvarVarios("patients", d.salvarPacientes as Registro[], { semAuditoria: true });
  ctx.salvar("config", { id: "importacoes", lista: lista(ctx).filter((x) => x.id !== id) } as unknown as Registro);
  ctx.avisar(d.texto, 8000);
  ctx.desenhar();
}

export const SECAO_IMPORTAR: SecaoConfig = {
  id: "imp",
  desenhar,
  acoes: {
    "imp-trazer": (_el, ctx) => trazer(ctx),
    "imp-fora": (_el, ctx) => {
      vista.fora = !vista.fora;
      ctx.desenhar();
    },
    "imp-limpar": (_el, ctx) => {
      limpar();
      ctx.desenhar();
    },
    "imp-desfazer": (el, ctx) => {
      vista.desfazer = el.dataset.id ?? "";
      ctx.desenhar();
    },
    "imp-desfazer-nao": (_el, ctx) => {
      vista.desfazer = "";
      ctx.desenhar();
    },
    "imp-desfazer-sim": (el, ctx) => desfazer(ctx, el.dataset.id ?? ""),
  },
  campos: {
    "imp-arq": (el, ctx) => {
      const i = el as HTMLInputElement;
      const arquivos = Array.from(i.files ?? []);
      i.value = "";
      if (arquivos.length) void lerArquivos(ctx, arquivos);
    },
    "imp-tabela": (el, ctx) => {
      escolher(ctx, Number((el as HTMLInputElement).value));
      ctx.desenhar();
    },
    "imp-col": (el, ctx) => {
      const s = el as HTMLSelectElement;
      const i = Number(s.dataset.i);
      // a field belongs to one column: taking it here frees it elsewhere
      vista.mapa = vista.mapa.map((c, j) => (j === i ? s.value : c === s.value ? "" : c));
      planejar(ctx);
      ctx.desenhar();
    },
    "imp-resto": (el, ctx) => {
      vista.resto = (el as HTMLInputElement).checked;
      planejar(ctx);
      ctx.desenhar();
    },
    "imp-sis": (el) => {
      vista.sis = (el as HTMLInputElement).value;
    },
  },
};
