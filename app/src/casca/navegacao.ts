// The tabs of the navigation bar, the settings sections, and what a reception login sees.

export type Papel = "titular" | "dentista" | "recepcao";

export interface Aba {
  id: string;
  rotulo: string;
  grupo: "Clínica" | "Gestão";
  /** What the screen holds, said on it until the screen is filled in. */
  resumo: string;
  /** Shown only when WhatsApp is on. */
  soComWhatsApp?: boolean;
  /** Money screens: hidden from the reception. */
  financeira?: boolean;
  /** Hidden from the reception, which the program does not let change it. */
  semRecepcao?: boolean;
}

export const ABAS: readonly Aba[] = [
  { id: "inicio", rotulo: "Início", grupo: "Clínica", resumo: "O resumo do dia: a agenda de hoje, os avisos e os primeiros passos." },
  { id: "agenda", rotulo: "Agenda", grupo: "Clínica", resumo: "Os atendimentos do dia e da semana de cada profissional e os horários livres." },
  { id: "pacientes", rotulo: "Prontuários", grupo: "Clínica", resumo: "A lista de pacientes e a busca; cada paciente abre a sua ficha." },
  { id: "indicadores", rotulo: "Indicadores", grupo: "Clínica", resumo: "Os colegas que indicam pacientes e os pacientes que aguardam." },
  { id: "conversas", rotulo: "Conversas", grupo: "Clínica", resumo: "As conversas do WhatsApp.", soComWhatsApp: true },
  { id: "painel", rotulo: "Painel do mês", grupo: "Gestão", resumo: "Atendimentos, produção e recebimentos do mês.", financeira: true },
  { id: "fin", rotulo: "Financeiro", grupo: "Gestão", resumo: "Entradas e saídas, contas em aberto, previsão e notas fiscais.", financeira: true },
  { id: "orcamentos", rotulo: "Orçamentos", grupo: "Gestão", resumo: "Os orçamentos enviados e a resposta de cada paciente.", financeira: true },
  { id: "lab", rotulo: "Laboratório", grupo: "Gestão", resumo: "Trabalhos de prótese, prazos e entregas." },
  { id: "mat", rotulo: "Materiais", grupo: "Gestão", resumo: "Estoque, lotes e validades, kits, limas e compras.", semRecepcao: true },
];

/** On a phone the last tabs go under "Mais". */
export const NO_MAIS = 5;

export interface Contexto {
  papel: Papel;
  whatsapp: boolean;
  /** The account holder lets the reception see the receipts. */
  recebimentos: boolean;
}

export function abasVisiveis(ctx: Contexto): Aba[] {
  return ABAS.filter((a) => {
    if (a.soComWhatsApp && !ctx.whatsapp) return false;
    if (ctx.papel === "recepcao" && a.financeira) return ctx.recebimentos && a.id === "fin";
    return ctx.papel !== "recepcao" || !a.semRecepcao;
  });
}

/** The tabs of the bar and those of the "Mais" menu at phone width. */
export function dividirNoCelular(abas: readonly Aba[]): { barra: Aba[]; mais: Aba[] } {
  const corte = Math.max(0, abas.length - NO_MAIS);
  return { barra: abas.slice(0, corte), mais: abas.slice(corte) };
}

export interface Secao {
  id: string;
  grupo: "Clínica" | "Atendimento" | "Financeiro" | "Dados" | "Programa";
  titulo: string;
  guarda: string;
  /** Hidden on a reception login. */
  restrita?: boolean;
}

export const SECOES: readonly Secao[] = [
  { id: "prof", grupo: "Clínica", titulo: "Profissionais", guarda: "nome, registro, cor na agenda e assinatura de cada profissional", restrita: true },
  { id: "clin", grupo: "Clínica", titulo: "Consultório ou clínica", guarda: "endereço e contatos que vão no rodapé dos documentos", restrita: true },
  { id: "loc", grupo: "Clínica", titulo: "Clínicas onde atendo", guarda: "os locais de atendimento e o repasse de cada um", restrita: true },
  { id: "logo", grupo: "Clínica", titulo: "Logo nos documentos", guarda: "os logos dos documentos", restrita: true },
  { id: "ig", grupo: "Clínica", titulo: "Postagens do Instagram", guarda: "estilos das postagens, cores da clínica e identificação", restrita: true },
  { id: "orc", grupo: "Clínica", titulo: "Modelo do orçamento", guarda: "o modelo do orçamento", restrita: true },
  { id: "agenda", grupo: "Atendimento", titulo: "Agenda", guarda: "horário de atendimento e duração de cada procedimento" },
  { id: "precos", grupo: "Atendimento", titulo: "Tabela de preços", guarda: "os preços que preenchem o plano de tratamento", restrita: true },
  { id: "ret", grupo: "Atendimento", titulo: "Retornos", guarda: "o prazo de retorno de cada procedimento e os pacientes que não voltam" },
  { id: "enc", grupo: "Atendimento", titulo: "Encaminhamentos pelo QR", guarda: "o cartão com QR para os colegas encaminharem pacientes" },
  { id: "acol", grupo: "Atendimento", titulo: "Área do colega", guarda: "os colegas que acompanham os pacientes encaminhados e os convites", restrita: true },
  { id: "aglink", grupo: "Atendimento", titulo: "Link de agendamento para colegas", guarda: "o link em que os colegas marcam pacientes nos horários livres", restrita: true },
  { id: "wa", grupo: "Atendimento", titulo: "WhatsApp", guarda: "a conexão com o WhatsApp Business, as mensagens automáticas e a agenda do dia seguinte" },
  { id: "fin", grupo: "Financeiro", titulo: "Financeiro", guarda: "taxas das maquininhas, meta do mês e chave Pix", restrita: true },
  { id: "nf", grupo: "Financeiro", titulo: "Nota fiscal", guarda: "a emissão de notas fiscais de serviço", restrita: true },
  { id: "bkp", grupo: "Dados", titulo: "Cópia de segurança", guarda: "a senha de segurança, a cópia na nuvem e os arquivos de cópia", restrita: true },
  { id: "imp", grupo: "Dados", titulo: "Trazer de outro sistema", guarda: "a importação de pacientes de outros sistemas", restrita: true },
  { id: "rede", grupo: "Dados", titulo: "Rede da clínica (vários computadores)", guarda: "o computador base e as estações" },
  { id: "rx", grupo: "Dados", titulo: "Radiografias do sensor", guarda: "a ponte do sensor e os programas de imagem SOPRO Imaging, NanoPix e Saevo / Dabi Atlante / Gnatus", restrita: true },
  { id: "env", grupo: "Dados", titulo: "Envio de exames pela radiologia", guarda: "o recebimento dos exames enviados pelas clínicas de radiologia" },
  { id: "kcel", grupo: "Programa", titulo: "Tavik no celular", guarda: "o aplicativo do celular e como instalar" },
  { id: "tema", grupo: "Programa", titulo: "Aparência", guarda: "tema, tamanho da letra, animações e densidade das listas" },
  { id: "seg", grupo: "Programa", titulo: "Bloqueio da tela (PIN)", guarda: "o usuário e o PIN de cada profissional", restrita: true },
  { id: "acessos", grupo: "Programa", titulo: "Equipe e acessos", guarda: "os acessos da recepção e dos outros dentistas", restrita: true },
  { id: "conta", grupo: "Programa", titulo: "Conta e atualizações", guarda: "a conta, os relatórios de erro, a contagem de uso e a atualização automática", restrita: true },
  { id: "prog", grupo: "Programa", titulo: "Programa", guarda: "iniciar com o Windows e sair do programa" },
];

export const secoesVisiveis = (papel: Papel): Secao[] => SECOES.filter((s) => papel !== "recepcao" || !s.restrita);
