// Named settings records of the "config" collection.

export interface Profissional {
  [campo: string]: unknown;
  id: string;
  nome?: string;
  titulo?: string;
  cro?: string;
  trat?: "Dr." | "Dra." | "nada";
  tel?: string;
  cpf?: string;
  esps?: string[];
  cor: string;
}

export interface Equipe {
  [campo: string]: unknown;
  lista: Profissional[];
}

export interface Perfil {
  [campo: string]: unknown;
  clinica?: string;
  hIni?: string;
  hFim?: string;
  precos?: Record<string, number>;
  dur?: Record<string, number>;
  pixChave?: string;
  pixNome?: string;
  pixCidade?: string;
  taxaDeb?: number;
  taxaCred?: number;
  taxaParc?: number;
  /** The month's revenue goal (reais). */
  meta?: number;
}

/** A place of care and what is passed on to it: a share of what was received there, or an amount per visit. */
export interface LocalAtendimento {
  [campo: string]: unknown;
  id?: string;
  nome?: string;
  end?: string;
  maps?: string;
  tel?: string;
  repTipo?: "nenhum" | "pct" | "fixo";
  repValor?: number;
}

/** A PBKDF2 summary: Base64 salt, iterations and, for passwords and PINs, the Base64 result. */
export interface ResumoSenha {
  s: string;
  it: number;
  h?: string;
}

export interface Seguranca {
  [campo: string]: unknown;
  senha?: ResumoSenha;
  /** Salt and iterations of the backup key. */
  copia?: ResumoSenha;
  acessos?: Record<string, ResumoSenha & { usuario?: string; nome?: string; papel?: string }>;
}

/** Settings records that belong to one computer and never leave it. */
export const CONFIG_DO_COMPUTADOR = ["sopro", "nanopix", "alliage", "copias"] as const;

export const ESPECIALIDADES = [
  "Acupuntura",
  "Cirurgia e Traumatologia Bucomaxilofacial",
  "Cirurgia Estética Orofacial",
  "Dentística",
  "Disfunção Temporomandibular e Dor Orofacial",
  "Endodontia",
  "Estomatologia",
  "Harmonização Orofacial",
  "Homeopatia",
  "Implantodontia",
  "Odontogeriatria",
  "Odontologia do Esporte",
  "Odontologia do Trabalho",
  "Odontologia Hospitalar",
  "Odontologia Legal",
  "Odontologia para Pacientes com Necessidades Especiais",
  "Odontopediatria",
  "Ortodontia",
  "Ortopedia Funcional dos Maxilares",
  "Patologia Oral e Maxilofacial",
  "Periodontia",
  "Prótese Bucomaxilofacial",
  "Prótese Dentária",
  "Radiologia Odontológica e Imaginologia",
  "Saúde Coletiva",
] as const;

export const PALETA_EQUIPE = ["#1F5FA6", "#6B4FA3", "#0F7C9C", "#5B6B7F", "#93479B", "#3D47A8"] as const;
