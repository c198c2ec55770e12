// The help base: one article per screen or task that the page already has.
import type { ArtigoAjuda, Vocabulario } from "./busca";

export const BASE_AJUDA: readonly ArtigoAjuda[] = [
  {
    id: "atalhos",
    t: "Atalhos do teclado",
    k: ["atalho*", "teclado", "tecla*", "=ctrl k", "f1", "f8~", "esc~"],
    r: "<p><b>F1</b> abre esta ajuda. <b>Ctrl+K</b> abre a busca de pacientes, documentos e ajuda. <b>Esc</b> fecha a janela lateral aberta. Nas abas, as setas, <b>Home</b> e <b>End</b> passam de uma aba para outra.</p>",
  },
  {
    id: "buscar",
    t: "Buscar pacientes e ajuda",
    k: ["buscar", "busca", "procurar", "pesquisar", "achar paciente", "encontrar paciente"],
    r: "<p>Aperte <b>Ctrl+K</b> (ou clique na lupa) e escreva parte do nome do paciente ou a sua dúvida. Pode escrever do seu jeito: a busca entende abreviações e erros de digitação.</p>",
  },
  {
    id: "inicio",
    t: "Tela de início",
    k: ["inicio", "tela inicial", "resumo do dia", "avisos", "primeiros passos~"],
    r: "<p>O <b>Início</b> mostra o resumo do dia: a agenda de hoje, os avisos do programa e os primeiros passos para deixar o consultório pronto.</p>",
    ir: { aba: "inicio" },
  },
  {
    id: "agenda",
    t: "Agenda",
    k: ["agenda", "agendar", "horario*", "marcar consulta", "remarcar", "=semana agenda~"],
    r: "<p>A <b>Agenda</b> mostra os atendimentos do dia ou da semana de cada profissional e os horários livres.</p>",
    ir: { aba: "agenda" },
  },
  {
    id: "pacientes",
    t: "Prontuários dos pacientes",
    k: ["prontuario*", "paciente*", "ficha*", "lista de pacientes", "abrir paciente"],
    r: "<p>Em <b>Prontuários</b> ficam todos os pacientes. Escreva parte do nome para filtrar e clique no paciente para abrir a ficha.</p>",
    ir: { aba: "pacientes" },
  },
  {
    id: "financeiro",
    t: "Financeiro",
    k: ["financeiro", "receita*", "despesa*", "contas", "pagamento*", "caixa"],
    r: "<p>No <b>Financeiro</b> ficam as entradas e saídas, o que está em aberto e a previsão do mês.</p>",
    ir: { aba: "fin" },
  },
  {
    id: "pix",
    t: "Cobrar por Pix",
    k: ["pix", "copia e cola", "qr code pix", "chave pix", "cobrar"],
    r: "<p>Com a chave Pix, o nome e a cidade preenchidos em <b>Configurações › Financeiro</b>, as cobranças passam a oferecer o código Pix copia e cola e o QR code.</p>",
    ir: { aba: "config", acao: "fin" },
  },
  {
    id: "receita-saude",
    t: "Recibos para a Receita Saúde",
    k: ["receita saude", "recibo*", "imposto de renda", "=carne leao", "arquivo da receita"],
    r: "<p>O arquivo da Receita Saúde junta, por profissional e período, os pagamentos com CPF de quem pagou e do paciente. Os pagamentos sem CPF aparecem numa lista para você completar.</p>",
    ir: { aba: "fin" },
  },
  {
    id: "orcamentos",
    t: "Orçamentos",
    k: ["orcamento*", "proposta*", "aprovado*", "perdido*~"],
    r: "<p>Em <b>Orçamentos</b> você acompanha os orçamentos enviados e a resposta de cada paciente: em aberto, em conversa, aprovados e perdidos.</p>",
    ir: { aba: "orcamentos" },
  },
  {
    id: "configuracoes",
    t: "Configurações",
    k: ["configuraco*", "ajuste*", "preferencia*", "opcoes"],
    r: "<p>Em <b>Configurações</b> ficam os dados da clínica, do atendimento, do financeiro, das cópias e do programa, separados por grupos. As partes que ainda não chegaram a este computador avisam isso.</p>",
    ir: { aba: "config" },
  },
  {
    id: "aparencia",
    t: "Aparência: tema escuro, letra e animações",
    k: ["aparencia", "tema", "modo escuro", "tema escuro", "escur*", "tamanho da letra", "letra maior", "fonte", "animaco*", "densidade"],
    r: "<p>Em <b>Configurações › Aparência</b> você escolhe o tema claro ou escuro, o tamanho da letra, as animações e a densidade das listas. Vale só para este computador e muda na hora.</p>",
    ir: { aba: "config", acao: "tema" },
  },
  {
    id: "bloqueio",
    t: "Bloqueio da tela com PIN",
    k: ["bloqueio", "bloquear", "pin", "tela de bloqueio", "sair", "trocar de usuario"],
    r: "<p>Com a senha de segurança e um PIN para cada profissional, o Tavik abre na tela de bloqueio: digite o seu usuário (maiúsculas ou minúsculas, tanto faz) e o PIN. O botão <b>Sair</b> volta para ela.</p>",
    ir: { aba: "config", acao: "seg" },
  },
  {
    id: "senha-seguranca",
    t: "Senha de segurança da clínica",
    k: ["senha de seguranca", "senha", "trocar senha", "esqueci a senha~", "proteger dados"],
    r: "<p>A senha de segurança protege as cópias e os dados na nuvem. Ela precisa de 12 ou mais caracteres; uma frase curta que só você saiba serve bem. Só o titular da conta troca a senha.</p>",
    ir: { aba: "config", acao: "bkp" },
  },
  {
    id: "copia",
    t: "Cópia de segurança",
    k: ["copia de seguranca", "backup", "copia*", "restaurar", "salvar dados"],
    r: "<p>Em <b>Configurações › Cópia de segurança</b> ficam a senha de segurança, a cópia na nuvem e os arquivos de cópia.</p>",
    ir: { aba: "config", acao: "bkp" },
  },
  {
    id: "equipe",
    t: "Equipe e acessos da recepção",
    k: ["equipe", "recepcao", "recepcionista", "secretaria", "acesso*", "permisso*"],
    r: "<p>O acesso da recepção esconde as partes clínicas do prontuário, parte das configurações e o financeiro (a não ser os recebimentos, quando o titular libera). O que a recepção muda fica registrado com o nome dela.</p>",
    ir: { aba: "config", acao: "acessos" },
  },
  {
    id: "whatsapp",
    t: "WhatsApp",
    k: ["whatsapp", "mensage*", "conversa*", "zap~"],
    r: "<p>Os links de WhatsApp do Tavik abrem a conversa no WhatsApp deste computador, já com o texto pronto.</p>",
    ir: { aba: "conversas" },
  },
];

export const VOCABULARIO_AJUDA: Vocabulario = {
  abreviacoes: {
    pct: "paciente", pac: "paciente", pcte: "paciente", agd: "agenda", config: "configuracoes", configs: "configuracoes",
    wpp: "whatsapp", whats: "whatsapp", zapzap: "whatsapp", orc: "orcamento", fin: "financeiro", vc: "voce", q: "que",
    pq: "porque", msg: "mensagem", msgs: "mensagens", tb: "tambem", tbm: "tambem", ir: "imposto de renda",
  },
  sinonimos: {
    marcar: "agendar", agendamento: "agenda", consultas: "consulta", cliente: "paciente", clientes: "pacientes",
    noturno: "escuro", fonte: "letra", senhas: "senha", bloquear: "bloqueio", travar: "bloqueio",
    pesquisa: "busca", localizar: "buscar", atalhos: "atalho",
  },
  comuns: [
    "a", "o", "as", "os", "de", "da", "do", "das", "dos", "e", "em", "no", "na", "nos", "nas", "um", "uma", "para", "pra",
    "por", "com", "sem", "que", "como", "onde", "qual", "quando", "eu", "meu", "minha", "voce", "se", "ao", "mais", "menos",
    "faco", "fazer", "quero", "posso", "tem", "ter", "isso", "esse", "essa", "aqui", "ja", "nao", "sim", "muito", "tambem",
    "porque", "tela", "programa", "tavik", "ver", "mudar", "colocar", "usar",
  ],
};
