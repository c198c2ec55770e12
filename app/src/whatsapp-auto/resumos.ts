// The next-day digests: for each of the coming days, each professional with a WhatsApp number
// gets the day's agenda as a message and as a PDF. The program fills "{quando}" and "{fim}"
// when it sends, since only it knows whether the day is today or tomorrow by then.

import { soDigitos } from "../algoritmos/documentos-br";
import type { DadosClinica } from "../registros/colecoes";
import { paraBase64 } from "../registros/base64";
import { dataBr, ddmm, diaDaSemana, regAgora, somarDias } from "../registros/relogio";
import { ativo, type Agendamento } from "../registros/tipos-agenda";
import type { Profissional } from "../registros/tipos-config";
import { txt } from "../registros/valores";
import { type CriarPdf, textoParaPdf } from "../telas/documentos/pdf";
import { nomeCurto, perfilDe, profsDaClinica, type Config } from "../telas/clinica";
import { dataLonga } from "../telas/formato";
import { resumoDe } from "./ajustes";
import { SEMANA, maisMinutos, nomeClinica, telCompleto, telValido } from "./comum";

export interface ItemResumo {
  data: string;
  prof: string;
  para: string;
  nome: string;
  texto: string;
  desc: string;
  arquivo: string;
  primeiro: string;
  pdf: string;
}

export interface CorpoResumos {
  on: boolean;
  hora: string;
  itens: ItemResumo[];
}

/** The digest list, and whether every PDF of it could be made. */
export interface Resumos {
  corpo: CorpoResumos;
  pdfsOk: boolean;
}

export const arquivoResumo = (data: string, nome: string): string =>
  `Agenda ${data.slice(8, 10)}-${data.slice(5, 7)}-${data.slice(0, 4)} - ${nome}.pdf`.replace(/[\\/:*?"<>|]/g, "");

const plural = (n: number, um: string, varios: string) => `${n} ${n > 1 ? varios : um}`;

interface Linha {
  a: Agendamento;
  bloqueio: boolean;
  paciente: string;
  oque: string;
  local: string;
  confirmado: boolean;
  fim: string;
}

function linhasDoDia(dados: DadosClinica, doDia: readonly Agendamento[], prof: Profissional): Linha[] {
  return doDia
    .filter((a) => ativo(a.status) && (a.prof === prof.id || (a.tipo === "bloqueio" && a.prof === "*")))
    .sort((x, y) => (x.time < y.time ? -1 : x.time > y.time ? 1 : 0))
    .map((a) => {
      const proc = txt(a.proc).trim();
      const dente = txt(a.dente).trim();
      return {
        a,
        bloqueio: a.tipo === "bloqueio",
        paciente: txt(dados.patients[txt(a.pid)]?.nome).trim(),
        oque: proc ? proc + (dente ? `, dente ${dente}` : "") : "consulta",
        local: txt(a.local).trim(),
        confirmado: a.status === "confirmado",
        fim: /^\d\d:\d\d$/.test(a.time) ? maisMinutos(`${a.date}T${a.time}`, Number(a.dur) || 0).slice(11) : "",
      };
    });
}

function textoDoDia(nome: string, dia: string, linhas: Linha[], clinica: string): string {
  const consultas = linhas.filter((l) => !l.bloqueio);
  const lugares = new Set(consultas.map((l) => l.local));
  const umLugar = lugares.size === 1;
  const lugar = umLugar ? `, em *${[...lugares][0] || clinica}*` : "";
  const corpo = linhas.map((l) =>
    l.bloqueio
      ? `⛔ ${l.a.time} às ${l.fim} – ${txt(l.a.titulo).trim() || "horário bloqueado"}`
      : `▪️ *${l.a.time}* – ${l.paciente} (${l.oque})${!umLugar ? ` – ${l.local || clinica}` : ""}${l.confirmado ? " ✅" : ""}`,
  );
  const conf = consultas.filter((l) => l.confirmado).length;
  const conta =
    plural(consultas.length, "atendimento", "atendimentos") + (conf ? `, ${plural(conf, "confirmado (✅)", "confirmados (✅)")}` : "") + ".";
  return [
    `Olá, ${nome}!`,
    "",
    `Aqui está a sua agenda de {quando}, ${SEMANA[diaDaSemana(dia)]} (${dataBr(dia)})${lugar}:`,
    "",
    ...corpo,
    "",
    conta,
    "",
    "{fim}",
  ].join("\n");
}

/** The day's agenda as an A4 PDF, Base64. */
export function pdfDoDia(Pdf: CriarPdf, dia: string, nome: string, clinica: string, linhas: Linha[]): string {
  const doc = new Pdf({ unit: "mm", format: "a4", compress: true });
  // the same agenda makes the same bytes, so an unchanged list is not posted again
  doc.setCreationDate(new Date(`${dia}T00:00:00`));
  doc.setFileId(soDigitos(dia).padEnd(32, "0"));
  const t = (s: string) => textoParaPdf(s);
  doc.setFont("helvetica", "bold").setFontSize(15);
  doc.text(t(`Agenda de ${dataLonga(dia)} de ${dia.slice(0, 4)}`), 20, 24);
  doc.setFont("helvetica", "normal").setFontSize(11);
  doc.text(t([nome, clinica].filter(Boolean).join(" · ")), 20, 32);
  let y = 46;
  for (const l of linhas) {
    if (y > 280) {
      doc.addPage();
      y = 20;
    }
    const texto = l.bloqueio
      ? `${l.a.time} às ${l.fim}  ${txt(l.a.titulo).trim() || "horário bloqueado"}`
      : [`${l.a.time}  ${l.paciente}${l.confirmado ? " (confirmado)" : ""}`, l.oque, l.local].filter(Boolean).join(" – ");
    doc.setFont("helvetica", l.bloqueio ? "italic" : "normal");
    const partes = doc.splitTextToSize(t(texto), 170) as string[];
    doc.text(partes, 20, y);
    y += 6 * partes.length + 2;
  }
  return paraBase64(new Uint8Array(doc.output("arraybuffer")));
}

export interface EntradasResumos {
  dados: DadosClinica;
  agora: number;
  /** The clinic's own number is connected. */
  numeroProprio: boolean;
  /** The PDF writer; without it no PDF is made. */
  Pdf?: CriarPdf;
  /** As in the queue's inputs: the appointments from yesterday to 8 days ahead, when kept. */
  janela?: readonly Agendamento[];
}

export function montarResumos(e: EntradasResumos): Resumos {
  const config = e.dados.config as Config;
  const cfg = resumoDe(perfilDe(config));
  const hoje = regAgora(e.agora).slice(0, 10);
  const clinica = nomeClinica(config);
  const itens: ItemResumo[] = [];
  let pdfsOk = true;
  const ultimo = somarDias(hoje, 7);
  const porDia = new Map<string, Agendamento[]>();
  for (const a of e.janela ?? Object.values(e.dados.appts)) {
    if (a.date < hoje || a.date > ultimo) continue;
    const l = porDia.get(a.date);
    if (l) l.push(a);
    else porDia.set(a.date, [a]);
  }
  for (let i = 0; i <= 7; i++) {
    const dia = somarDias(hoje, i);
    for (const prof of profsDaClinica(config)) {
      const para = telCompleto(prof.tel);
      if (!telValido(para)) continue;
      const linhas = linhasDoDia(e.dados, porDia.get(dia) ?? [], prof);
      const primeira = linhas.find((l) => !l.bloqueio);
      if (!primeira) continue;
      const nome = nomeCurto(prof);
      let pdf = "";
      try {
        if (!e.Pdf) throw new Error("sem leitor de PDF");
        pdf = pdfDoDia(e.Pdf, dia, nome, clinica, linhas);
      } catch {
        pdfsOk = false;
      }
      itens.push({
        data: dia,
        prof: prof.id,
        para,
        nome,
        texto: textoDoDia(nome, dia, linhas, clinica),
        desc: `sua agenda de {quando} (${ddmm(dia)})`,
        arquivo: arquivoResumo(dia, nome),
        primeiro: primeira.a.time,
        pdf,
      });
    }
  }
  return { corpo: { on: cfg.on && e.numeroProprio, hora: cfg.hora, itens }, pdfsOk };
}
