// The purchase sheet: lines typed by hand, or read from the supplier's NF-e XML file and matched
// to the catalogue, with the expenses it may create.

import { html, nothing } from "lit-html";

import { dataBr } from "../../registros/relogio";
import { moeda } from "../formato";
import { botoesDaFolha, linhaDeErro } from "../partes";
import { avisarDesfazer, type Ctx, type Tratadores } from "../tela";
import { desfazer } from "./baixa";
import { abrir, folha, fornsDe, hoje, itensDe, mats, numero, podeFin } from "./comum";
import { registrosDaCompra, notaJaLancada, type LinhaCompra, type ModoDespesa } from "./compra";
import { textoQ } from "./estoque";
import { analisarXml, casarProduto, categoriaDoNome, lerNfe, linhasDoProduto, nomeDaNota, unidadeDaNota, type NotaNfe, type ProdutoNfe } from "./nfe";

/** A line of the sheet; lines read from an invoice keep their product, its batch and the factor. */
interface LinhaFolha {
  nome: string;
  q: string;
  lote: string;
  val: string;
  custo: string;
  prod?: ProdutoNfe;
  fator?: number;
  loteNf?: number;
}

const compra = { linhas: [] as LinhaFolha[], nota: undefined as NotaNfe | undefined };

const linhaVazia = (): LinhaFolha => ({ nome: "", q: "", lote: "", val: "", custo: "" });

function linhaCompra(l: LinhaFolha, i: number) {
  if (l.prod) {
    const [d] = linhasDoProduto(l.loteNf !== undefined ? { ...l.prod, lotes: [l.prod.lotes[l.loteNf]!] } : l.prod, l.fator ?? 1);
    return html`<tr data-linha=${i}>
      <td><input name="nome${i}" list="mat-nomes" aria-label="Material da linha ${i + 1}" .value=${l.nome} /><div class="discreto">${l.prod.nome} · ${textoQ(l.prod.q)} ${l.prod.un}</div></td>
      <td><input name="fator${i}" data-campo="mat-fator" data-i=${i} aria-label="Unidades por ${l.prod.un || "unidade"} da nota, linha ${i + 1}" inputmode="decimal" .value=${textoQ(l.fator ?? 1)} /></td>
      <td class="num">${textoQ(d!.q)}</td><td>${d!.lote}</td><td>${d!.val ? dataBr(d!.val) : ""}</td><td class="num">${moeda(Math.round(d!.custo * 100))}</td>
    </tr>`;
  }
  return html`<tr data-linha=${i}>
    <td><input name="nome${i}" list="mat-nomes" aria-label="Material da linha ${i + 1}" .value=${l.nome} /></td>
    <td></td>
    <td><input name="q${i}" inputmode="decimal" aria-label="Quantidade da linha ${i + 1}" .value=${l.q} /></td>
    <td><input name="lote${i}" aria-label="Lote da linha ${i + 1}" .value=${l.lote} /></td>
    <td><input name="val${i}" type="date" aria-label="Validade da linha ${i + 1}" .value=${l.val} /></td>
    <td><input name="custo${i}" inputmode="decimal" aria-label="Custo unitário da linha ${i + 1}" .value=${l.custo} /></td>
  </tr>`;
}

function folhaCompra(ctx: Ctx) {
  const m = mats(ctx);
  const n = compra.nota;
  const dups = n?.dups.length ?? 0;
  return html`<h2>Nova compra</h2>
    <label>Importar o XML da NF-e <input type="file" accept=".xml,text/xml,application/xml" data-campo="mat-xml" /></label>
    ${folha.aviso ? html`<p class="erro" role="status">${folha.aviso}</p>` : nothing}
    <form class="formulario" data-form="mat-compra" autocomplete="off">
      <div class="campos">
        <label>Fornecedor <input name="forn" list="mat-forns" .value=${n?.forn.nome ?? ""} /></label>
        <label>CNPJ <input name="cnpj" inputmode="numeric" .value=${n?.forn.doc ?? ""} /></label>
        <label>Nota fiscal nº <input name="num" .value=${n?.num ?? ""} /></label>
        <label>Data <input type="date" name="data" required .value=${n?.emissao || hoje(ctx)} /></label>
      </div>
      <datalist id="mat-nomes">${itensDe(m).map((i) => html`<option value=${i.nome}></option>`)}</datalist>
      <datalist id="mat-forns">${fornsDe(m).map((f) => html`<option value=${f.nome}></option>`)}</datalist>
      <table class="tabela mat-linhas" aria-label="Linhas da compra">
        <thead><tr><th>Material</th><th>${n ? "Fator" : ""}</th><th>Quantidade</th><th>Lote</th><th>Validade</th><th>Custo unitário</th></tr></thead>
        <tbody>${compra.linhas.map(linhaCompra)}</tbody>
      </table>
      ${n ? nothing : html`<button type="button" data-act="mat-compra-linha">Mais uma linha</button>`}
      ${podeFin(ctx)
        ? html`<fieldset><legend>No financeiro</legend>
            ${dups ? html`<label class="marca-caixa"><input type="radio" name="despesa" value="dups" checked />Lançar as ${dups} ${dups === 1 ? "parcela" : "parcelas"} da nota como despesas a pagar</label>` : nothing}
            <label class="marca-caixa"><input type="radio" name="despesa" value="aberto" />Lançar o total como despesa a pagar</label>
            <label class="marca-caixa"><input type="radio" name="despesa" value="pago" />Lançar o total como despesa paga</label>
            <label class="marca-caixa"><input type="radio" name="despesa" value="nao" ?checked=${!dups} />Não lançar</label>
          </fieldset>`
        : nothing}
      ${linhaDeErro(folha.erro)}
      ${botoesDaFolha("Lançar a compra")}
    </form>`;
}

/** The invoice's products as lines of the sheet, each matched to an item. */
function linhasDaNota(ctx: Ctx, n: NotaNfe): LinhaFolha[] {
  const itens = itensDe(mats(ctx));
  return n.produtos.flatMap((p) => {
    const { item, fator } = casarProduto(p, itens, n.forn.doc);
    const nome = item?.nome ?? nomeDaNota(p.nome);
    const base = { nome, q: "", lote: "", val: "", custo: "", prod: p, fator };
    return p.lotes.length ? p.lotes.map((_l, i) => ({ ...base, loteNf: i })) : [base];
  });
}

function lerCompra(ctx: Ctx, d: FormData): { linhas: LinhaCompra[]; erro: string } {
  const itens = itensDe(mats(ctx));
  const porNome = (nome: string) => itens.find((i) => i.nome.trim().toLowerCase() === nome.trim().toLowerCase());
  const linhas: LinhaCompra[] = [];
  for (const [i, l] of compra.linhas.entries()) {
    const nome = String(d.get(`nome${i}`) ?? "").trim();
    if (!nome) continue;
    const item = porNome(nome);
    const novo = item ? undefined : { chave: nome.toLowerCase(), nome, un: l.prod ? unidadeDaNota(l.prod.un) : "un", cat: categoriaDoNome(nome) };
    if (l.prod) {
      const fator = l.fator ?? 1;
      const prod = l.loteNf !== undefined ? { ...l.prod, lotes: [l.prod.lotes[l.loteNf]!] } : l.prod;
      for (const x of linhasDoProduto(prod, fator)) linhas.push({ ...x, m: item?.id, novo, cod: l.prod.cod, ean: l.prod.ean, fator });
      continue;
    }
    const q = numero(d.get(`q${i}`));
    const custo = String(d.get(`custo${i}`) ?? "").trim() ? numero(d.get(`custo${i}`)) : 0;
    if (!(q > 0)) return { linhas, erro: `A quantidade da linha ${i + 1} não é válida.` };
    if (!(custo >= 0)) return { linhas, erro: `O custo da linha ${i + 1} não é válido.` };
    linhas.push({ m: item?.id, novo, q, custo, lote: String(d.get(`lote${i}`) ?? "").trim(), val: String(d.get(`val${i}`) ?? "") });
  }
  return { linhas, erro: linhas.length ? "" : "Escreva ao menos um material com quantidade." };
}

export const COMPRA: Tratadores = {
  acoes: {
    "mat-compra": (_el, ctx) => {
      compra.nota = undefined;
      compra.linhas = [linhaVazia(), linhaVazia(), linhaVazia()];
      abrir(ctx, "Nova compra", folhaCompra);
    },
    "mat-compra-linha": (_el, ctx) => {
      compra.linhas.push(linhaVazia());
      ctx.desenhar();
    },
  },
  campos: {
    "mat-xml": (el, ctx) => {
      const arquivo = (el as HTMLInputElement).files?.[0];
      if (!arquivo) return;
      void arquivo.text().then((texto) => {
        const n = lerNfe(analisarXml(texto));
        folha.erro = "";
        if ("erro" in n) {
          folha.aviso = n.erro;
          compra.nota = undefined;
        } else {
          const antes = notaJaLancada(mats(ctx), n.chave);
          folha.aviso = antes ? `Esta nota já foi lançada em ${dataBr(antes)}.` : "";
          compra.nota = n;
          compra.linhas = linhasDaNota(ctx, n);
        }
        ctx.desenhar();
      });
    },
    "mat-fator": (el, ctx) => {
      const l = compra.linhas[Number(el.dataset.i)];
      const f = numero((el as HTMLInputElement).value);
      if (!l || !(f > 0)) return;
      // every batch line of the same product shares the factor
      for (const x of compra.linhas) if (x.prod === l.prod) x.fator = f;
      ctx.desenhar();
    },
  },
  formularios: {
    "mat-compra": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const { linhas, erro } = lerCompra(ctx, d);
      const data = String(d.get("data") ?? "");
      folha.erro = erro || (!/^\d{4}-\d\d-\d\d$/.test(data) ? "Escolha a data da compra." : "");
      if (folha.erro) return ctx.desenhar();
      const n = compra.nota;
      const r = registrosDaCompra(mats(ctx), {
        data,
        forn: { nome: String(d.get("forn") ?? ""), cnpj: String(d.get("cnpj") ?? ""), tel: n?.forn.tel ?? "" },
        nf: { chave: n?.chave ?? "", num: String(d.get("num") ?? "").trim(), total: n?.total ?? 0 },
        linhas,
        despesa: (String(d.get("despesa") ?? "nao") as ModoDespesa),
        dups: n?.dups ?? [],
      }, ctx.agora(), podeFin(ctx));
      ctx.salvarVarios("mat", r.mat);
      if (r.fin.length) ctx.salvarVarios("fin", r.fin);
      ctx.fecharFolha();
      ctx.desenhar();
      avisarDesfazer(ctx, `Compra lançada: ${r.mov.itens?.length ?? 0} ${r.mov.itens?.length === 1 ? "linha" : "linhas"}${r.fin.length ? `, ${r.fin.length} ${r.fin.length === 1 ? "despesa" : "despesas"} no financeiro` : ""}.`, () => void desfazer(ctx, r.mov.id));
    },
  },
};
