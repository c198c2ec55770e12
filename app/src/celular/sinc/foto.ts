// A snapshot's content read back, as the change records it amounts to: the desktop's reading of
// {"seq","registros","marcas","arquivos","metas"}, each record with its own bytes.
import { decodificarInteiro, ehObjeto, membrosCrus, Numero, type Valor } from "./json";
import { mudVazia, type Mapa, type Mud } from "./metadados";

const texto = (v: Valor | undefined): string => (typeof v === "string" ? v : "");

function mapa(v: Valor | undefined): Mapa {
  const r: Mapa = new Map();
  if (ehObjeto(v)) for (const [k, x] of v) if (typeof x === "string") r.set(k, x);
  return r;
}

// The value of a file entry as the desktop derives it from the snapshot: {"b":[...],"t":n}.
function valorArquivo(e: Map<string, Valor>): string | undefined {
  const b = e.get("b") ?? [];
  const t = e.get("t") ?? new Numero("0");
  if (!Array.isArray(b) || !(t instanceof Numero)) return undefined;
  const blocos: string[] = [];
  for (const x of b) {
    if (!ehObjeto(x)) return undefined;
    const i = x.get("i"), n = x.get("t");
    if (typeof i !== "string" || !(n instanceof Numero)) return undefined;
    blocos.push(`{"i":${JSON.stringify(i)},"t":${n.lit}}`);
  }
  return `{"b":[${blocos.join(",")}],"t":${t.lit}}`;
}

// Undefined when the text is not the content of a snapshot of journal number seq.
export function mudancasDaFoto(conteudo: string, seq: number): Mud[] | undefined {
  const topo = membrosCrus(conteudo);
  if (!topo) return undefined;
  const m = new Map(topo);
  const s = decodificarInteiro(m.get("seq") ?? "");
  if (!(s instanceof Numero) || s.lit !== String(seq)) return undefined;
  const registros = new Map<string, string>();
  const cols = membrosCrus(m.get("registros") ?? "{}");
  if (!cols) return undefined;
  for (const [k, col] of cols) {
    const regs = membrosCrus(col);
    if (!regs) return undefined;
    for (const [id, v] of regs) registros.set(k + "/" + id, v);
  }
  const objeto = (nome: string) => {
    const v = decodificarInteiro(m.get(nome) ?? "{}");
    return ehObjeto(v) ? v : undefined;
  };
  const marcas = objeto("marcas"), arquivos = objeto("arquivos"), metas = objeto("metas");
  if (!marcas || !arquivos || !metas) return undefined;

  const lista: Mud[] = [];
  for (const [chave, marca] of marcas) {
    const barra = chave.indexOf("/");
    if (barra < 0 || typeof marca !== "string" || chave.slice(0, barra) === "_arq") continue;
    const mud: Mud = { ...mudVazia(), k: chave.slice(0, barra), id: chave.slice(barra + 1), h: marca };
    // a mark without a record: deleted
    mud.v = registros.get(chave) ?? "null";
    const meta = metas.get(chave);
    if (ehObjeto(meta)) {
      mud.n = 1;
      mud.b = texto(meta.get("b"));
      mud.p = mapa(meta.get("p"));
      mud.q = mapa(meta.get("q"));
      mud.r = texto(meta.get("r"));
      mud.d = texto(meta.get("d"));
      const x = texto(meta.get("x"));
      if (x) mud.a = new Map([["", x]]);
    }
    lista.push(mud);
  }
  for (const [caminho, e] of arquivos) {
    if (!ehObjeto(e)) return undefined;
    const mud: Mud = { ...mudVazia(), k: "_arq", id: caminho, h: texto(e.get("h")) };
    if (e.get("x") === true) mud.v = "null";
    else {
      const v = valorArquivo(e);
      if (v === undefined) return undefined;
      mud.v = v;
    }
    lista.push(mud);
  }
  return lista;
}
