// The post sheet: the patient's image-use consent, the screens, the caption with its check, the
// warnings to confirm, and the download or the publishing through the program.

import { html, nothing } from "lit-html";

import { dataLocal, regAgora } from "../../registros/relogio";
import { quemRegistra } from "../../registros/auditoria";
import { ehObjeto, type Obj } from "../../registros/json";
import type { Imagem, Paciente } from "../../registros/tipos-paciente";
import { ESTILOS, jpegsDasTelas, type Estilo, type Fonte, type Visual } from "../../instagram/desenho";
import { FONTES, FONTE_PADRAO, ehFonte, type IdFonte } from "../../instagram/fontes";
import { conferirLegenda, contarLegenda } from "../../instagram/legenda";
import { ErroIg, lerEstado, publicar } from "../../instagram/ligacao";
import { CORES, ETAPAS, FORMATOS, MAX_TELAS, MODELOS, imagemDaFoto, modelosPermitidos, primeiraTela, type Cor, type Etapa, type Formato, type IdModelo, type ImagemTela, type Tela } from "../../instagram/modelos";
import { avisos, confirmacaoPublicar, recusas, tipoDoFormato, TEXTO_COTA_ACABOU, type Contexto, type Postagem } from "../../instagram/postagem";
import { comGiro, comHist, comPost, itemPost, type ItemPost } from "../../instagram/registros";
import { acharTextoGravado, recortar, type Pixels } from "../../instagram/texto-gravado";
import { profDoLogin, profsDaClinica } from "../clinica";
import { baixarArquivo, linhaDeErro } from "../partes";
import { FILTRO_NEUTRO, rgbaFiltrado } from "../radiografias/filtros";
import { decodificarNoNavegador, formatoDe, lerCinza } from "../radiografias/imagem";
import { leitoresDa } from "../radiografias/visor";
import { lerArquivo } from "../radiografias/arquivos";
import type { AcaoTela, Ctx } from "../tela";

export const CFG_IG = "instagram";

export const configIg = (ctx: Ctx): Obj => {
  const c = ctx.db()?.config[CFG_IG];
  return ehObjeto(c) ? c : { id: CFG_IG };
};

// Crops offered for a radiograph: the bands where imaging programs write names and dates.
const RECORTES = {
  "": "Sem recorte",
  baixo: "Tirar a faixa de baixo",
  cima: "Tirar a faixa de cima",
  faixas: "Tirar as faixas de cima e de baixo",
  bordas: "Tirar todas as bordas",
} as const;
type Recorte = keyof typeof RECORTES;

interface Decodificada {
  px: Pixels;
  erro?: string;
}

interface Folha {
  pid?: string;
  /** The consent step was answered (consent given, or going on without patient images). */
  passo: "consentir" | "montar";
  consentimento: boolean;
  rosto: boolean;
  fmt: Formato;
  estilo: Estilo;
  cor: Cor;
  fonte: IdFonte;
  telas: Tela[];
  recortes: Record<string, Recorte>;
  legenda: string;
  prof: string;
  confirmados: Set<string>;
  erros: string[];
  pergunta?: string;
  /** The linked account the question named. */
  usuario: string;
  ocupado: boolean;
}

let folha: Folha | undefined;
const decodificadas = new Map<string, Decodificada>();
const desenhaveis = new Map<string, Fonte>();

const paciente = (ctx: Ctx): Paciente | undefined => (folha?.pid ? ctx.db()?.patients[folha.pid] : undefined);
const fotosDe = (p: Paciente | undefined): Imagem[] => (p?.midias ?? []).filter((m) => !m.video);
const achar = (p: Paciente | undefined, id: string): Imagem | undefined => [...(p?.rx ?? []), ...(p?.midias ?? [])].find((x) => x.id === id);

/** A signed consent document "uso-de-imagens", or the chart's box. */
function consentimentoDoPaciente(p: Paciente): { ok: boolean; rosto: boolean } {
  const doc = (p.docs ?? []).some((d) => d["termo"] === "uso-de-imagens" && (d["assinPac"] || d["assinPapel"] || d["govbr"]));
  const decl = ehObjeto(p["imgDecl"]) ? p["imgDecl"] : {};
  if (decl.ok === true) return { ok: true, rosto: decl.rosto === true };
  return { ok: doc, rosto: doc };
}

const autor = (ctx: Ctx): string => {
  const config = ctx.db()!.config;
  return profDoLogin(config, ctx.login().profAtual) ?? profsDaClinica(config)[0]?.id ?? "";
};

/** Opens the sheet, on the patient or without one; the reception never builds posts. */
export function abrirPostagem(ctx: Ctx, pid?: string): void {
  if (ctx.papel() === "recepcao") return;
  const cfg = configIg(ctx);
  const p = pid ? ctx.db()?.patients[pid] : undefined;
  const cons = p ? consentimentoDoPaciente(p) : { ok: false, rosto: false };
  const estilo = (typeof cfg.estilo === "string" && cfg.estilo in ESTILOS ? cfg.estilo : "limpo") as Estilo;
  const cor = (typeof cfg.cor === "string" && cfg.cor in CORES ? cfg.cor : "cobalto") as Cor;
  folha = {
    ...(p ? { pid: p.id } : {}),
    passo: p && !cons.ok ? "consentir" : "montar",
    consentimento: cons.ok,
    rosto: cons.rosto,
    fmt: "4x5",
    estilo,
    cor,
    fonte: ehFonte(cfg.fonte) ? cfg.fonte : FONTE_PADRAO,
    telas: [],
    recortes: {},
    legenda: "",
    prof: autor(ctx),
    confirmados: new Set(),
    erros: [],
    usuario: "",
    ocupado: false,
  };
  if (folha.passo === "montar") comecarTelas(ctx);
  ctx.programa()?.uso.contar("post.montar");
  if (p) {
    const login = ctx.login();
    ctx.anotarAcesso({ acao: "postagem", pid: p.id, nome: p.nome, quem: quemRegistra(login), papel: login.papel, u: login.usuario });
  }
  ctx.abrirFolha(p ? `Postagem com ${p.nome}` : "Postagem da clínica", () => desenharFolha(ctx), () => (folha = undefined));
}

function comecarTelas(ctx: Ctx): void {
  const f = folha!;
  const p = paciente(ctx);
  const primeira = f.consentimento && p ? primeiraTela(p.rx ?? [], fotosDe(p)) : { modelo: "edu" as const, imagens: [] };
  if (!f.rosto) primeira.imagens = primeira.imagens.filter((i) => !i.rosto);
  if (primeira.fundo?.rosto && !f.rosto) delete primeira.fundo;
  f.telas = [primeira];
  for (const i of [...primeira.imagens, ...(primeira.fundo ? [primeira.fundo] : [])]) void decodificar(ctx, i);
}

// Reads and decodes an image once; a radiograph gets its burned-in text check on the crop.
async function decodificar(ctx: Ctx, i: ImagemTela): Promise<void> {
  if (i.origem === "propria" || decodificadas.has(i.id)) return conferirTexto(ctx, i);
  const e = achar(paciente(ctx), i.id);
  const c = ctx.programa();
  if (!e || !c) return;
  try {
    const bytes = new Uint8Array(await lerArquivo(c.amb.fetch, String(e["ex"] ?? "")));
    const f = formatoDe(bytes);
    if (f === "dicom" || f === "tiff") {
      // the browser decodes neither: the radiographs' own readers give the grey pixels
      const r = await lerCinza(bytes, leitoresDa(ctx));
      if ("erro" in r) throw new Error(r.erro);
      decodificadas.set(i.id, { px: { width: r.largura, height: r.altura, data: rgbaFiltrado(r.px, r.largura, r.altura, FILTRO_NEUTRO) } });
    } else {
      const d = await decodificarNoNavegador(bytes);
      decodificadas.set(i.id, { px: { width: d.largura, height: d.altura, data: d.rgba } });
    }
  } catch {
    decodificadas.set(i.id, { px: { width: 0, height: 0, data: new Uint8ClampedArray() }, erro: "Esta imagem não abriu aqui: escolha outra." });
  }
  conferirTexto(ctx, i);
}

function retanguloDo(r: Recorte, w: number, h: number) {
  const b = Math.round(h * 0.15);
  const l = Math.round(w * 0.1);
  if (r === "baixo") return { x: 0, y: 0, w, h: h - b };
  if (r === "cima") return { x: 0, y: b, w, h: h - b };
  if (r === "faixas") return { x: 0, y: b, w, h: h - 2 * b };
  if (r === "bordas") return { x: l, y: b, w: w - 2 * l, h: h - 2 * b };
  return undefined;
}

function conferirTexto(ctx: Ctx, i: ImagemTela): void {
  const d = decodificadas.get(i.id);
  if (!d || d.erro) return;
  const corte = retanguloDo(folha?.recortes[i.id] ?? "", d.px.width, d.px.height);
  const px = corte ? recortar(d.px, corte) : d.px;
  const achou = acharTextoGravado(px).length > 0;
  for (const t of folha?.telas ?? [])
    for (const x of [...t.imagens, ...(t.fundo ? [t.fundo] : [])])
      if (x.id === i.id) {
        x.texto = achou ? "texto" : "limpa";
        if (corte) x.corte = corte;
        else delete x.corte;
      }
  const c = document.createElement("canvas");
  c.width = px.width;
  c.height = px.height;
  c.getContext("2d")!.putImageData(new ImageData(new Uint8ClampedArray(px.data), px.width, px.height), 0, 0);
  desenhaveis.set(i.id, c);
  ctx.desenhar();
}

function postagem(ctx: Ctx): Postagem {
  const f = folha!;
  return { fmt: f.fmt, telas: f.telas, legenda: f.legenda, aut: autor(ctx), prof: f.prof, data: dataLocal(ctx.agora()) };
}

function contexto(ctx: Ctx): Contexto {
  const f = folha!;
  const p = paciente(ctx);
  const cro = profsDaClinica(ctx.db()!.config).find((x) => x.id === autor(ctx))?.cro ?? "";
  return { ...(p ? { paciente: { nome: p.nome, cpf: String(p["cpf"] ?? ""), nasc: p.nasc ?? "", tel: p.tel ?? "" } } : {}), consentimento: f.consentimento, cro, confirmados: [...f.confirmados] };
}

const visualDe = (ctx: Ctx): Visual => {
  const cfg = configIg(ctx);
  return {
    estilo: folha!.estilo,
    cor: folha!.cor,
    fonte: folha!.fonte,
    cores: Array.isArray(cfg.cores) ? cfg.cores.filter((x): x is string => typeof x === "string" && /^#[0-9a-fA-F]{6}$/.test(x)) : [],
    ident: typeof cfg.ident === "string" ? cfg.ident : "",
  };
};

// ---- drawing

function opcoes<T extends string>(lista: Readonly<Record<T, string>>, atual: string) {
  return (Object.entries(lista) as [T, string][]).map(([v, r]) => html`<option value=${v} ?selected=${v === atual}>${r}</option>`);
}

/** The faces, each option written in its own face. */
export const opcoesDeFonte = (atual: string) =>
  (Object.entries(FONTES) as [IdFonte, (typeof FONTES)[IdFonte]][]).map(
    ([id, f]) => html`<option value=${id} ?selected=${id === atual} style=${`font-family: "${f.nome}"`}>${f.nome}</option>`,
  );

function escolhaImagem(ctx: Ctx, t: Tela, n: number, k: number) {
  const p = paciente(ctx);
  const atual = t.imagens[k];
  const soRx = t.modelo === "caso" || t.modelo === "rx";
  const lista = [...(soRx || t.modelo === "doc" ? (p?.rx ?? []).map((x) => ({ x, rx: true })) : []), ...(soRx ? [] : fotosDe(p).filter((x) => folha!.rosto || !imagemDaFoto(x).rosto).map((x) => ({ x, rx: false })))];
  const d = atual ? decodificadas.get(atual.id) : undefined;
  return html`<div class="ig-imagem">
    <label>Imagem ${k + 1}
      <select data-campo="ig-campo" data-i=${n} data-k=${k} name="imagem">
        <option value="">Escolha…</option>
        ${lista.map(({ x, rx }) => html`<option value=${`${rx ? "rx" : "foto"}:${x.id}`} ?selected=${atual?.id === x.id}>${rx ? "Radiografia" : String(x["etq"] ?? "Foto")}${x.dente ? ` do ${x.dente}` : ""}${x.data ? ` (${x.data})` : ""}</option>`)}
      </select>
    </label>
    ${atual
      ? html`<label>Etapa <select data-campo="ig-campo" data-i=${n} data-k=${k} name="etapa"><option value="">—</option>${opcoes(ETAPAS, atual.etapa ?? "")}</select></label>
          ${atual.origem === "rx"
            ? html`<label>Recorte <select data-campo="ig-campo" data-i=${n} data-k=${k} name="recorte">${opcoes(RECORTES, folha!.recortes[atual.id] ?? "")}</select></label>
                ${atual.texto === "texto" ? html`<p class="erro">Há texto gravado nesta radiografia: recorte a imagem.</p>` : nothing}`
            : nothing}
          ${d?.erro ? html`<p class="erro">${d.erro}</p>` : nothing}`
      : nothing}
  </div>`;
}

function desenharTelaForm(ctx: Ctx, t: Tela, n: number) {
  const m = MODELOS[t.modelo];
  const slots = Math.max(m.imagens, t.imagens.length);
  return html`<fieldset class="ig-tela">
    <legend>Tela ${n + 1}</legend>
    <label>Modelo
      <select data-campo="ig-campo" data-i=${n} name="modelo">
        ${modelosPermitidos(folha!.consentimento).map((id) => html`<option value=${id} ?selected=${id === t.modelo}>${MODELOS[id].nome}</option>`)}
      </select>
    </label>
    <label>Título <input data-campo="ig-campo" data-i=${n} name="titulo" .value=${t.titulo ?? ""} /></label>
    <label>Texto <textarea data-campo="ig-campo" data-i=${n} name="texto" rows="3" .value=${t.texto ?? ""}></textarea></label>
    ${m.clinico ? Array.from({ length: slots }, (_, k) => escolhaImagem(ctx, t, n, k)) : nothing}
    ${(t.modelo === "prof" || t.modelo === "time") ? html`<label>Foto <input type="file" accept="image/*" data-campo="ig-campo" data-i=${n} name="propria" /></label>` : nothing}
    ${folha!.telas.length > 1 ? html`<button type="button" data-act="ig-tela-menos" data-i=${n}>Tirar a tela ${n + 1}</button>` : nothing}
  </fieldset>`;
}

function desenharConsentimento(ctx: Ctx) {
  const p = paciente(ctx)!;
  return html`<div class="ig-consentir">
    <p>Para usar as imagens de ${p.nome}, registre a autorização de uso de imagens (ou assine o termo "Uso de imagens" em Documentos).</p>
    <label><input type="checkbox" data-campo="ig-campo" name="consente" .checked=${folha!.consentimento} /> O paciente concordou em ceder a imagem dele</label>
    <label><input type="checkbox" data-campo="ig-campo" name="rosto" .checked=${folha!.rosto} ?disabled=${!folha!.consentimento} /> Também fotos que mostram o rosto</label>
    <div class="botoes">
      <button class="primario" data-act="ig-consentir" ?disabled=${!folha!.consentimento}>Registrar e continuar</button>
      <button data-act="ig-sem-imagens">Seguir sem imagens do paciente</button>
    </div>
  </div>`;
}

function desenharFolha(ctx: Ctx) {
  const f = folha;
  if (!f) return nothing;
  if (f.passo === "consentir") return desenharConsentimento(ctx);
  const post = postagem(ctx);
  const lista = avisos(post, contexto(ctx));
  const achados = conferirLegenda(f.legenda);
  const conta = contarLegenda(f.legenda);
  const profs = profsDaClinica(ctx.db()!.config);
  return html`<div class="ig-folha">
    <div class="campos">
      <label>Formato <select data-campo="ig-campo" name="fmt">${(Object.keys(FORMATOS) as Formato[]).map((k) => html`<option value=${k} ?selected=${k === f.fmt}>${FORMATOS[k].nome}</option>`)}</select></label>
      <label>Estilo <select data-campo="ig-campo" name="estilo">${opcoes(ESTILOS, f.estilo)}</select></label>
      <label>Cor <select data-campo="ig-campo" name="cor">${(Object.keys(CORES) as Cor[]).map((k) => html`<option value=${k} ?selected=${k === f.cor}>${k}</option>`)}</select></label>
      <label>Letra dos títulos <select data-campo="ig-campo" name="fonte">${opcoesDeFonte(f.fonte)}</select></label>
      ${profs.length > 1 ? html`<label>Caso de <select data-campo="ig-campo" name="prof">${profs.map((x) => html`<option value=${x.id} ?selected=${x.id === f.prof}>${x.nome ?? x.id}</option>`)}</select></label>` : nothing}
    </div>
    ${f.telas.map((t, i) => desenharTelaForm(ctx, t, i))}
    ${f.telas.length < MAX_TELAS ? html`<button type="button" data-act="ig-tela-mais">+ Tela</button>` : nothing}
    <label>Legenda <textarea data-campo="ig-campo" name="legenda" rows="5" .value=${f.legenda}></textarea></label>
    <p class="discreto">${conta.caracteres} de 2.200 caracteres · ${conta.hashtags} de 30 hashtags · ${conta.mencoes} de 20 menções</p>
    ${achados.length
      ? html`<ul class="ig-achados" aria-label="Expressões da legenda">${achados.map((a) => html`<li><b>${a.rotulo}</b> ("${a.termo}"): ${a.sugestao}. <span class="discreto">${a.regra}</span></li>`)}</ul>`
      : nothing}
    ${lista.length
      ? html`<fieldset class="ig-avisos"><legend>Confirme antes de publicar</legend>
          ${lista.map((a) => html`<label><input type="checkbox" data-campo="ig-campo" name="aviso" value=${a} .checked=${f.confirmados.has(a)} /> ${a}</label>`)}
        </fieldset>`
      : nothing}
    ${f.erros.map((e) => linhaDeErro(e))}
    ${f.pergunta
      ? html`<div class="ig-pergunta" role="alertdialog" aria-label="Publicar no Instagram"><p>${f.pergunta}</p>
          <div class="botoes"><button class="primario" data-act="ig-publicar-sim" ?disabled=${f.ocupado}>Publicar agora</button><button data-act="ig-publicar-nao">Voltar</button></div></div>`
      : html`<div class="botoes">
          <button class="primario" data-act="ig-publicar" ?disabled=${f.ocupado}>Publicar no Instagram</button>
          <button data-act="ig-baixar" ?disabled=${f.ocupado}>Baixar as imagens</button>
        </div>`}
  </div>`;
}

// ---- actions

function mudarCampo(el: HTMLElement, ctx: Ctx): void {
  const f = folha;
  if (!f) return;
  const c = el as HTMLInputElement;
  const i = Number(c.dataset.i ?? -1);
  const k = Number(c.dataset.k ?? -1);
  const t = f.telas[i];
  f.erros = [];
  switch (c.name) {
    case "consente":
      f.consentimento = c.checked;
      if (!c.checked) f.rosto = false;
      break;
    case "rosto":
      f.rosto = c.checked;
      break;
    case "fmt":
      if (c.value in FORMATOS) f.fmt = c.value as Formato;
      break;
    case "estilo":
      if (c.value in ESTILOS) f.estilo = c.value as Estilo;
      break;
    case "cor":
      if (c.value in CORES) f.cor = c.value as Cor;
      break;
    case "fonte":
      if (ehFonte(c.value)) f.fonte = c.value;
      break;
    case "prof":
      f.prof = c.value;
      break;
    case "legenda":
      f.legenda = c.value;
      break;
    case "aviso":
      if (c.checked) f.confirmados.add(c.value);
      else f.confirmados.delete(c.value);
      break;
    case "modelo":
      if (t && c.value in MODELOS) {
        t.modelo = c.value as IdModelo;
        if (!MODELOS[t.modelo].clinico) t.imagens = t.imagens.filter((x) => x.origem === "propria");
      }
      break;
    case "titulo":
    case "texto":
      if (t) t[c.name] = c.value;
      break;
    case "imagem":
      if (t) {
        const [origem, id] = c.value.split(":") as ["rx" | "foto", string];
        if (!c.value) t.imagens.splice(k, 1);
        else {
          const e = achar(paciente(ctx), id);
          const nova: ImagemTela = origem === "rx" ? { id, origem: "rx" } : imagemDaFoto(e ?? { id });
          t.imagens[k] = nova;
          void decodificar(ctx, nova);
        }
      }
      break;
    case "etapa":
      if (t?.imagens[k]) {
        if (c.value in ETAPAS) t.imagens[k]!.etapa = c.value as Etapa;
        else delete t.imagens[k]!.etapa;
      }
      break;
    case "recorte": {
      const x = t?.imagens[k];
      if (x && c.value in RECORTES) {
        f.recortes[x.id] = c.value as Recorte;
        conferirTexto(ctx, x);
      }
      break;
    }
    case "propria": {
      const arq = c.files?.[0];
      if (t && arq)
        void createImageBitmap(arq).then(
          (b) => {
            const id = `propria-${i}-${Date.now()}`;
            desenhaveis.set(id, b);
            t.imagens = [{ id, origem: "propria" }];
            ctx.desenhar();
          },
          () => {
            f.erros = ["Esta foto não abriu aqui: escolha outra."];
            ctx.desenhar();
          },
        );
      break;
    }
  }
  ctx.desenhar();
}

const telasProntas = (ctx: Ctx) => jpegsDasTelas(folha!.fmt, folha!.telas, visualDe(ctx), (id) => desenhaveis.get(id));

/** The records a finished post leaves: the patient's "posts" or the clinic's "hist", and the look. */
function registrar(ctx: Ctx, item: ItemPost): void {
  const f = folha!;
  const p = paciente(ctx);
  if (p) ctx.salvar("patients", { ...p, posts: comPost(p["posts"] as ItemPost[] | undefined, item) });
  const cfg = configIg(ctx);
  const giro = comGiro(Array.isArray(cfg.giro) ? (cfg.giro as never) : [], { estilo: f.estilo, cor: f.cor, grade: "", titPos: "", fundo: "" }, ctx.agora());
  ctx.salvar("config", { ...cfg, id: CFG_IG, giro, ...(p ? {} : { hist: comHist(Array.isArray(cfg.hist) ? (cfg.hist as ItemPost[]) : [], item) }) });
}

const dadosDoItem = (ctx: Ctx) => ({ fmt: folha!.fmt, telas: folha!.telas, estilo: folha!.estilo, aut: autor(ctx), prof: folha!.prof, legenda: folha!.legenda, conf: [...folha!.confirmados] });

function parar(ctx: Ctx, erros: string[]): boolean {
  folha!.erros = erros;
  ctx.desenhar();
  return erros.length > 0;
}

async function baixar(ctx: Ctx): Promise<void> {
  if (parar(ctx, recusas(postagem(ctx), contexto(ctx)))) return;
  const zip = (await ctx.biblioteca("fflate")) as { zipSync(a: Record<string, [Uint8Array, { level: 0 }]>): Uint8Array } | null;
  if (!zip) return;
  const telas = await telasProntas(ctx);
  const arquivos: Record<string, [Uint8Array, { level: 0 }]> = {};
  for (const [i, b] of telas.entries()) arquivos[`tela-${i + 1}.jpg`] = [new Uint8Array(await b.arrayBuffer()), { level: 0 }];
  baixarArquivo(`postagem-${dataLocal(ctx.agora())}.zip`, new Blob([zip.zipSync(arquivos) as BlobPart], { type: "application/zip" }));
  registrar(ctx, itemPost(dadosDoItem(ctx), "baixado", ctx.agora()));
  ctx.avisar("As imagens foram baixadas.");
}

async function perguntarPublicar(ctx: Ctx): Promise<void> {
  const f = folha!;
  if (parar(ctx, recusas(postagem(ctx), contexto(ctx)))) return;
  const c = ctx.programa();
  const chave = configIg(ctx).chave;
  if (!c || typeof chave !== "string" || !chave) return void parar(ctx, ["Ligue o Instagram em Configurações → Postagens do Instagram para publicar."]);
  f.ocupado = true;
  ctx.desenhar();
  try {
    const e = await lerEstado(c.amb);
    if (!e.ligado) return void parar(ctx, ["O Instagram não está ligado: ligue em Configurações → Postagens do Instagram."]);
    const r = confirmacaoPublicar(e.usuario, f.fmt, f.telas.length, e.usados, e.limite);
    if ("acabou" in r) return void parar(ctx, [r.acabou]);
    f.pergunta = r.pergunta;
    f.usuario = e.usuario;
  } catch (e) {
    parar(ctx, [e instanceof Error ? e.message : String(e)]);
  } finally {
    f.ocupado = false;
    ctx.desenhar();
  }
}

async function publicarAgora(ctx: Ctx): Promise<void> {
  const f = folha!;
  const c = ctx.programa();
  const chave = configIg(ctx).chave;
  if (!c || typeof chave !== "string") return;
  f.ocupado = true;
  ctx.desenhar();
  try {
    const telas = await telasProntas(ctx);
    const usuario = f.usuario;
    const r = await publicar(c.amb, { chave, tipo: tipoDoFormato(f.fmt), legenda: f.legenda, telas });
    const p = paciente(ctx);
    registrar(ctx, itemPost(dadosDoItem(ctx), "publicado", ctx.agora(), { em: regAgora(ctx.agora()), usuario, midias: r.midias, link: r.links[0] ?? "" }));
    c.uso.contar("post.publicar");
    const login = ctx.login();
    ctx.anotarAcesso({ acao: "publicou", ...(p ? { pid: p.id, nome: p.nome } : {}), o: `@${usuario}`, quem: quemRegistra(login), papel: login.papel, u: login.usuario });
    ctx.fecharFolha();
    ctx.avisar(`Publicado no Instagram (@${usuario}). Neste mês: ${r.usados} de ${r.limite}.`);
  } catch (e) {
    f.pergunta = undefined;
    parar(ctx, [e instanceof ErroIg && e.status === 429 ? TEXTO_COTA_ACABOU : e instanceof Error ? e.message : String(e)]);
  } finally {
    if (folha) folha.ocupado = false;
    ctx.desenhar();
  }
}

export const ACOES_POSTAGEM: Record<string, AcaoTela> = {
  "ig-nova": (el, ctx) => abrirPostagem(ctx, el.dataset.pid || undefined),
  "ig-consentir": (_el, ctx) => {
    const f = folha;
    const p = paciente(ctx);
    if (!f || !p || !f.consentimento) return;
    const login = ctx.login();
    ctx.salvar("patients", { ...p, imgDecl: { ok: true, rosto: f.rosto, em: regAgora(ctx.agora()), ...(quemRegistra(login) ? { quem: quemRegistra(login) } : {}) } });
    f.passo = "montar";
    comecarTelas(ctx);
    ctx.desenhar();
  },
  "ig-sem-imagens": (_el, ctx) => {
    if (!folha) return;
    folha.consentimento = false;
    folha.rosto = false;
    folha.passo = "montar";
    comecarTelas(ctx);
    ctx.desenhar();
  },
  "ig-tela-mais": (_el, ctx) => {
    if (folha && folha.telas.length < MAX_TELAS) folha.telas.push({ modelo: "edu", imagens: [] });
    ctx.desenhar();
  },
  "ig-tela-menos": (el, ctx) => {
    if (folha && folha.telas.length > 1) folha.telas.splice(Number(el.dataset.i), 1);
    ctx.desenhar();
  },
  "ig-baixar": (_el, ctx) => void baixar(ctx),
  "ig-publicar": (_el, ctx) => void perguntarPublicar(ctx),
  "ig-publicar-nao": (_el, ctx) => {
    if (folha) folha.pergunta = undefined;
    ctx.desenhar();
  },
  "ig-publicar-sim": (_el, ctx) => void publicarAgora(ctx),
};

export const CAMPOS_POSTAGEM: Record<string, AcaoTela> = { "ig-campo": mudarCampo };
