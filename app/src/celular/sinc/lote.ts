// The sync batch: the changes one device sends in one sealed object, as the desktop writes them.
import { citar, cmp, elementosCrus, membrosCrus } from "./json";
import { mudDeJSON, mudJSON, type Mud } from "./metadados";

export interface Lote {
  m: Mud[];
  q: number; // the sender's batch number
}

// {"m":[...],"q":n}, every change with its keys in sorted order, each "v" as its bytes are.
export function loteTexto(l: Lote): string | undefined {
  const ms: string[] = [];
  for (const mu of l.m) {
    const t = mudJSON(mu);
    const membros = t === undefined ? undefined : membrosCrus(t);
    if (!membros) return undefined;
    membros.sort((a, b) => cmp(a[0], b[0]));
    ms.push("{" + membros.map(([k, v]) => citar(k) + ":" + v).join(",") + "}");
  }
  return `{"m":[${ms.join(",")}],"q":${l.q}}`;
}

export function loteDe(texto: string): Lote | undefined {
  const membros = membrosCrus(texto);
  if (!membros) return undefined;
  const porNome = new Map(membros);
  const m = porNome.get("m"), q = porNome.get("q");
  if (m === undefined || q === undefined || !/^-?[0-9]+$/.test(q.trim())) return undefined;
  const es = elementosCrus(m);
  if (!es) return undefined;
  const l: Lote = { m: [], q: Number(q.trim()) };
  for (const e of es) {
    const mu = mudDeJSON(e);
    if (!mu) return undefined;
    l.m.push(mu);
  }
  return l;
}

// 15 random bytes as URL-safe Base64 without padding: 20 characters.
export function idLote(): string {
  const b = crypto.getRandomValues(new Uint8Array(15));
  return btoa(String.fromCharCode(...b)).replace(/\+/g, "-").replace(/\//g, "_");
}
