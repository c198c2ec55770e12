// How to get the export out of the old system, by kind of source; shown under the import.

export interface GuiaFonte {
  titulo: string;
  passos: readonly string[];
}

export const GUIA_IMPORTACAO: readonly GuiaFonte[] = [
  {
    titulo: "Sistema na internet (acessado pelo navegador)",
    passos: [
      "Entre no sistema com o usuário de administrador.",
      "Procure em Relatórios, Cadastros ou Configurações a opção Exportar pacientes (às vezes chamada de Backup ou Exportar dados).",
      "Escolha Excel (XLSX) ou CSV. Se houver agenda ou financeiro para exportar, baixe também.",
      "Traga aqui os arquivos baixados, todos juntos ou no ZIP que o sistema entregar.",
    ],
  },
  {
    titulo: "Programa instalado no computador",
    passos: [
      "Abra o programa no computador principal da clínica.",
      "No menu de relatórios, gere a lista de pacientes com todos os campos e salve como planilha ou CSV.",
      "Se o programa só imprime, escolha salvar o relatório como HTML (página da web).",
      "Planilhas antigas (.xls) precisam ser salvas de novo como .xlsx antes de trazer.",
    ],
  },
  {
    titulo: "Planilha feita na clínica",
    passos: [
      "Deixe uma linha de títulos (Nome, Celular, CPF, Nascimento…) acima dos dados.",
      "Salve como .xlsx ou .csv. Linhas de título da clínica acima da tabela não atrapalham.",
    ],
  },
  {
    titulo: "Outro sistema",
    passos: [
      "Peça ao suporte do sistema antigo a exportação dos pacientes em CSV ou Excel: a clínica é dona dos dados dela.",
      "Se vier um ZIP com vários arquivos, traga o ZIP inteiro: o Tavik procura as tabelas dentro dele.",
    ],
  },
];
