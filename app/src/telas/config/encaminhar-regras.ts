// What the "Encaminhamentos pelo QR" section reads and checks, apart from drawing: the program's
// referral state, the card form's checks and the body of a card as the program takes it.

import { ehObjeto, type Obj } from "../../registros/json";
import type { Perfil } from "../../registros/tipos-config";

export interface AceiteEnc {
  tel: string;
  nome: string;
  em: string;
}
export interface CartaoEnc {
  id: string;
  colega: string;
  tel: string;
  avisar: boolean;
  estado: string;
  n: number;
  link: string;
  aceite?: AceiteEnc;
  aceitePend?: AceiteEnc;
}
export interface EstadoEnc {
  conta: boolean;
  links: CartaoEnc[];
  avisos: string[];
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const aceiteDe = (x: unknown): AceiteEnc | undefined => (ehObjeto(x) ? { tel: txt(x.tel), nome: txt(x.nome), em: txt(x.em) } : undefined);

/** The reply of "/encaminhar/estado"; anything missing or of another type reads as empty. */
export function lerEstadoEnc(j: unknown): EstadoEnc {
  const o: Obj = ehObjeto(j) ? j : {};
  const links = Array.isArray(o.links) ? o.links.filter(ehObjeto) : [];
  return {
    conta: o.conta === true,
    links: links.map((c) => ({
      id: txt(c.id),
      colega: txt(c.colega),
      tel: txt(c.tel),
      avisar: c.avisar === true,
      estado: txt(c.estado),
      n: typeof c.n === "number" ? c.n : 0,
      link: txt(c.link),
      aceite: aceiteDe(c.aceite),
      aceitePend: aceiteDe(c.aceitePend),
    })),
    avisos: Array.isArray(o.avisos) ? o.avisos.filter((a): a is string => typeof a === "string") : [],
  };
}

/** The first problem of the card's form, empty when it may go. */
export function erroDoCartao(colega: string, tel: string): string {
  if (colega.trim().length < 3) return "Informe o nome do colega.";
  let d = tel.replace(/\D/g, "");
  if (d.length >= 10 && d.length <= 11) d = "55" + d;
  if (tel.trim() && d.length < 12) return "WhatsApp com DDD, por exemplo (81) 99999-0000.";
  return "";
}

/** The card as "/encaminhar/criar" and "/encaminhar/atualizar" take it. */
export function corpoDoCartao(colega: string, tel: string, avisar: boolean, perfil: Perfil, dentista: string, id = ""): Obj {
  const p = perfil as Obj;
  const sub = [txt(p.cidade), txt(p.tel)].filter((x) => x.trim()).join(" · ");
  const logo = txt(p.logo);
  const corpo: Obj = {
    colega: colega.trim(),
    tel: tel.trim(),
    avisar,
    clinica: { nome: txt(p.clinica).trim() || dentista, sub, logo: logo.startsWith("data:image/") ? logo : "" },
    dentista,
    area: true,
  };
  if (id) corpo.id = id;
  return corpo;
}
