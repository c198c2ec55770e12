// Chart tab "Radiografias": the patient's radiographs (each file in the exam store under the
// entry's "ex"), imported from files or a camera photo of a film, brought by the sensor session
// or by the imaging programs' poll, opened in the viewer.

import { html, nothing } from "lit-html";

import { dataBr, dataLocal } from "../../registros/relogio";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";
import type { AbaPaciente, Ctx } from "../tela";
import { pidDe, salvarPaciente } from "../paciente/estado";
import { guardarRx } from "./arquivos";
import { fotoDeFilme, FORMATOS_FILME, lerPreferenciasCamera, gravarPreferenciasCamera } from "./camera";
import { formatoDe, NAO_LEIO } from "./imagem";
import { ACOES_PERGUNTA, perguntar } from "./pergunta";
import { NOME_FONTE, ofertas } from "./poll-programas";
import { FONTES, type Fonte } from "./programas";
import { encerrarSessao, ligar, programaFrente, sessao, tirarRadiografias } from "./sessao-pagina";
import { dentesDaSessao } from "./sessao-sensor";
import { abrirVisor, ACOES_VISOR, CAMPOS_VISOR, desenharVisor, FORMS_VISOR, instalarVisor, pintar } from "./visor";

export const TIPOS_RX = ["Periapical", "Interproximal", "Oclusal", "Panorâmica", "Outra"] as const;

const vista = { pid: "", tipo: "Periapical" as string, dente: "", dentesSensor: "", erro: "", importando: 0 };

const porData = (p: Paciente): Imagem[] =>
  [...(p.rx ?? [])].sort((a, b) => String(b.data ?? "").localeCompare(String(a.data ?? "")) || String(b.salvo ?? "").localeCompare(String(a.salvo ?? "")));

const ORIGEM: Record<string, string> = { arquivo: "arquivo", camera: "foto do filme", sensor: "sensor", ...NOME_FONTE };

interface OfertaTela {
  f: Fonte;
  pac: string;
  nome: string;
  nasc: string;
  cpf: string;
  /** The program's patient matches this chart's by CPF, or by name and birth date. */
  parecido: boolean;
}

/** The programs' patients nobody linked yet: those that match this chart first. */
function ofertasDe(pid: string): OfertaTela[] {
  const r: OfertaTela[] = [];
  for (const f of FONTES)
    for (const o of ofertas[f] ?? [])
      r.push({ f, pac: o.pac, nome: [o.dados.nome, o.dados.sobrenome].filter((x) => x).join(" "), nasc: o.dados.nasc ?? "", cpf: o.dados.cpf ?? "", parecido: o.candidatos.includes(pid) });
  return r.sort((a, b) => Number(b.parecido) - Number(a.parecido));
}

function desenharSessao(ctx: Ctx, pid: string) {
  const s = sessao?.pid === pid ? sessao : undefined;
  const desktop = ctx.programa() !== undefined;
  if (!desktop) return nothing;
  return html`<form class="formulario rx-sensor" data-form="rx-sensor" autocomplete="off" aria-label="Tirar radiografias">
    <label>Dentes (até 3, numeração FDI) <input name="dentes" data-campo="rx-dentes" placeholder="ex.: 36" .value=${vista.dentesSensor} /></label>
    <button class="primario" type="submit">Tirar radiografias</button>
    ${s
      ? html`<div class="rx-sessao" role="status">
          ${s.esperando
            ? html`<p>Esperando as radiografias ${s.programa ? html`do <b>${s.programa}</b>` : nothing}… ${s.recebidas ? html`${s.recebidas} recebida(s).` : nothing}</p>
                <div class="botoes">
                  <button type="button" data-act="rx-outra">Tirar outra radiografia</button>
                  <button type="button" data-act="rx-encerrar">Encerrar</button>
                </div>`
            : s.recebidas
              ? html`<p>${s.recebidas} radiografia(s) recebida(s) nesta sessão.</p>`
              : nothing}
          ${s.aviso ? html`<p class="discreto rx-sessao-aviso">${s.aviso}</p>` : nothing}
        </div>`
      : nothing}
  </form>`;
}

function linhaOferta(o: OfertaTela, pid: string) {
  return html`<p>O <b>${NOME_FONTE[o.f]}</b> tem radiografias de <b>${o.nome || `nº ${o.pac}`}</b>${o.nasc ? html`, nascido(a) em ${o.nasc}` : nothing}${o.cpf ? html`, CPF ${o.cpf}` : nothing}.
    <button data-act="rx-ligar" data-fonte=${o.f} data-pac=${o.pac} data-pid=${pid}>É este paciente: trazer as radiografias</button></p>`;
}

function desenharOfertas(pid: string) {
  const lista = ofertasDe(pid);
  if (!lista.length) return nothing;
  const parecidos = lista.filter((o) => o.parecido);
  const outros = lista.filter((o) => !o.parecido);
  return html`<div class="painel rx-ofertas">
    ${parecidos.map((o) => linhaOferta(o, pid))}
    ${outros.length
      ? html`<details class="rx-outros"><summary>Ligar a outro paciente dos programas de imagem (${outros.length})</summary>${outros.map((o) => linhaOferta(o, pid))}</details>`
      : nothing}
  </div>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  if (vista.pid !== pid) Object.assign(vista, { pid, dente: "", dentesSensor: "", erro: "" });
  const lista = porData(p);
  const cam = lerPreferenciasCamera();
  // the viewer's canvas keeps its pixels across redraws; a new canvas needs them again
  requestAnimationFrame(pintar);
  return html`<div class="radiografias">
    <div class="cabeca-tela rx-importar">
      <label class="campo">Tipo <select data-campo="rx-tipo">${TIPOS_RX.map((t) => html`<option ?selected=${vista.tipo === t}>${t}</option>`)}</select></label>
      <label class="campo">Dente <input data-campo="rx-dente" inputmode="numeric" maxlength="2" .value=${vista.dente} /></label>
      <label class="botao">Importar arquivos
        <input type="file" class="sr" multiple data-campo="rx-arquivos" accept=".png,.jpg,.jpeg,.bmp,.tif,.tiff,.dcm,image/png,image/jpeg,image/bmp,image/tiff,application/dicom" /></label>
      <span class="rx-camera">
        <label class="botao">Foto de um filme <input type="file" class="sr" accept="image/*" capture="environment" data-campo="rx-camera" /></label>
        <select data-campo="rx-cam-formato" aria-label="Formato do filme">${FORMATOS_FILME.map((f) => html`<option ?selected=${cam.formato === f}>${f}</option>`)}</select>
        <label><input type="checkbox" data-campo="rx-cam-auto" .checked=${cam.auto} /> Ajustar o contraste sozinho</label>
      </span>
    </div>
    ${vista.importando ? html`<p class="discreto" role="status">Guardando ${vista.importando} arquivo(s)…</p>` : nothing}
    ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
    ${desenharSessao(ctx, pid)}
    ${desenharOfertas(pid)}
    ${lista.length
      ? html`<ul class="rx-lista">${lista.map(
          (r) => html`<li class="rx-item" data-rx=${r.id ?? ""}>
            <button class="rx-abrir" data-act="rx-ver" data-id=${r.id ?? ""}>
              <b>${r.desc || "Radiografia"}</b>${r.dente ? html` · dente ${r.dente}` : nothing}
              <span class="discreto">${r.data ? dataBr(String(r.data)) : ""}${r.onde ? ` · ${ORIGEM[String(r.onde)] ?? r.onde}` : ""}</span>
            </button>
            <button class="discreto" data-act="rx-excluir" data-id=${r.id ?? ""} aria-label="Excluir a radiografia">Excluir</button>
          </li>`,
        )}</ul>`
      : html`<div class="painel vazio"><p>Nenhuma radiografia ainda. Importe arquivos, fotografe um filme ou tire com o sensor.</p></div>`}
    ${desenharVisor(ctx)}
  </div>`;
}

async function importar(ctx: Ctx, pid: string, arquivos: File[], onde: "arquivo" | "camera"): Promise<void> {
  const c = ctx.programa();
  if (!c) {
    vista.erro = "As radiografias ficam no programa do Tavik deste computador.";
    return ctx.desenhar();
  }
  vista.erro = "";
  vista.importando = arquivos.length;
  ctx.desenhar();
  const novas: Imagem[] = [];
  const recusados: string[] = [];
  for (const a of arquivos) {
    try {
      let bytes: Uint8Array = new Uint8Array(await a.arrayBuffer());
      let nome = a.name;
      if (onde === "camera") ({ bytes, nome } = await fotoDeFilme(bytes, a.name));
      if (!formatoDe(bytes)) {
        recusados.push(a.name);
        continue;
      }
      const dente = /^[1-8][1-8]$/.test(vista.dente) ? vista.dente : "";
      const desc = onde === "camera" ? lerPreferenciasCamera().formato : vista.tipo;
      novas.push(await guardarRx(c.amb.fetch, ctx.agora(), { nome, data: dataLocal(ctx.agora()), desc, dente, onde }, bytes));
    } catch (e) {
      recusados.push(`${a.name} (${e instanceof Error ? e.message : String(e)})`);
    }
  }
  vista.importando = 0;
  const p = ctx.db()?.patients[pid];
  if (p && novas.length) salvarPaciente(ctx, { ...p, rx: [...(p.rx ?? []), ...novas] });
  if (recusados.length) vista.erro = `${NAO_LEIO} Não entrou: ${recusados.join(", ")}.`;
  ctx.desenhar();
}

function arquivosDe(el: HTMLElement): File[] {
  const i = el as HTMLInputElement;
  const lista = [...(i.files ?? [])];
  i.value = "";
  return lista;
}

export const ABA_RADIOGRAFIAS: AbaPaciente = {
  id: "rx",
  rotulo: "Radiografias",
  clinica: true,
  desenhar,
  instalar: instalarVisor,
  acoes: {
    ...ACOES_PERGUNTA,
    ...ACOES_VISOR,
    "rx-ver": (el, ctx) => {
      const pid = pidDe(el);
      const rx = ctx.db()?.patients[pid]?.rx?.find((r) => r.id === el.dataset.id);
      if (rx) void abrirVisor(ctx, pid, rx);
    },
    "rx-excluir": (el, ctx) => {
      const pid = pidDe(el);
      const id = el.dataset.id;
      void perguntar(ctx, "Excluir radiografia", "A radiografia sai do prontuário e o arquivo dela é apagado deste computador.", [
        { valor: "sim", rotulo: "Excluir", primario: true },
        { valor: "nao", rotulo: "Manter" },
      ]).then(async (r) => {
        const p = ctx.db()?.patients[pid];
        const rx = p?.rx?.find((x) => x.id === id);
        if (r !== "sim" || !p || !rx) return;
        const chave = typeof rx.chave === "string" ? rx.chave : "";
        // a program's image set aside is never brought back by the poll
        salvarPaciente(ctx, { ...p, rx: (p.rx ?? []).filter((x) => x !== rx), ...(chave ? { rxFora: [...(p.rxFora ?? []), chave] } : {}) });
        ctx.desenhar();
        const c = ctx.programa();
        if (c && rx["ex"]) await c.amb.fetch(`/tomografias/apagar?ex=${encodeURIComponent(String(rx["ex"]))}`, { method: "POST" }).catch(() => undefined);
      });
    },
    "rx-ligar": (el, ctx) => {
      const f = el.dataset.fonte as Fonte;
      ligar(ctx, f, el.dataset.pid ?? "", el.dataset.pac ?? "");
      // linked now: no longer offered to anyone
      ofertas[f] = (ofertas[f] ?? []).filter((o) => o.pac !== el.dataset.pac);
      ctx.avisar("Paciente ligado: as radiografias dele chegam em instantes.", 6000);
      ctx.desenhar();
      void ctx.programa()?.rotinas.agora("imagensAntigas", true);
    },
    "rx-outra": (_el, ctx) => void programaFrente(ctx),
    "rx-encerrar": (_el, ctx) => encerrarSessao(ctx),
  },
  formularios: {
    ...FORMS_VISOR,
    "rx-sensor": (el, ctx) => {
      const pid = pidDe(el);
      const d = dentesDaSessao(vista.dentesSensor);
      if ("erro" in d) {
        vista.erro = d.erro;
        return ctx.desenhar();
      }
      vista.erro = "";
      void tirarRadiografias(ctx, pid, d.dentes);
    },
  },
  campos: {
    ...CAMPOS_VISOR,
    "rx-tipo": (el) => (vista.tipo = (el as HTMLSelectElement).value),
    "rx-dente": (el) => (vista.dente = (el as HTMLInputElement).value.trim()),
    "rx-dentes": (el) => (vista.dentesSensor = (el as HTMLInputElement).value),
    "rx-arquivos": (el, ctx) => void importar(ctx, pidDe(el), arquivosDe(el), "arquivo"),
    "rx-camera": (el, ctx) => void importar(ctx, pidDe(el), arquivosDe(el), "camera"),
    "rx-cam-formato": (el) => gravarPreferenciasCamera({ formato: (el as HTMLSelectElement).value }),
    "rx-cam-auto": (el) => gravarPreferenciasCamera({ auto: (el as HTMLInputElement).checked }),
  },
};
