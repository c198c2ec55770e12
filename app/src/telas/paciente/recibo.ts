// The receipt of a plan payment, as the content of a one-page PDF.

import { formatarCpf } from "../../algoritmos/documentos-br";
import { reaisPorExtenso } from "../../algoritmos/extenso";
import { dataBr } from "../../registros/relogio";
import type { Perfil, Profissional } from "../../registros/tipos-config";
import type { Paciente, Pagamento } from "../../registros/tipos-paciente";
import { funcaoProfissional, nomeComTratamento, registroCro } from "../clinica";
import { nomeDeArquivo, type ConteudoPdf } from "../documentos/conteudo";
import { aparado, centavos, dataExtenso, moeda } from "../formato";

export function conteudoRecibo(p: Paciente, g: Pagamento, prof: Profissional | undefined, perfil: Perfil | undefined): ConteudoPdf {
  const nomeProf = nomeComTratamento(prof) || "Cirurgião-dentista";
  const cro = registroCro(prof);
  const clinica = aparado(perfil?.clinica);
  const cidade = aparado(perfil?.cidade);
  const data = g.data ?? "";
  const pagador = aparado(p.respNome) || p.nome;
  const cpf = aparado(p.respNome) ? aparado(p.respCpf) : aparado(p.cpf);
  const forma = g.forma === "Crédito" && (g.parcelas ?? 1) > 1 ? `Crédito em ${g.parcelas}x` : g.forma;
  const itens = (p.plano?.itens ?? []).filter((i) => i.status !== "proposto").map((i) => (i.dente ? `${i.proc} (dente ${i.dente})` : i.proc));
  // the amount in words as well, as a receipt is written here
  const valor = centavos(g.valor);
  const texto =
    `Recebi de ${pagador}${cpf ? `, CPF ${formatarCpf(cpf)},` : ""} a quantia de ${moeda(valor)} (${reaisPorExtenso(valor)}), ` +
    `paga em ${dataBr(data)} (${forma}), referente a ${itens.length ? itens.join("; ") : "tratamento odontológico"}` +
    `${aparado(p.respNome) ? ` de ${p.nome}` : ""}.`;
  const contato = [aparado(perfil?.tel), aparado(perfil?.email)].filter(Boolean).join(" · ");
  return {
    arquivo: nomeDeArquivo(`Recibo - ${p.nome} - ${dataBr(data).replace(/\//g, "-")}.pdf`),
    meta: { titulo: `Recibo - ${p.nome}`, assunto: "Recibo", autor: [nomeProf, cro].filter(Boolean).join(" - ") },
    cabecalho: { nome: nomeProf, linhas: [[funcaoProfissional(prof), cro].filter(Boolean).join(" · ")], clinica: [clinica, aparado(perfil?.endereco), aparado(perfil?.tel)].filter(Boolean) },
    titulo: "RECIBO",
    subtitulo: moeda(valor),
    paciente: [],
    blocos: [{ t: "par", texto }, ...(aparado(g.obs) ? [{ t: "par" as const, texto: aparado(g.obs) }] : [])],
    fecho: `${cidade ? `${cidade}, ` : ""}${data ? dataExtenso(data) : ""}.`,
    assinaturas: [{ nome: nomeProf, linha: cro || funcaoProfissional(prof) }],
    rodape: [[clinica, aparado(perfil?.endereco), cidade].filter(Boolean).join(" · "), contato].filter(Boolean),
  };
}
