// The word and phrase lists behind the caption check and the caption warnings. Each entry is
// matched without case or accents, word by word: "*" inside a word stands for any letters,
// "#" for a number ("#x" catches "10x").

export interface RegraLegenda {
  id: string;
  rotulo: string;
  sugestao: string;
  regra: string;
  termos: readonly string[];
}

export const REGRAS_LEGENDA: readonly RegraLegenda[] = [
  {
    id: "garantido",
    rotulo: "garantido",
    sugestao: "descreva o que foi feito, sem prometer resultado",
    regra: "CEO, art. 44, IV; Res. 196, art. 2º, § 1º",
    termos: ["garantid*", "garantia", "garantias", "garantimos", "garanto", "garante", "resultado certo", "sucesso certo", "com certeza de resultado"],
  },
  {
    id: "semDor",
    rotulo: "sem dor",
    sugestao: "“com anestesia” ou “com conforto”",
    regra: "Res. 196, art. 2º, § 1º",
    termos: ["sem dor", "sem dores", "indolor", "indolores", "nao doi", "nada de dor", "zero dor", "livre de dor", "sem sentir dor", "sem sofrimento"],
  },
  {
    id: "superlativo",
    rotulo: "superlativo",
    sugestao: "tire o superlativo e a exclusividade",
    regra: "CEO, art. 44, XII",
    termos: [
      "o melhor", "a melhor", "os melhores", "as melhores", "melhor dentista", "melhor clinica", "melhor tratamento",
      "o unico", "a unica", "unica clinica", "unico dentista", "exclusiv*", "incomparavel", "inigualavel", "numero 1", "top 1", "lider", "*issimo", "*issima",
      "o mais moderno", "a mais moderna", "mais avancado da", "mais avancada da",
    ],
  },
  {
    id: "cem",
    rotulo: "100%",
    sugestao: "tire o número",
    regra: "Res. 196, art. 2º, § 1º",
    termos: ["100%", "100 %", "100 por cento", "cem por cento"],
  },
  {
    id: "cura",
    rotulo: "promessa de resultado",
    sugestao: "“com acompanhamento”; não prometa duração nem cura",
    regra: "CEO, art. 44, IV",
    termos: [
      "cura", "curar", "curamos", "curado", "curada", "para sempre", "pra sempre", "nunca mais", "vida toda", "dura a vida",
      "eterno", "eterna", "resultado permanente", "resultado definitivo", "solucao definitiva", "vitalici*",
    ],
  },
  {
    id: "sensacionalismo",
    rotulo: "sensacionalismo",
    sugestao: "descreva o caso com termos técnicos",
    regra: "Res. 196, art. 2º, § 1º",
    termos: [
      "milagre*", "milagros*", "incrivel", "incriveis", "inacreditavel", "chocante", "impressionante", "espetacular",
      "revolucionari*", "sensacional", "fantastico", "fantastica", "magica", "magico", "surpreendente", "transforma sua vida",
      "transformacao radical", "de cair o queixo",
    ],
  },
  {
    id: "gratis",
    rotulo: "gratuidade ou promoção",
    sugestao: "não anuncie gratuidade nem promoção",
    regra: "CEO, art. 44, I",
    termos: [
      "gratis", "gratuit*", "de graca", "promoc*", "promo", "desconto*", "black friday", "oferta", "ofertas", "liquidacao",
      "cortesia", "sem custo", "sem custos", "avaliacao gratuita", "leve 2", "pague 1",
    ],
  },
  {
    id: "preco",
    rotulo: "preço ou forma de pagamento",
    sugestao: "tire o preço e as condições de pagamento",
    regra: "CEO, art. 44, I",
    termos: [
      "r$*", "reais", "preco", "precos", "precinho", "parcela", "parcelas", "parcelad*", "parcelamos", "parcelamento", "em #x", "ate #x", "#x sem juros",
      "sem juros", "cartao", "cartoes", "pix", "boleto", "a vista", "forma de pagamento", "formas de pagamento",
      "condicoes de pagamento", "mensalidade", "por apenas",
    ],
  },
  {
    id: "sorteio",
    rotulo: "sorteio ou brinde",
    sugestao: "não ofereça sorteio, brinde nem prêmio",
    regra: "Res. 271/2025; CEO, art. 44",
    termos: ["sorteio*", "sortear", "sorteamos", "sorteando", "brinde*", "premio", "premios", "premiad*", "ganhe", "concorra", "concorrer a", "giveaway", "vale presente"],
  },
  {
    id: "urgencia",
    rotulo: "urgência",
    sugestao: "convide sem pressa: “marque sua avaliação”",
    regra: "CEO, art. 44",
    termos: [
      "corra", "corre", "ultimas vagas", "ultima vaga", "vagas limitadas", "so hoje", "somente hoje", "apenas hoje",
      "so esta semana", "por tempo limitado", "nao perca", "aproveite", "agende ja", "marque ja", "agende agora",
      "marque agora", "ligue ja", "ligue agora", "ultimos dias", "imperdivel",
    ],
  },
  {
    id: "popular",
    rotulo: "popular",
    sugestao: "tire “popular”",
    regra: "CEO, art. 44, VII",
    termos: ["popular", "populares"],
  },
  {
    id: "especialista",
    rotulo: "especialista",
    sugestao: "use só com a especialidade registrada no CRO",
    regra: "CEO, art. 44",
    termos: ["especialista", "especialistas", "especializad*"],
  },
  {
    id: "antesDepois",
    rotulo: "antes e depois",
    sugestao: "“diagnóstico e resultado” ou “inicial e final”",
    regra: "CEO, art. 44; Res. 196, art. 2º",
    termos: ["antes e depois", "antes depois", "antes x depois", "antes vs depois", "antes versus depois", "before and after", "before after"],
  },
  {
    id: "colega",
    rotulo: "comparação ou crítica a colega",
    sugestao: "tire a comparação com outros profissionais",
    regra: "CEO, art. 44",
    termos: [
      "outros dentistas", "outro dentista", "outras clinicas", "outra clinica", "outros profissionais", "diferente dos outros",
      "diferente das outras", "melhor que", "melhor do que", "ao contrario de", "concorrencia", "concorrentes", "mal feito",
      "malfeito", "malfeita", "mal feita", "mal feitos",
    ],
  },
  {
    id: "imediato",
    rotulo: "promessa de resultado",
    sugestao: "tire a promessa",
    regra: "CEO, art. 44, IV",
    termos: [
      "sem risco", "sem riscos", "risco zero", "zero risco", "resultado imediato", "resultados imediatos", "na hora",
      "em um dia", "em 1 dia", "em 24 horas", "em 24h", "instantane*", "rapido e facil", "sem complicacao", "sem complicacoes",
      "sem efeito colateral", "sem efeitos colaterais",
    ],
  },
];

/** Discounts: the warning "Desconto" (a price cut also breaks the promotion rule). */
export const TERMOS_DESCONTO: readonly string[] = ["desconto*", "descontao", "# off", "#% off", "off", "abatimento", "preco especial"];

/** Procedures outside dentistry: the warning "Procedimento fora da Odontologia". */
export const TERMOS_FORA_ODONTO: readonly string[] = [
  "lipoaspiracao", "lipo corporal", "rinoplastia", "blefaroplastia", "mamoplastia", "abdominoplastia", "depilacao",
  "tatuagem", "transplante capilar", "micropigmentacao de sobrancelha", "alongamento de cilios", "gluteo", "gluteos",
  "celulite", "estrias", "peeling corporal", "harmonizacao corporal",
];
