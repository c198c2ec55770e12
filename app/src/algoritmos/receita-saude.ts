// The health-receipt batch file for the Federal Revenue's import ("Receita Saúde"), per
// professional and period.
import { idade } from "../registros/relogio";
import type { Profissional } from "../registros/tipos-config";
import type { Paciente, Pagamento } from "../registros/tipos-paciente";
import { cpfValido, semAcentos, soDigitos } from "./documentos-br";

export const RS_SEM_CPF = "Falta o CPF de quem atende.";
export const RS_PERIODO = "Escolha um período dentro de um ano só.";
export const RS_MAIS_DE_MIL =
  "São mais de 1000 recibos: a Receita aceita até 1000 linhas por arquivo. Escolha um período menor.";
const MAX_LINHAS = 1000;

export type Pagador = "paciente" | "responsavel";

/** The batch state a payment gets once its line is in a file. */
export interface MarcaRs {
  st: "lote";
  lote: string;
  ger: string;
  pag: Pagador;
}

export interface PedidoRs {
  prof: Profissional;
  /** Payments without a professional belong to the only one of the clinic. */
  unicoProfissional: boolean;
  pacientes: readonly Paciente[];
  de: string; // YYYY-MM-DD
  ate: string;
  hoje: string;
  agoraMs: number;
}

export interface Pendente {
  paciente: string;
  data: string;
  valor: number;
  falta: string[];
}

export interface ArquivoRs {
  nome: string;
  texto: string;
  marcas: { paciente: string; pagamento: string; rs: MarcaRs }[];
  pendentes: Pendente[];
}

/** Texts of the file: no accents, no ";" or double quotes or line breaks, printable ASCII. */
function textoRs(s: string, max: number): string {
  return semAcentos(s)
    .replace(/[;"\r\n]/g, " ")
    .replace(/[^\x20-\x7e]/g, "")
    .replace(/ {2,}/g, " ")
    .trim()
    .slice(0, max);
}

const ultimoDiaDoMes = (ano: number, mes: number): number => new Date(ano, mes, 0).getDate();

function nomeDoArquivo(prof: Profissional, de: string, ate: string): string {
  const curto = textoRs((prof.nome ?? "").replace(/^(dra?\.?)\s+/i, ""), 60).split(" ")[0] || "profissional";
  const mesInteiro =
    de.slice(0, 7) === ate.slice(0, 7) &&
    de.endsWith("-01") &&
    +ate.slice(8) === ultimoDiaDoMes(+ate.slice(0, 4), +ate.slice(5, 7));
  return `Receita Saude ${curto} ${mesInteiro ? de.slice(0, 7) : `${de} a ${ate}`}.csv`;
}

function descricao(p: Paciente, g: Pagamento): string {
  const obs = typeof g.obs === "string" ? g.obs : "";
  if (obs.trim()) return textoRs(obs, 255);
  const feitos = (p.plano?.itens ?? [])
    .filter((i) => i.status !== "proposto" && (!g.prof || !i.prof || i.prof === g.prof))
    .map((i) => (i.dente ? `${i.proc} (dente ${i.dente})` : i.proc));
  return textoRs(feitos.length ? feitos.join(", ") : "Tratamento odontologico", 255);
}

/** Builds the file, or gives the message that refuses it. */
export function rsauGerar(r: PedidoRs): ArquivoRs | { erro: string } {
  const cpfProf = soDigitos(r.prof.cpf ?? "");
  if (!cpfValido(cpfProf)) return { erro: RS_SEM_CPF };
  if (!/^\d{4}-\d\d-\d\d$/.test(r.de) || !/^\d{4}-\d\d-\d\d$/.test(r.ate) || r.de > r.ate || r.de.slice(0, 4) !== r.ate.slice(0, 4))
    return { erro: RS_PERIODO };

  const lote = "rs" + r.agoraMs.toString(36);
  const linhas: string[] = [];
  const marcas: ArquivoRs["marcas"] = [];
  const pendentes: Pendente[] = [];
  const registro = textoRs(r.prof.cro ?? "", 15);

  for (const p of r.pacientes) {
    for (const g of p.plano?.pagamentos ?? []) {
      const data = g.data ?? "";
      const deste = g.prof ? g.prof === r.prof.id : r.unicoProfissional;
      const rs = g.rs as { st?: unknown } | undefined;
      if (!deste || data < r.de || data > r.ate || g.forma === "Convênio" || rs?.st) continue;

      const temResp = !!(p.respNome || p.respCpf);
      const anos = idade(typeof p.nasc === "string" ? p.nasc : undefined, data);
      const menor = anos !== undefined && anos < 18;
      const nomeado = g.pagador === "paciente" || g.pagador === "responsavel" ? (g.pagador as Pagador) : null;
      const pagador: Pagador = nomeado ?? (menor && temResp ? "responsavel" : "paciente");
      const cpfPac = soDigitos(typeof p.cpf === "string" ? p.cpf : "");
      const cpfResp = soDigitos(typeof p.respCpf === "string" ? p.respCpf : "");
      const valor = Math.round((g.valor ?? 0) * 100) / 100;

      const falta: string[] = [];
      if (pagador === "responsavel" && !cpfValido(cpfResp))
        falta.push(cpfResp ? "CPF do responsável inválido" : "CPF do responsável");
      if (!cpfValido(cpfPac)) falta.push(cpfPac ? "CPF do paciente inválido" : "CPF do paciente");
      if (!(valor > 0)) falta.push("valor do pagamento");
      if (data > r.hoje) falta.push("data no futuro");
      if (falta.length) {
        pendentes.push({ paciente: p.nome, data, valor, falta });
        continue;
      }
      const [ano, mes, dia] = data.split("-");
      linhas.push(
        [
          `${dia}/${mes}/${ano}`,
          "R01.001.001",
          "226",
          valor.toFixed(2).replace(".", ","),
          "",
          descricao(p, g),
          "PF",
          pagador === "responsavel" ? cpfResp : cpfPac,
          cpfPac,
          "", "", "", "",
          "S",
          cpfProf,
          registro,
        ].join(";"),
      );
      marcas.push({ paciente: p.id, pagamento: g.id ?? "", rs: { st: "lote", lote, ger: r.hoje, pag: pagador } });
    }
  }
  if (linhas.length > MAX_LINHAS) return { erro: RS_MAIS_DE_MIL };
  return {
    nome: nomeDoArquivo(r.prof, r.de, r.ate),
    texto: linhas.map((l) => l + "\r\n").join(""),
    marcas,
    pendentes,
  };
}
