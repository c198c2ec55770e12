// A dictated sentence read as clinical facts of the open chart, and those facts applied at once:
// endodontic sessions (canals with working length and file, irrigation, medication), pulp tests,
// findings and needs per tooth, the health questionnaire, plan items, progress notes and
// prescriptions. Each phrasing is a row of a table; every change keeps the way to undo it.

import type { Canal, Dente, Documento, Evolucao, Paciente, PlanoItem, Sessao } from "../registros/tipos-paciente";
import { FACES, type Face } from "../telas/paciente/dentes";
import { dobrar, ehDente } from "./texto";

const ehDenteValido = (d: string): boolean => /^\d{2}$/.test(d) && ehDente(Number(d[0]), Number(d[1]));

export const CT_MIN = 8;
export const CT_MAX = 40;

export type Fato =
  | { k: "sessao"; dente: string; proc: string; canais: Canal[]; irr?: string; mic?: string }
  | { k: "campo"; dente: string; campo: string; valor: string; rotulo: string }
  | { k: "face"; dente: string; achado: string; faces: Face[] }
  | { k: "lista"; dente: string; campo: "achados" | "necessidades"; valor: string }
  | { k: "anamnese"; campo: string; valor: string | boolean; rotulo: string }
  | { k: "plano"; proc: string; dente?: string }
  | { k: "evolucao"; texto: string; dentes: string[] }
  | { k: "receita"; texto: string };

export interface Leitura {
  fatos: Fato[];
  /** Why nothing of the sentence was applied. */
  recusa?: string;
  /** The last tooth said, for the next sentence. */
  dente?: string;
}

// ---- tables of phrasings (on lower case without accents)

const PROCS: readonly [RegExp, string][] = [
  [/\bsessao unica\b/, "Sessão única (preparo e obturação)"],
  [/\btroca de (medicacao|curativo)\b/, "Troca de medicação"],
  [/\b(obturacao|obturado|obturei|obturar)\b/, "Obturação"],
  [/\b(desobturacao|desobturei|retratamento)\b/, "Retratamento: desobturação"],
  [/\burgencia\b/, "Urgência"],
  [/\bproservacao\b/, "Proservação"],
  [/\b(acesso|preparo|instrumentacao|instrumentei|odontometria)\b/, "Acesso e preparo"],
];
const CANAIS: readonly [RegExp, string][] = [
  [/^(mv2|mesiovestibular 2|mesio vestibular 2|segundo mesiovestibular)$/, "MV2"],
  [/^(mv|mesiovestibular|mesio vestibular)$/, "MV"],
  [/^(ml|mesiolingual|mesio lingual)$/, "ML"],
  [/^(mp|mesiopalatino|mesio palatino)$/, "MP"],
  [/^(dv|distovestibular|disto vestibular)$/, "DV"],
  [/^(dl|distolingual|disto lingual)$/, "DL"],
  [/^(dp|distopalatino|disto palatino)$/, "DP"],
  [/^(d|distal)$/, "D"],
  [/^(p|palatino)$/, "P"],
  [/^(v|vestibular)$/, "V"],
  [/^(l|lingual)$/, "L"],
  [/^(unico)$/, "Único"],
];
const NOME_CANAL = /\bcanal (mv2|mesio ?vestibular 2|segundo mesiovestibular|mesio ?vestibular|mesio ?lingual|mesio ?palatino|disto ?vestibular|disto ?lingual|disto ?palatino|distal|palatino|vestibular|lingual|unico|mv|ml|mp|dv|dl|dp|d|p|v|l)\b/;

const TESTES: readonly [RegExp, string, string][] = [
  [/\b(teste (ao |de )?)?frio\b/, "frio", "Teste ao frio"],
  [/\b(teste (ao |de )?)?(calor|quente)\b/, "calor", "Teste ao calor"],
  [/\bpercussao( vertical| horizontal)?\b/, "perc", "Percussão"],
  [/\bpalpacao\b/, "palp", "Palpação"],
  [/\b(teste )?eletrico\b/, "eletrico", "Teste elétrico"],
];
const RESPOSTAS: readonly [RegExp, string][] = [
  [/\bexacerbad[oa]\b/, "Exacerbado"],
  [/\bprolongad[oa]\b/, "Prolongado"],
  [/\bpositiv[oa]\b/, "Positivo"],
  [/\b(negativ[oa]|sem resposta)\b/, "Negativo"],
];
const PULPAR: readonly [RegExp, string][] = [
  [/\bpolpa normal\b/, "Polpa normal"],
  [/\bpulpite reversivel\b/, "Pulpite reversível"],
  [/\bpulpite irreversivel (sintomatica)\b/, "Pulpite irreversível sintomática"],
  [/\bpulpite irreversivel (assintomatica)\b/, "Pulpite irreversível assintomática"],
  [/\bnecrose( pulpar)?\b/, "Necrose pulpar"],
];
const PERIAPICAL: readonly [RegExp, string][] = [
  [/\bperiodontite apical sintomatica\b/, "Periodontite apical sintomática"],
  [/\bperiodontite apical assintomatica\b/, "Periodontite apical assintomática"],
  [/\babscesso (apical )?agudo\b/, "Abscesso apical agudo"],
  [/\babscesso (apical )?cronico\b/, "Abscesso apical crônico"],
  [/\bosteite condensante\b/, "Osteíte condensante"],
];
const NOMES_FACE: readonly [RegExp, Face][] = [
  [/\bmesi(al|o)\b/, "M"],
  [/\b(oclusal|incisal|o)\b/, "O"],
  [/\bdist(al|o)\b/, "D"],
  [/\bvestibular\b/, "V"],
  [/\b(lingual|palatin[ao])\b/, "L"],
];
const ACHADO_FACE: readonly [RegExp, string][] = [
  [/\brestauracao a (trocar|substituir)\b|\btrocar (a )?restauracao\b/, "Restauração a trocar"],
  [/\blesao nao cariosa\b|\babfracao\b/, "Lesão não cariosa"],
  [/\bcaries?\b/, "Cárie"],
  [/\brestauracao\b|\brestaurado\b/, "Restauração"],
  [/\bfratura(do)?\b/, "Fratura"],
  [/\bselante\b/, "Selante"],
];
const ACHADO_DENTE: readonly [RegExp, string][] = [
  [/\bcoroa\b/, "Coroa"],
  [/\bimplante\b/, "Implante"],
  [/\bprotese fixa\b/, "Prótese fixa"],
  [/\braiz residual\b/, "Raiz residual"],
  [/\bextracao indicada\b|\bindicad[oa] (para )?extracao\b/, "Extração indicada"],
  [/\bincluso\b/, "Incluso"],
];
const SAUDE: readonly [RegExp, string, string][] = [
  [/\b(hipertens[oa]|hipertensao|pressao alta)\b/, "hipertensao", "Hipertensão"],
  [/\bdiabet(e|es|ico|ica)\b/, "diabetes", "Diabetes"],
  [/\b(cardiopata|cardiopatia|cardiac[oa]|problema (no|de) coracao)\b/, "cardiopatia", "Cardiopatia"],
  [/\banticoagulante\b/, "anticoag", "Usa anticoagulante"],
  [/\b(gestante|gravida|gravidez)\b/, "gestante", "Gestante"],
  [/\bbisfosfonato\b/, "bisfosfonato", "Usa bisfosfonato"],
  [/\b(imunossuprimid[oa]|imunossupressao|imunodeprimid[oa])\b/, "imuno", "Imunossupressão"],
  [/\b(fumante|fuma|fumou|tabagista)\b/, "fumante", "Fumante"],
];
const NEGA = /\b(nao|sem|nega|negou|nunca)\b/;

// Sentences whose rest is free text
const TEXTOS: readonly [RegExp, "evolucao" | "receita" | "plano"][] = [
  [/^(evolucao|anotacao|anotar|nota clinica|nota)\b[\s,:-]*/, "evolucao"],
  [/^(receita|receitar|prescricao|prescrever|prescrevo)\b[\s,:-]*/, "receita"],
  [/^((incluir|incluo|adicionar|adiciona|colocar|coloca|por|poe)( no| ao| o)? plano( de tratamento)?|plano( de tratamento)?|orcamento( de| para)?)\b[\s,:-]*/, "plano"],
];

const escolher = <R extends readonly [RegExp, ...unknown[]]>(t: readonly R[], s: string): R | undefined => t.find((r) => r[0].test(s));

// ---- reading

/** Decimal separators inside numbers become "#", so the commas left split the clauses. */
const protegerDecimais = (s: string) => s.replace(/(\d)[.,](\d)/g, "$1#$2");
const numero = (s: string) => Number(s.replace("#", "."));
const comVirgula = (s: string) => s.replace("#", ",");

/** The original words of a clause from a position of its folded copy (same length). */
const trecho = (orig: string, ini: number) =>
  orig
    .slice(ini)
    .trim()
    .replace(/[.;!?]+$/, "");

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The sentence's clinical facts; `denteAnterior` is the tooth of the previous sentence. */
export function lerClinico(frase: string, denteAnterior?: string): Leitura {
  const orig = protegerDecimais(frase.normalize("NFC").trim());
  const dob = dobrar(orig);
  if (dob.length !== orig.length) return { fatos: [], recusa: "Não entendi a frase." };
  const dentesNaFrase = [...new Set([...dob.matchAll(/\b(?:dente|dentes|elemento) (\d{2})\b/g)].map((m) => m[1]!))];

  for (const [re, tipo] of TEXTOS) {
    const m = re.exec(dob);
    if (!m) continue;
    const texto = comVirgula(trecho(orig, m[0].length)).replace(/#/g, ",");
    if (!texto) return { fatos: [], recusa: "Faltou o texto depois de “" + m[0].trim() + "”." };
    if (tipo === "evolucao") return { fatos: [{ k: "evolucao", texto: cap(texto), dentes: dentesNaFrase }] };
    if (tipo === "receita") return { fatos: [{ k: "receita", texto: cap(texto) }] };
    const dente = /\b(?:no |do )?(?:dente |elemento )?(\d{2})\s*$/.exec(texto);
    const proc = (dente ? texto.slice(0, dente.index) : texto).replace(/\s+(no|do|para o)( dente)?\s*$/i, "").trim();
    return { fatos: [{ k: "plano", proc: cap(proc), ...(dente ? { dente: dente[1] } : {}) }] };
  }

  const fatos: Fato[] = [];
  let dente = denteAnterior;
  let sessao: Extract<Fato, { k: "sessao" }> | undefined;
  const daSessao = (d: string) => {
    if (!sessao || sessao.dente !== d) {
      sessao = { k: "sessao", dente: d, proc: "Sessão", canais: [] };
      fatos.push(sessao);
    }
    return sessao;
  };
  // clauses split at commas and semicolons, keeping positions in the folded copy
  let pos = 0;
  for (const parte of dob.split(/([,;]|\.\s|\be (?=(?:canal|irriga|medica|lima|frio|calor|percuss|palpa|mobilidade|sondagem|nega|sem|nao)))/)) {
    const ini = pos;
    pos += parte.length;
    const c = parte.trim();
    if (!c || /^([,;]|\.|e)$/.test(c)) continue;
    const o = orig.slice(ini, ini + parte.length);
    const od = dob.slice(ini, ini + parte.length);
    const md = /\b(?:dente|dentes|elemento) (\d{2})\b/.exec(c);
    if (md) {
      if (!ehDenteValido(md[1]!)) return { fatos: [], recusa: `O dente ${md[1]} não existe.` };
      dente = md[1];
    }
    const precisaDente = (): string | undefined => dente;

    // endodontic session: procedure, canals, irrigation, medication
    const proc = escolher(PROCS, c);
    const canal = NOME_CANAL.exec(c);
    const irr = /\b(irrigacao|irrigado|irriguei|irrigando)( com| de)?\s+/.exec(od);
    const mic = /\b(medicacao intracanal|medicacao|curativo|medicado)( intracanal)?( com| de)?\s+/.exec(od);
    if (proc || canal || irr || mic) {
      const d = precisaDente();
      if (!d) return { fatos: [], recusa: "Diga o número do dente." };
      const s = daSessao(d);
      if (proc) s.proc = proc[1];
      if (canal) {
        const nome = escolher(CANAIS, canal[1]!.replace(/\s+/g, " "))?.[1] ?? canal[1]!.toUpperCase();
        const depois = c.slice(canal.index + canal[0].length);
        const lima = /\blima\s+((?:[a-z]+\s+)?\d+(?:#\d+)?|[a-z]+)/.exec(depois);
        const semLima = lima ? depois.slice(0, lima.index) + depois.slice(lima.index + lima[0].length) : depois;
        const ct = /(\d+(?:#\d+)?)\s*(?:mm|milimetros?)?/.exec(semLima);
        const k: Canal = { c: nome };
        if (ct) {
          const v = numero(ct[1]!);
          if (!(v >= CT_MIN && v <= CT_MAX))
            return { fatos: [], recusa: `Comprimento de trabalho de ${comVirgula(ct[1]!)} mm fora de ${CT_MIN} a ${CT_MAX} mm: a frase não foi aplicada.` };
          k.ct = comVirgula(ct[1]!);
        }
        if (lima) k.lima = comVirgula(lima[1]!).toUpperCase().replace(/^([A-Z]+) /, (x) => x);
        s.canais.push(k);
      }
      if (irr) s.irr = comVirgula(trecho(o, irr.index + irr[0].length)).replace(/#/g, ",");
      if (mic) s.mic = comVirgula(trecho(o, mic.index + mic[0].length)).replace(/#/g, ",");
      continue;
    }

    // tests and diagnoses of the tooth
    const teste = escolher(TESTES, c);
    const resp = escolher(RESPOSTAS, c);
    const mob = /\bmobilidade( grau)? (\d|zero|um|dois|tres|i{1,3})\b/.exec(c) ?? (/\bsem mobilidade\b/.test(c) ? [, , "0"] : null);
    const sond = /\bsondagem( de)? (\d+(?:#\d+)?)\s*(mm|milimetros?)?/.exec(c);
    const pulpar = escolher(PULPAR, c);
    const periapical = escolher(PERIAPICAL, c);
    if ((teste && resp) || mob || sond || pulpar || periapical) {
      const d = precisaDente();
      if (!d) return { fatos: [], recusa: "Diga o número do dente." };
      if (teste && resp) fatos.push({ k: "campo", dente: d, campo: teste[1], valor: resp[1], rotulo: teste[2] });
      if (mob) {
        const g = { zero: "0", um: "1", i: "1", dois: "2", ii: "2", tres: "3", iii: "3" }[mob[2] as string] ?? (mob[2] as string);
        fatos.push({ k: "campo", dente: d, campo: "mob", valor: g, rotulo: "Mobilidade" });
      }
      if (sond) fatos.push({ k: "campo", dente: d, campo: "sond", valor: `${comVirgula(sond[2]!)} mm`, rotulo: "Sondagem" });
      if (pulpar) fatos.push({ k: "campo", dente: d, campo: "pulpar", valor: pulpar[1], rotulo: "Diagnóstico pulpar" });
      if (periapical) fatos.push({ k: "campo", dente: d, campo: "periapical", valor: periapical[1], rotulo: "Diagnóstico periapical" });
      continue;
    }

    // findings and needs
    const inteiro = escolher(ACHADO_DENTE, c);
    const naFace = escolher(ACHADO_FACE, c);
    const nec = /\b(precisa de|precisa|necessita de|necessita|indicad[oa] para|indicacao de)\s+/.exec(od);
    if (inteiro || nec || naFace) {
      const d = precisaDente();
      if (!d) return { fatos: [], recusa: "Diga o número do dente." };
      if (inteiro) fatos.push({ k: "lista", dente: d, campo: "achados", valor: inteiro[1] });
      else if (nec) {
        const valor = cap(trecho(o, nec.index + nec[0].length).replace(/#/g, ","));
        fatos.push({ k: "lista", dente: d, campo: "necessidades", valor });
        if (/\b(canal|endodont)/.test(od.slice(nec.index))) fatos.push({ k: "campo", dente: d, campo: "status", valor: "indicado", rotulo: "Situação" });
      } else if (naFace) {
        const resto = c.slice(c.search(naFace[0]) + 1);
        let faces = FACES.filter((f) => NOMES_FACE.some(([re, ff]) => ff === f && re.test(resto.replace(/\bmesio[ -]?/g, "mesial ").replace(/[ -]?oclusal/g, " oclusal"))));
        const siglas = /\b([modvlp]{2,5})\b/.exec(resto)?.[1];
        if (!faces.length && siglas) faces = FACES.filter((f) => siglas.toUpperCase().replace("P", "L").includes(f));
        if (!faces.length) fatos.push({ k: "lista", dente: d, campo: "achados", valor: naFace[1] });
        else fatos.push({ k: "face", dente: d, achado: naFace[1], faces });
      }
      continue;
    }

    // the health questionnaire
    const neg = NEGA.test(c);
    const alergia = /\b(alergi(a|as|co|ca)|alergic[oa])( a| ao| à| de)?\s*/.exec(od);
    if (alergia) {
      const resto = trecho(o, alergia.index + alergia[0].length);
      fatos.push({ k: "anamnese", campo: "alergias", valor: neg || !resto ? "Nega" : cap(resto), rotulo: "Alergias" });
      continue;
    }
    const flag = escolher(SAUDE, c);
    if (flag) {
      fatos.push({ k: "anamnese", campo: flag[1], valor: !neg, rotulo: flag[2] });
      continue;
    }
    const meds = /\b(usa|toma|em uso de|faz uso de)\s+/.exec(od);
    if (meds) {
      fatos.push({ k: "anamnese", campo: "meds", valor: cap(trecho(o, meds.index + meds[0].length)), rotulo: "Medicamentos em uso" });
      continue;
    }
    const queixa = /\bqueixa( principal)?( de| :)?\s+/.exec(od);
    if (queixa) {
      fatos.push({ k: "anamnese", campo: "queixa", valor: cap(trecho(o, queixa.index + queixa[0].length)), rotulo: "Queixa principal" });
      continue;
    }
  }
  if (!fatos.length) return { fatos, recusa: "Não reconheci nada clínico nesta frase.", ...(dente ? { dente } : {}) };
  return { fatos, ...(dente ? { dente } : {}) };
}

// ---- applying and undoing

export interface Mudanca {
  texto: string;
  aplicar(p: Paciente): Paciente;
  desfazer(p: Paciente): Paciente;
}

export interface Contexto {
  hoje: string;
  prof?: string;
  id(prefixo: string): string;
}

function comDente(p: Paciente, d: string, f: (x: Dente) => Dente): Paciente {
  const teeth = { ...(p.teeth ?? {}) };
  const novo = f({ ...(teeth[d] ?? {}) });
  if (Object.keys(novo).length) teeth[d] = novo;
  else delete teeth[d];
  return { ...p, teeth };
}
const semVazio = (d: Dente, k: string, v: unknown): Dente => {
  const r = { ...d };
  if (v === undefined || (Array.isArray(v) && !v.length) || (typeof v === "object" && v && !Array.isArray(v) && !Object.keys(v).length)) delete r[k];
  else r[k] = v;
  return r;
};
const lista = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const iguais = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function descreverSessao(f: Extract<Fato, { k: "sessao" }>): string {
  const partes = [`Dente ${f.dente}: sessão “${f.proc}”`];
  for (const c of f.canais) partes.push(`canal ${c.c}${c.ct ? ` ${c.ct} mm` : ""}${c.lima ? ` lima ${c.lima}` : ""}`);
  if (f.irr) partes.push(`irrigação ${f.irr}`);
  if (f.mic) partes.push(`medicação ${f.mic}`);
  return partes.join(", ");
}

/** The change a fact makes, with its undo; the undo leaves alone what the user changed since. */
export function mudancaDe(f: Fato, ctx: Contexto, p: Paciente): Mudanca {
  switch (f.k) {
    case "sessao": {
      const s: Sessao = { id: ctx.id("s"), data: ctx.hoje, proc: f.proc, voz: true, criado: ctx.hoje };
      if (f.canais.length) s.canais = f.canais;
      if (f.irr) s.irr = f.irr;
      if (f.mic) s.mic = f.mic;
      if (ctx.prof) s.prof = ctx.prof;
      return {
        texto: descreverSessao(f),
        aplicar: (q) => comDente(q, f.dente, (d) => ({ ...d, sessoes: [...(d.sessoes ?? []), s] })),
        desfazer: (q) => comDente(q, f.dente, (d) => semVazio(d, "sessoes", (d.sessoes ?? []).filter((x) => x.id !== s.id))),
      };
    }
    case "campo": {
      const antes = p.teeth?.[f.dente]?.[f.campo];
      const teste = !["status", "pulpar", "periapical"].includes(f.campo);
      const testesAntes = p.teeth?.[f.dente]?.testesEm;
      return {
        texto: `Dente ${f.dente}: ${f.rotulo.toLowerCase()} ${f.campo === "status" ? "canal indicado" : f.valor}`,
        aplicar: (q) => comDente(q, f.dente, (d) => ({ ...d, [f.campo]: f.valor, ...(teste ? { testesEm: ctx.hoje } : {}) })),
        desfazer: (q) =>
          comDente(q, f.dente, (d) => {
            if (d[f.campo] !== f.valor) return d;
            const r = semVazio(d, f.campo, antes);
            return teste && r.testesEm === ctx.hoje ? semVazio(r, "testesEm", testesAntes) : r;
          }),
      };
    }
    case "face": {
      const antes = p.teeth?.[f.dente]?.faces?.[f.achado];
      const depois = FACES.filter((x) => f.faces.includes(x) || (antes ?? []).includes(x));
      const nomes = f.faces.join("");
      return {
        texto: `Dente ${f.dente}: ${f.achado.toLowerCase()} ${nomes}`,
        aplicar: (q) => comDente(q, f.dente, (d) => ({ ...d, faces: { ...(d.faces ?? {}), [f.achado]: depois } })),
        desfazer: (q) =>
          comDente(q, f.dente, (d) => {
            if (!iguais(d.faces?.[f.achado], depois)) return d;
            const faces = { ...(d.faces ?? {}) };
            if (antes) faces[f.achado] = antes;
            else delete faces[f.achado];
            return semVazio(d, "faces", faces);
          }),
      };
    }
    case "lista": {
      const ja = lista(p.teeth?.[f.dente]?.[f.campo]).includes(f.valor);
      return {
        texto: `Dente ${f.dente}: ${f.campo === "achados" ? "achado" : "necessidade"} ${f.valor.toLowerCase()}`,
        aplicar: (q) => (ja ? q : comDente(q, f.dente, (d) => ({ ...d, [f.campo]: [...lista(d[f.campo]), f.valor] }))),
        desfazer: (q) => (ja ? q : comDente(q, f.dente, (d) => semVazio(d, f.campo, lista(d[f.campo]).filter((x) => x !== f.valor)))),
      };
    }
    case "anamnese": {
      const antes = (p.anamnese ?? {})[f.campo];
      const texto =
        typeof f.valor === "boolean" ? `Anamnese: ${f.rotulo.toLowerCase()}, ${f.valor ? "sim" : "não"}` : `Anamnese: ${f.rotulo.toLowerCase()}, ${f.valor}`;
      return {
        texto,
        aplicar: (q) => ({ ...q, anamnese: { ...(q.anamnese ?? {}), [f.campo]: f.valor } }),
        desfazer: (q) => {
          const a = { ...(q.anamnese ?? {}) };
          if (a[f.campo] !== f.valor) return q;
          if (antes === undefined) delete a[f.campo];
          else a[f.campo] = antes;
          return { ...q, anamnese: a };
        },
      };
    }
    case "plano": {
      const item: PlanoItem = { id: ctx.id("i"), proc: f.proc, status: "proposto", criado: ctx.hoje, voz: true };
      if (f.dente) item.dente = f.dente;
      if (ctx.prof) item.prof = ctx.prof;
      return {
        texto: `Plano: ${f.proc}${f.dente ? ` no dente ${f.dente}` : ""}`,
        aplicar: (q) => ({ ...q, plano: { ...(q.plano ?? {}), itens: [...(q.plano?.itens ?? []), item] } }),
        desfazer: (q) => ({ ...q, plano: { ...(q.plano ?? {}), itens: (q.plano?.itens ?? []).filter((x) => x.id !== item.id) } }),
      };
    }
    case "evolucao": {
      const e: Evolucao = { id: ctx.id("ev"), data: ctx.hoje, texto: f.texto };
      if (f.dentes.length) e.dentes = f.dentes;
      if (ctx.prof) e.prof = ctx.prof;
      return {
        texto: `Evolução: ${f.texto}`,
        aplicar: (q) => ({ ...q, evol: [...(q.evol ?? []), e] }),
        desfazer: (q) => ({ ...q, evol: (q.evol ?? []).filter((x) => x.id !== e.id) }),
      };
    }
    case "receita": {
      const d: Documento = { id: ctx.id("d"), tipo: "receita", titulo: "Receita", corpo: f.texto, data: ctx.hoje, ditado: f.texto };
      if (ctx.prof) d.prof = ctx.prof;
      return {
        texto: `Receita: ${f.texto}`,
        aplicar: (q) => ({ ...q, docs: [...(q.docs ?? []), d] }),
        desfazer: (q) => ({ ...q, docs: (q.docs ?? []).filter((x) => x.id !== d.id) }),
      };
    }
  }
}

/** One applied sentence: what it changed, and its undo. */
export interface Aplicada {
  pid: string;
  frase: string;
  mudancas: string[];
  desfazer(p: Paciente): Paciente;
}

export function aplicarFatos(p: Paciente, frase: string, fatos: readonly Fato[], ctx: Contexto): { paciente: Paciente; aplicada: Aplicada } {
  const ms: Mudanca[] = [];
  let q = p;
  for (const f of fatos) {
    const m = mudancaDe(f, ctx, q);
    q = m.aplicar(q);
    ms.push(m);
  }
  return {
    paciente: q,
    aplicada: {
      pid: p.id,
      frase,
      mudancas: ms.map((m) => m.texto),
      desfazer: (x) => ms.reduceRight((acc, m) => m.desfazer(acc), x),
    },
  };
}

/** The applied sentences, the last 60, newest last. */
export class Historico {
  static readonly MAX = 60;
  readonly lista: Aplicada[] = [];
  anotar(a: Aplicada): void {
    this.lista.push(a);
    if (this.lista.length > Historico.MAX) this.lista.splice(0, this.lista.length - Historico.MAX);
  }
  /** Takes out the last sentence applied to that patient. */
  ultimaDe(pid: string): Aplicada | undefined {
    for (let i = this.lista.length - 1; i >= 0; i--) if (this.lista[i]!.pid === pid) return this.lista.splice(i, 1)[0];
    return undefined;
  }
}
