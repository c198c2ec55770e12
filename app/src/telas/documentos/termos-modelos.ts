// The consent-term models the page carries. Each text has the placeholders {paciente}, {cpf},
// {nascimento}, {responsavel}, {profissional}, {cro}, {clinica}, {procedimento} and {dente};
// a line written in capitals is a heading, a line starting with "- " an item of a list, and
// "______" a blank filled in by hand or in the editor.

export interface ModeloTermo {
  id: string;
  titulo: string;
  especialidade: string;
  texto: string;
  /** What {procedimento} says when the user names nothing else. */
  procedimento: string;
}

const ABERTURA =
  "Eu, {paciente}, CPF {cpf}, nascido(a) em {nascimento} (responsável legal, no caso de menor de idade ou incapaz: {responsavel}), declaro que fui informado(a) pelo(a) cirurgião(ã)-dentista {profissional} ({cro}), em {clinica}, sobre o procedimento de {procedimento}, indicado para o dente ou região {dente}, e que recebi as explicações abaixo em linguagem clara, com tempo para fazer todas as perguntas que quis.";

const DECLARACAO = `DECLARAÇÃO

Declaro que li este termo (ou que ele me foi lido), que compreendi as informações sobre o procedimento, seus benefícios, riscos, alternativas e cuidados, e que minhas dúvidas foram esclarecidas. Estou ciente de que a Odontologia não é uma ciência exata: o resultado depende também da resposta do meu organismo e de eu seguir as orientações recebidas, e por isso não pode ser garantido.

Declaro ter informado com verdade o meu estado de saúde, as doenças que tenho ou tive, os medicamentos que uso e as alergias que conheço, e me comprometo a avisar qualquer mudança, a seguir as orientações e a comparecer às consultas de controle.

Sei que posso retirar este consentimento a qualquer momento antes do início do procedimento, sem prejuízo do meu atendimento, e que, diante de uma situação imprevista durante o procedimento, o(a) profissional poderá adotar as medidas necessárias à minha segurança, explicando-as a mim em seguida.

Assim, de forma livre e esclarecida, autorizo a realização do procedimento descrito.`;

/** A term of the usual shape: opening, the procedure's own sections, the declaration. */
const termo = (id: string, titulo: string, especialidade: string, procedimento: string, corpo: string): ModeloTermo => ({
  id,
  titulo,
  especialidade,
  procedimento,
  texto: `${ABERTURA}\n\n${corpo.trim()}\n\n${DECLARACAO}`,
});

export const MODELOS_TERMO: readonly ModeloTermo[] = [
  termo(
    "tratamento-endodontico",
    "Tratamento endodôntico (canal)",
    "Endodontia",
    "tratamento endodôntico (tratamento de canal)",
    `
O PROCEDIMENTO

O tratamento endodôntico remove a polpa do dente (o "nervo") inflamada, infectada ou morta, limpa, modela e desinfeta os canais da raiz e os preenche (obturação) com material biocompatível. É feito sob anestesia local, com isolamento do dente por lençol de borracha, e pode exigir uma ou mais sessões, com medicação dentro do dente entre elas. Radiografias são feitas antes, durante e depois do tratamento, e em alguns casos pode ser pedida uma tomografia.

BENEFÍCIOS ESPERADOS

- Eliminar a dor e a infecção de origem no dente.
- Permitir a cicatrização do osso em volta da raiz.
- Manter o dente na boca, evitando a extração.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Dor, sensibilidade ao mastigar ou inchaço nos primeiros dias, em geral controlados com medicação; raramente, uma crise aguda entre as sessões, que pede atendimento de urgência.
- Fratura de um instrumento dentro do canal, degrau ou perfuração da raiz, mais prováveis em canais curvos, atresiados ou calcificados.
- Impossibilidade de alcançar todo o comprimento do canal por calcificação ou anatomia complexa.
- Descoberta, durante o tratamento, de trinca ou fratura da raiz que não aparecia antes e que pode levar à extração.
- Persistência da lesão ou da infecção, exigindo retratamento, cirurgia parendodôntica ou extração.
- Escurecimento do dente e maior fragilidade da coroa, que pode fraturar antes de receber a restauração definitiva.
- Queda ou desgaste do curativo provisório entre as sessões.

ALTERNATIVAS

- Extração do dente, com posterior reposição por implante, prótese fixa ou removível.
- Não tratar, assumindo o risco de dor, de disseminação da infecção e de perda do dente.

CUIDADOS E COMPROMISSOS

- Evitar mastigar alimentos duros com o dente até a restauração definitiva.
- Fazer a restauração definitiva ou a coroa logo após o término do canal: o dente sem restauração adequada pode se contaminar de novo ou fraturar.
- Tomar os medicamentos receitados conforme a orientação.
- Voltar para as consultas de controle (proservação) com radiografia, em geral aos 6, 12 e 24 meses.`,
  ),
  termo(
    "retratamento-endodontico",
    "Retratamento endodôntico",
    "Endodontia",
    "retratamento endodôntico",
    `
O PROCEDIMENTO

O retratamento endodôntico refaz um tratamento de canal anterior que não teve sucesso ou que ficou exposto à contaminação. Consiste em remover a coroa ou a restauração quando necessário, retirar pinos ou núcleos existentes, remover o material antigo de dentro dos canais, limpar e desinfetar novamente os canais e obturá-los. É feito sob anestesia local e isolamento absoluto e costuma exigir mais de uma sessão, com medicação entre elas.

BENEFÍCIOS ESPERADOS

- Controlar a infecção persistente e permitir a cicatrização do osso em volta da raiz.
- Manter o dente na boca.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- A chance de sucesso é menor que a de um primeiro tratamento, porque o canal já foi alterado pelo tratamento anterior.
- A remoção de pinos, núcleos ou coroas pode trincar ou fraturar a raiz, levando à extração.
- Degraus, desvios, perfurações ou instrumentos fraturados deixados pelo tratamento anterior podem impedir a limpeza de todo o canal.
- Fratura de instrumento, perfuração ou extravasamento de material durante o retratamento.
- Dor e inchaço nos dias seguintes às sessões.
- Persistência da lesão, exigindo cirurgia parendodôntica ou extração.
- Necessidade de refazer a coroa ou a prótese que estava sobre o dente, com custo próprio.

ALTERNATIVAS

- Cirurgia parendodôntica (apicectomia), quando indicada.
- Extração do dente e reposição por implante ou prótese.
- Acompanhamento sem intervenção, quando a lesão não tem sintomas, aceitando o risco de piora.

CUIDADOS E COMPROMISSOS

- Não mastigar com o dente enquanto estiver com restauração provisória.
- Fazer a restauração ou a prótese definitiva no prazo combinado.
- Tomar a medicação receitada e voltar aos controles radiográficos indicados.`,
  ),
  termo(
    "cirurgia-parendodontica",
    "Cirurgia parendodôntica (apicectomia)",
    "Endodontia",
    "cirurgia parendodôntica (apicectomia)",
    `
O PROCEDIMENTO

A cirurgia parendodôntica trata pela gengiva e pelo osso uma lesão na ponta da raiz que não se resolveu com o tratamento de canal. Sob anestesia local, a gengiva é afastada, o osso sobre a ponta da raiz é aberto, a lesão é removida, a extremidade da raiz é cortada (apicectomia) e, quando indicado, o canal é selado pela ponta com material próprio (obturação retrógrada). A gengiva é suturada com pontos. O tecido removido pode ser enviado para exame anatomopatológico (biópsia).

BENEFÍCIOS ESPERADOS

- Eliminar a infecção ou a lesão da ponta da raiz.
- Conservar um dente que de outra forma teria de ser extraído.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Dor, inchaço e manchas roxas (hematoma) no rosto nos primeiros dias.
- Sangramento e infecção da ferida.
- Alteração da sensibilidade (formigamento ou dormência) do lábio, do queixo, da gengiva ou da língua quando a raiz está perto de um nervo, em geral temporária e, raramente, duradoura.
- Comunicação com o seio maxilar nos dentes superiores de trás.
- Retração da gengiva, cicatriz ou exposição da margem de coroas na região.
- Descoberta de fratura da raiz durante a cirurgia, com indicação de extração.
- Falha na cicatrização, exigindo nova cirurgia ou extração.

ALTERNATIVAS

- Retratamento do canal, quando possível.
- Extração do dente e reposição por implante ou prótese.
- Acompanhamento sem intervenção, aceitando o risco de a lesão crescer.

CUIDADOS E COMPROMISSOS

- Fazer compressas frias no rosto nas primeiras 48 horas e dormir com a cabeça mais elevada.
- Comer alimentos frios e pastosos no primeiro dia e não mastigar do lado operado.
- Não bochechar com força, não cuspir e não usar canudo nas primeiras 24 horas.
- Não fumar e não ingerir bebidas alcoólicas durante a cicatrização.
- Tomar a medicação receitada e voltar para a retirada dos pontos, em geral em 7 dias, e para os controles radiográficos.`,
  ),
  termo(
    "exodontia-simples",
    "Extração dentária (exodontia)",
    "Cirurgia e Traumatologia Bucomaxilofacial",
    "extração dentária (exodontia)",
    `
O PROCEDIMENTO

A exodontia é a remoção do dente do seu alvéolo no osso, feita sob anestesia local. Pode ser necessário separar a gengiva, dividir o dente em partes ou remover um pouco de osso para retirá-lo, e a ferida pode ser fechada com pontos.

BENEFÍCIOS ESPERADOS

- Eliminar a dor, a infecção ou o problema causado pelo dente.
- Preparar a boca para outro tratamento, como prótese, implante ou ortodontia.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Dor, inchaço e manchas roxas nos dias seguintes.
- Sangramento prolongado, sobretudo em quem usa anticoagulantes ou antiagregantes.
- Alveolite (infecção dolorosa do alvéolo), mais comum em fumantes e quando o coágulo se perde.
- Fratura da raiz, podendo ficar um pequeno fragmento no osso quando sua remoção trouxer mais risco que benefício.
- Dano a restaurações, coroas ou dentes vizinhos.
- Comunicação entre a boca e o seio maxilar na extração de dentes superiores de trás, que pode exigir outro procedimento para fechá-la.
- Limitação da abertura da boca e desconforto na articulação da mandíbula.
- Raramente, alteração da sensibilidade do lábio, do queixo ou da língua, ou fratura do osso.

ALTERNATIVAS

- Manter o dente com outros tratamentos, quando possível (canal, restauração, tratamento da gengiva).
- Não extrair, assumindo o risco de dor, infecção e piora do quadro.

CUIDADOS E COMPROMISSOS

- Morder a gaze sobre o local por 30 minutos após o procedimento.
- Nas primeiras 24 horas, não bochechar, não cuspir, não usar canudo e não fazer esforço físico; evitar esforço intenso por 3 dias.
- Fazer compressas frias no rosto e preferir alimentos frios e pastosos no primeiro dia.
- Não fumar e não ingerir bebidas alcoólicas durante a cicatrização.
- Escovar os outros dentes normalmente, com cuidado na região operada.
- Tomar a medicação receitada e voltar para a revisão e a retirada dos pontos, quando houver.
- Conversar com o(a) profissional sobre a reposição do dente extraído, quando indicada.`,
  ),
  termo(
    "exodontia-terceiro-molar",
    "Extração de dente do siso (terceiro molar)",
    "Cirurgia e Traumatologia Bucomaxilofacial",
    "extração de terceiro molar (dente do siso)",
    `
O PROCEDIMENTO

A extração do terceiro molar remove o dente do siso, muitas vezes incluso (dentro do osso) ou semi-incluso. Sob anestesia local, a gengiva é aberta, pode ser necessário remover parte do osso e dividir o dente em fragmentos, e a ferida é fechada com pontos. O planejamento usa radiografia panorâmica e, quando o dente está próximo do nervo, tomografia.

BENEFÍCIOS ESPERADOS

- Tratar ou prevenir dor, infecção da gengiva em volta do dente (pericoronarite), cáries e perda de osso no dente vizinho, cistos e problemas ortodônticos.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Inchaço, dor e manchas roxas no rosto, com pico entre 48 e 72 horas.
- Limitação da abertura da boca (trismo) por alguns dias.
- Sangramento, infecção e alveolite.
- Alteração da sensibilidade do lábio inferior, do queixo, da gengiva ou da língua por proximidade das raízes com os nervos alveolar inferior e lingual; em geral é temporária, podendo levar meses para voltar e, raramente, ser permanente.
- Comunicação com o seio maxilar na extração de sisos superiores.
- Dano ao segundo molar vizinho, desconforto na articulação da mandíbula e, raramente, fratura da mandíbula.
- Permanência de pequeno fragmento de raiz quando a sua remoção puser o nervo em risco.

ALTERNATIVAS

- Acompanhamento com radiografias, quando o dente não causa problemas.
- Remoção apenas da coroa do dente (coronectomia), em casos selecionados de raízes junto ao nervo.

CUIDADOS E COMPROMISSOS

- Fazer compressas frias nas primeiras 48 horas e dormir com a cabeça mais elevada.
- Dieta fria e pastosa nos primeiros dias; não mastigar do lado operado.
- Nas primeiras 24 horas não bochechar, não cuspir e não usar canudo; repousar e evitar esforço físico por 3 a 5 dias.
- Não fumar e não ingerir bebidas alcoólicas durante a cicatrização.
- Tomar a medicação receitada nos horários certos e voltar para a retirada dos pontos, em geral em 7 dias.
- Procurar a clínica em caso de sangramento que não para, febre, inchaço que aumenta após o terceiro dia ou dormência que persiste.`,
  ),
  termo(
    "implante-dentario",
    "Implante dentário",
    "Implantodontia",
    "instalação de implante dentário",
    `
O PROCEDIMENTO

O implante é um pino de titânio instalado no osso da maxila ou da mandíbula, sob anestesia local, para substituir a raiz de um dente perdido. Depois de instalado, o implante precisa de um período de integração ao osso (osseointegração), em geral de 3 a 6 meses, antes de receber a prótese; em alguns casos a prótese provisória é colocada logo. Pode ser necessária uma segunda etapa cirúrgica para expor o implante e enxertos de osso ou de gengiva, combinados à parte. A prótese sobre o implante é uma etapa distinta, com planejamento e custo próprios.

BENEFÍCIOS ESPERADOS

- Repor o dente perdido sem desgastar os dentes vizinhos.
- Recuperar a mastigação, a fala e a estética, e ajudar a preservar o osso da região.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- O implante pode não se integrar ao osso ou se soltar mais tarde, exigindo sua remoção e, quando possível, nova instalação.
- Dor, inchaço, manchas roxas e sangramento nos dias seguintes.
- Infecção no local e, a longo prazo, inflamação em volta do implante (peri-implantite) com perda de osso.
- Alteração da sensibilidade do lábio, do queixo ou da língua por proximidade com nervos, em geral temporária.
- Comunicação com o seio maxilar ou com a cavidade nasal nos implantes superiores.
- Limitações estéticas da gengiva em volta do implante, sobretudo na região da frente.
- Afrouxamento ou fratura de parafusos e componentes da prótese.
- Fumo, diabetes descompensado, uso de bisfosfonatos ou de outros medicamentos para os ossos, radioterapia na cabeça e no pescoço, bruxismo e higiene deficiente aumentam o risco de falha.

ALTERNATIVAS

- Prótese fixa apoiada nos dentes vizinhos (ponte), com desgaste desses dentes.
- Prótese removível.
- Não repor o dente, aceitando a movimentação dos dentes vizinhos e a perda de osso.

CUIDADOS E COMPROMISSOS

- Seguir as orientações pós-operatórias: compressas frias, dieta fria e pastosa, repouso, medicação.
- Não fumar, especialmente durante a integração do implante.
- Manter higiene cuidadosa, com escova, fio ou escovas interdentais próprias.
- Fazer as consultas de manutenção periódicas, ao menos uma vez por ano, com radiografias de controle.`,
  ),
  termo(
    "enxerto-osseo-seio-maxilar",
    "Enxerto ósseo e levantamento do seio maxilar",
    "Implantodontia",
    "enxerto ósseo com levantamento do seio maxilar",
    `
O PROCEDIMENTO

Quando falta osso para instalar implantes, o volume ósseo pode ser recuperado com enxerto. No levantamento do seio maxilar, a membrana que reveste o seio é descolada e elevada pela lateral do osso ou pelo próprio local do implante, e o espaço criado é preenchido com osso do próprio paciente, osso de banco ou biomaterial, coberto por membrana. O enxerto precisa de um período de maturação, em geral de 6 a 9 meses, antes da instalação ou da carga dos implantes. O procedimento é feito sob anestesia local e a ferida é fechada com pontos.

BENEFÍCIOS ESPERADOS

- Criar osso em altura e espessura suficientes para os implantes.
- Permitir a reabilitação com prótese fixa sobre implantes onde antes não era possível.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Inchaço, dor, manchas roxas no rosto e sangramento pelo nariz nos primeiros dias.
- Perfuração da membrana do seio maxilar durante a cirurgia, que pode ser reparada no ato ou exigir adiar o enxerto.
- Sinusite, infecção do enxerto, exposição da membrana ou do enxerto na boca.
- Perda total ou parcial do enxerto, exigindo nova cirurgia.
- Quando o osso é retirado do próprio paciente, dor e inchaço também na área doadora e, raramente, alteração de sensibilidade nessa região.
- O resultado depende da cicatrização de cada organismo; fumo e doenças como o diabetes descompensado aumentam o risco de falha.

ALTERNATIVAS

- Implantes curtos, inclinados ou zigomáticos, quando indicados.
- Prótese removível ou prótese fixa sobre dentes, sem enxerto.

CUIDADOS E COMPROMISSOS

- Não assoar o nariz com força e espirrar de boca aberta nas primeiras semanas.
- Não usar canudo, não mergulhar e evitar viagens de avião pelo período indicado.
- Fazer compressas frias, dieta fria e pastosa e repouso nos primeiros dias.
- Não fumar e tomar a medicação receitada, incluindo descongestionantes quando indicados.
- Voltar para a retirada dos pontos e para os controles com radiografia ou tomografia.`,
  ),
  termo(
    "clareamento-dental",
    "Clareamento dental",
    "Dentística",
    "clareamento dental",
    `
O PROCEDIMENTO

O clareamento dental clareia a cor dos dentes naturais com géis à base de peróxido de carbamida ou de hidrogênio. Pode ser feito em casa, com moldeiras feitas sob medida e gel de menor concentração usado pelo tempo indicado, no consultório, com gel de maior concentração aplicado pelo(a) profissional com proteção da gengiva, ou pela combinação das duas técnicas. Antes do clareamento são feitas limpeza e avaliação de cáries, restaurações e gengiva.

BENEFÍCIOS ESPERADOS

- Dentes mais claros, com resultado que varia de pessoa para pessoa e não pode ser previsto com exatidão.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Sensibilidade nos dentes durante o tratamento, em geral passageira, que pode exigir pausas ou dessensibilizantes.
- Irritação ou ardência na gengiva pelo contato com o gel.
- Clareamento desigual entre dentes ou manchas brancas mais visíveis no início.
- Restaurações, coroas, facetas e próteses não mudam de cor e podem precisar ser trocadas para acompanhar a nova cor, com custo próprio.
- Dentes com manchas por medicamentos (como a tetraciclina) ou por flúor em excesso respondem menos.
- A cor volta a escurecer aos poucos com o tempo, podendo ser necessária manutenção.

ALTERNATIVAS

- Facetas ou coroas, mais invasivas.
- Limpeza e polimento, que removem apenas manchas externas.
- Não clarear.

CUIDADOS E COMPROMISSOS

- Usar as moldeiras e o gel exatamente como orientado, sem aumentar o tempo por conta própria.
- Evitar alimentos e bebidas com corante durante o tratamento (café, chá-preto, vinho tinto, refrigerante de cola, açaí, beterraba, molhos escuros) e não fumar.
- Avisar se estiver grávida ou amamentando: nesses períodos o clareamento não é feito.
- Avisar sobre sensibilidade intensa, para ajustar o tratamento.`,
  ),
  termo(
    "raspagem-periodontal",
    "Raspagem e alisamento radicular",
    "Periodontia",
    "raspagem e alisamento radicular (tratamento periodontal básico)",
    `
O PROCEDIMENTO

A raspagem remove a placa bacteriana e o tártaro (cálculo) de cima e de baixo da gengiva, e o alisamento radicular deixa a superfície da raiz lisa para que a gengiva se recupere. Em casos de doença periodontal é feita com anestesia local, em uma ou mais sessões, por grupos de dentes. Depois de algumas semanas a gengiva é reavaliada com nova sondagem.

BENEFÍCIOS ESPERADOS

- Controlar a inflamação e a infecção da gengiva e do osso que sustenta os dentes.
- Reduzir sangramento, mau hálito e a progressão da perda de osso, que leva à mobilidade e à perda dos dentes.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Sensibilidade ao frio e ao toque nas raízes nas semanas seguintes.
- Sangramento leve e desconforto na gengiva por alguns dias.
- Retração da gengiva com a melhora da inflamação: os dentes podem parecer mais compridos e surgirem espaços entre eles ("buracos negros").
- Sensação de dentes mais moles no início, quando o inchaço da gengiva diminui.
- Bolsas profundas podem não responder só à raspagem e precisar de cirurgia periodontal.

ALTERNATIVAS

- Não tratar, aceitando a progressão da doença e a perda de dentes.
- Em casos selecionados, tratamento cirúrgico direto ou associado a medicamentos.

CUIDADOS E COMPROMISSOS

- A doença periodontal é crônica: o resultado depende da higiene diária com escova, fio dental e escovas interdentais.
- Comparecer às consultas de manutenção periodontal, em geral a cada 3 a 6 meses.
- Parar ou reduzir o fumo e manter o diabetes controlado, fatores que pioram a doença.
- Usar os enxaguantes e medicamentos indicados pelo tempo orientado.`,
  ),
  termo(
    "cirurgia-periodontal",
    "Cirurgia periodontal",
    "Periodontia",
    "cirurgia periodontal",
    `
O PROCEDIMENTO

A cirurgia periodontal atua sobre a gengiva e o osso em volta dos dentes. Conforme o caso, pode ser cirurgia de acesso para limpar bolsas profundas, gengivectomia, aumento de coroa clínica (expor mais dente para restaurar ou melhorar a estética), enxerto de gengiva ou de tecido conjuntivo retirado do céu da boca para cobrir raízes expostas, ou regeneração com biomateriais. É feita sob anestesia local e a ferida é fechada com pontos, podendo receber cimento cirúrgico.

BENEFÍCIOS ESPERADOS

- Controlar a doença periodontal que não respondeu à raspagem, ou corrigir defeitos da gengiva e do osso.
- Permitir restaurações e próteses bem adaptadas e melhorar a estética do sorriso.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Dor, inchaço, manchas roxas e sangramento nos primeiros dias.
- Sensibilidade nas raízes e retração da gengiva, com dentes mais compridos e espaços entre eles.
- Infecção da ferida.
- No enxerto, dor e sangramento na área doadora do céu da boca e possibilidade de o enxerto não pegar total ou parcialmente.
- Diferença de cor ou de contorno da gengiva tratada e necessidade de retoques.
- No aumento de coroa, maior sensibilidade e mudança na proporção dos dentes.

ALTERNATIVAS

- Manter apenas a raspagem e a manutenção periódica, aceitando resultado limitado.
- Outros procedimentos restauradores ou protéticos, conforme o caso.

CUIDADOS E COMPROMISSOS

- Compressas frias nas primeiras horas, dieta fria e pastosa e não mastigar do lado operado.
- Não escovar a região operada até a liberação; usar o enxaguante indicado.
- Não fumar e não fazer esforço físico nos primeiros dias.
- Tomar a medicação receitada e voltar para a retirada dos pontos e para as manutenções periódicas.`,
  ),
  termo(
    "restauracao-dentistica",
    "Restauração dentária",
    "Dentística",
    "restauração dentária",
    `
O PROCEDIMENTO

A restauração remove a cárie, a fratura ou a restauração antiga com defeito e devolve a forma e a função do dente com resina composta ou outro material indicado. Pode ser feita com anestesia local e isolamento do dente. Em cavidades profundas, uma proteção é colocada sobre a polpa antes da restauração.

BENEFÍCIOS ESPERADOS

- Interromper a cárie e recuperar a forma, a função e a estética do dente.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Sensibilidade ao frio, ao doce ou ao mastigar nos primeiros dias ou semanas.
- Em cáries profundas, a polpa pode estar comprometida ou se comprometer depois, sendo necessário tratamento de canal.
- Pequena diferença de cor entre a restauração e o dente, que pode mudar com o tempo.
- Desgaste, manchas, infiltração ou fratura da restauração ou do dente, com necessidade de reparo ou troca ao longo dos anos.
- Necessidade de ajuste da mordida depois de passar a anestesia.

ALTERNATIVAS

- Restaurações indiretas feitas em laboratório (inlay, onlay), coroas ou facetas, conforme o tamanho da destruição.
- Não restaurar, aceitando a progressão da cárie, dor e possível perda do dente.

CUIDADOS E COMPROMISSOS

- Não mastigar enquanto a região estiver anestesiada.
- Evitar morder objetos duros (canetas, unhas, gelo) e usar placa noturna se houver bruxismo.
- Manter escovação com creme dental com flúor, fio dental e consultas de revisão periódicas.`,
  ),
  termo(
    "protese-fixa-nucleo",
    "Prótese fixa e núcleo",
    "Prótese Dentária",
    "prótese fixa (coroa ou ponte) com núcleo",
    `
O PROCEDIMENTO

A prótese fixa repõe a parte perdida de um dente (coroa) ou dentes ausentes apoiados nos dentes vizinhos (ponte). Os dentes de apoio são desgastados para receber a prótese; quando o dente tem canal tratado e pouca estrutura, um núcleo ou pino é fixado dentro da raiz para reter a coroa. O tratamento segue etapas: preparo, moldagem ou escaneamento, prótese provisória, provas e cimentação definitiva. A prótese é feita em laboratório, em cerâmica, zircônia, metal ou outro material combinado.

BENEFÍCIOS ESPERADOS

- Recuperar a mastigação, a estética e a proteção de dentes enfraquecidos.
- Repor dentes perdidos com prótese que não é removida pelo paciente.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- O desgaste é irreversível; dentes com polpa viva podem ficar sensíveis e, às vezes, precisar de tratamento de canal depois do preparo.
- O preparo para o núcleo ou o próprio núcleo pode levar à fratura da raiz, com possível perda do dente.
- Descolamento da prótese provisória ou definitiva, fratura da cerâmica, desgaste.
- Diferença de cor em relação aos dentes naturais, dentro dos limites do material.
- Retração da gengiva ao longo do tempo, mostrando a margem da prótese.
- Cáries ou doença da gengiva nos dentes de apoio se a higiene for deficiente.
- Prazos do laboratório podem alongar o tratamento.

ALTERNATIVAS

- Restaurações diretas ou indiretas, quando ainda houver estrutura suficiente.
- Implantes para repor dentes ausentes, ou prótese removível.

CUIDADOS E COMPROMISSOS

- Cuidar da prótese provisória: evitar alimentos duros ou pegajosos e avisar se soltar.
- Higiene diária com escova, fio dental com passa-fio e escovas interdentais sob a ponte.
- Usar placa noturna quando houver bruxismo.
- Comparecer às revisões periódicas.`,
  ),
  termo(
    "protese-removivel",
    "Prótese removível (parcial ou total)",
    "Prótese Dentária",
    "prótese removível",
    `
O PROCEDIMENTO

A prótese removível repõe dentes ausentes e pode ser tirada da boca pelo próprio paciente. A prótese parcial se apoia nos dentes remanescentes, com grampos ou encaixes, e na gengiva; a prótese total (dentadura) se apoia só na gengiva e no osso. O tratamento inclui moldagens, registros da mordida, provas dos dentes e instalação, seguidas de consultas de ajuste.

BENEFÍCIOS ESPERADOS

- Recuperar a mastigação, a fala e a estética do sorriso e o apoio dos lábios e bochechas.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Período de adaptação de semanas, com dificuldade para falar e mastigar, aumento de saliva e sensação de volume.
- Feridas e pontos doloridos na gengiva, que pedem ajustes.
- Falta de estabilidade, principalmente da prótese total inferior.
- Os grampos podem aparecer ao sorrir e os dentes de apoio podem ter cáries, mobilidade ou problemas de gengiva se a higiene for deficiente.
- O osso da gengiva diminui com os anos, exigindo reembasamento ou nova prótese.
- Fratura ou desgaste dos dentes da prótese ou da base.

ALTERNATIVAS

- Prótese fixa sobre dentes, quando houver apoio adequado.
- Implantes com prótese fixa ou com prótese removível presa aos implantes (overdenture).

CUIDADOS E COMPROMISSOS

- Tirar a prótese para dormir, salvo orientação diferente, e guardá-la em recipiente com água.
- Limpar a prótese após as refeições com escova própria e sabão neutro; não usar produtos abrasivos, água quente ou alvejante.
- Escovar a gengiva, a língua e os dentes naturais todos os dias.
- Não ajustar a prótese por conta própria e voltar aos ajustes e revisões, pelo menos uma vez por ano.`,
  ),
  termo(
    "facetas-lentes",
    "Facetas e lentes de contato dental",
    "Dentística",
    "facetas ou lentes de contato dental",
    `
O PROCEDIMENTO

As facetas são lâminas de cerâmica ou de resina composta coladas na face da frente dos dentes para mudar cor, forma, tamanho ou alinhamento aparente. As lentes de contato dental são facetas de cerâmica muito finas. Conforme o caso, os dentes recebem um desgaste mínimo ou nenhum. O planejamento inclui fotografias, modelos ou escaneamento e, quando possível, um ensaio (mock-up) para o paciente aprovar o formato antes da execução.

BENEFÍCIOS ESPERADOS

- Melhorar a estética do sorriso de forma conservadora e duradoura.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- O desgaste do esmalte, quando necessário, é irreversível: depois dele o dente precisará sempre de uma faceta.
- Sensibilidade passageira depois do preparo ou da cimentação.
- Descolamento, trinca ou fratura das facetas, sobretudo com bruxismo, roer unhas ou morder objetos.
- Manchas na margem e desgaste da resina com o tempo; as facetas de resina pedem polimento e reparos periódicos.
- Inflamação da gengiva se a higiene for deficiente e retração com exposição da margem.
- A percepção de estética é pessoal: o resultado segue o planejamento aprovado e pode não corresponder a expectativas diferentes dele.
- As facetas têm vida útil limitada e podem precisar ser trocadas ao longo dos anos, com custo próprio.

ALTERNATIVAS

- Clareamento dental, restaurações de resina, ortodontia ou coroas, conforme o caso.
- Não fazer o tratamento.

CUIDADOS E COMPROMISSOS

- Não morder objetos duros nem usar os dentes para abrir embalagens.
- Usar placa noturna quando indicada.
- Manter escovação, fio dental e revisões periódicas com polimento.`,
  ),
  termo(
    "ortodontia",
    "Tratamento ortodôntico",
    "Ortodontia",
    "tratamento ortodôntico",
    `
O PROCEDIMENTO

O tratamento ortodôntico movimenta os dentes e, em pacientes em crescimento, orienta o desenvolvimento dos ossos da face, com aparelho fixo (bráquetes e fios), aparelho removível ou alinhadores transparentes. O plano e a duração estimada foram apresentados a mim; a duração real depende da resposta biológica e da minha colaboração. Ao final, é indispensável o uso de contenção (fixa e/ou removível) para manter o resultado.

BENEFÍCIOS ESPERADOS

- Alinhar os dentes, corrigir a mordida e facilitar a higiene, a mastigação e a estética do sorriso.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Desconforto e dor nos primeiros dias após a instalação e as ativações; pequenas feridas na bochecha e nos lábios.
- Manchas brancas (descalcificação), cáries e inflamação da gengiva quando a higiene é deficiente.
- Encurtamento das raízes (reabsorção radicular), em geral pequeno e sem consequência, mas que pode ser maior em algumas pessoas.
- Retração da gengiva e alterações na articulação da mandíbula, que podem aparecer durante o tratamento ou independentemente dele.
- Necessidade de extrações, mini-implantes, desgastes entre dentes ou, em discrepâncias ósseas, de cirurgia ortognática, combinados à parte.
- Aumento do tempo de tratamento por faltas, quebras de bráquetes ou uso incorreto de elásticos e alinhadores.
- Os dentes tendem a voltar à posição antiga (recidiva) se a contenção não for usada como orientado.

ALTERNATIVAS

- Outras técnicas ou tipos de aparelho, com limites próprios.
- Facetas ou próteses para disfarçar desalinhamentos, em casos selecionados.
- Não tratar, aceitando os problemas de mordida e higiene existentes.

CUIDADOS E COMPROMISSOS

- Escovar os dentes e o aparelho após cada refeição e usar fio dental com passa-fio ou escovas interdentais.
- Evitar alimentos duros, pegajosos e que quebrem o aparelho; avisar logo qualquer quebra.
- Usar elásticos e alinhadores pelo tempo indicado (em geral 22 horas por dia para os alinhadores).
- Comparecer às manutenções mensais e manter as revisões de limpeza com o clínico geral.
- Usar a contenção pelo tempo indicado depois da remoção do aparelho.`,
  ),
  termo(
    "anestesia-local",
    "Anestesia local",
    "Clínico geral",
    "anestesia local odontológica",
    `
O PROCEDIMENTO

A anestesia local bloqueia temporariamente a sensibilidade da região a ser tratada, por meio de injeção de anestésico na gengiva ou próximo a um nervo. O anestésico pode conter vasoconstritor, que prolonga o efeito e reduz o sangramento. A escolha do anestésico e da dose considera a minha saúde, a minha idade e o meu peso. O efeito dura, em geral, de 1 a 4 horas.

BENEFÍCIOS ESPERADOS

- Realizar o tratamento sem dor.

RISCOS E POSSÍVEIS COMPLICAÇÕES

- Dor ou ardência no local da injeção e pequeno hematoma.
- Dormência que demora mais que o esperado para passar; raramente, alteração da sensibilidade do lábio, do queixo ou da língua por semanas ou meses.
- Dificuldade para abrir a boca (trismo) por alguns dias.
- Mordidas acidentais no lábio, na bochecha ou na língua enquanto a região está dormente, principalmente em crianças.
- Palpitação, tremor, tontura ou desmaio, geralmente passageiros.
- Paralisia temporária de músculos do rosto, que passa com o fim do efeito.
- Reações alérgicas, raras, que podem ser graves.
- Falha da anestesia, exigindo nova aplicação ou outra técnica, sobretudo em dentes muito inflamados.

ALTERNATIVAS

- Realizar o procedimento sem anestesia, quando possível, ou com sedação, em ambiente adequado.

CUIDADOS E COMPROMISSOS

- Informar doenças do coração, pressão alta, diabetes, problemas de tireoide, gravidez, alergias e todos os medicamentos ou substâncias que uso.
- Não mastigar, não ingerir alimentos quentes e não morder os lábios até a dormência passar.
- Acompanhar as crianças até o fim do efeito para que não mordam os lábios ou a língua.
- Procurar a clínica se a dormência persistir por mais de um dia.`,
  ),
  {
    id: "uso-de-imagens",
    titulo: "Autorização de uso de imagens",
    especialidade: "Clínico geral",
    procedimento: "tratamento odontológico",
    texto: `Eu, {paciente}, CPF {cpf}, nascido(a) em {nascimento} (responsável legal, no caso de menor de idade ou incapaz: {responsavel}), declaro que fui informado(a) pelo(a) cirurgião(ã)-dentista {profissional} ({cro}), em {clinica}, de que, no meu tratamento ({procedimento}, dente ou região {dente}), serão obtidas fotografias, vídeos, radiografias, tomografias, escaneamentos e modelos da minha boca e do meu rosto.

FINALIDADES

As imagens fazem parte do meu prontuário e servem ao diagnóstico, ao planejamento, ao acompanhamento do tratamento, à comunicação com laboratórios e colegas envolvidos no meu atendimento e à defesa das partes. Essa finalidade não depende desta autorização.

Além disso, marque o que autoriza:

( ) autorizo  ( ) não autorizo o uso das imagens em aulas, cursos, congressos, artigos e livros científicos, sem mostrar o meu rosto inteiro e sem o meu nome.

( ) autorizo  ( ) não autorizo a publicação de imagens do tratamento, inclusive de antes e depois, nas redes sociais e no site do(a) profissional e da clínica, de acordo com as normas do Conselho Federal de Odontologia.

( ) autorizo  ( ) não autorizo que essas publicações mostrem o meu rosto e me identifiquem.

CONDIÇÕES

- A autorização é gratuita e não me obriga a nada; recusar não muda em nada o meu atendimento.
- As imagens nunca serão usadas de forma que me exponha ao ridículo ou em desacordo com a ética profissional, e não serão vendidas nem cedidas a terceiros para fins comerciais.
- Os meus dados e imagens são tratados conforme a Lei Geral de Proteção de Dados (Lei nº 13.709/2018): posso pedir acesso, correção ou a retirada desta autorização a qualquer momento, por escrito.
- A retirada vale para usos futuros; o que já foi publicado será removido dos canais controlados pelo(a) profissional e pela clínica em prazo razoável, sem alcançar cópias feitas por terceiros.

Declaro que li este termo, que compreendi as opções e que as marquei livremente.`,
  },
  {
    id: "recusa-de-tratamento",
    titulo: "Termo de recusa de tratamento",
    especialidade: "Clínico geral",
    procedimento: "tratamento indicado",
    texto: `Eu, {paciente}, CPF {cpf}, nascido(a) em {nascimento} (responsável legal, no caso de menor de idade ou incapaz: {responsavel}), declaro que fui examinado(a) pelo(a) cirurgião(ã)-dentista {profissional} ({cro}), em {clinica}, e informado(a), em linguagem clara, do meu diagnóstico e da indicação de {procedimento} no dente ou região {dente}.

O QUE ME FOI EXPLICADO

- O diagnóstico, o tratamento indicado, os seus benefícios e as alternativas possíveis.
- Os riscos de não fazer o tratamento agora, entre eles: dor, infecção que pode se espalhar para o osso e para os tecidos do rosto e do pescoço, perda do dente ou de outros dentes, necessidade de tratamentos mais complexos e caros no futuro e, em casos de infecção grave, riscos para a saúde geral.
- Que a minha recusa não impede que eu volte a ser atendido(a) e que posso mudar de ideia e procurar o tratamento quando quiser, sabendo que a situação pode ter piorado até lá.

MINHA DECISÃO

Mesmo depois dessas explicações, e tendo tido a oportunidade de fazer perguntas, decido, de forma livre e consciente, não realizar o tratamento indicado neste momento.

Motivo (opcional): ______

Assumo a responsabilidade pelas consequências dessa decisão e isento o(a) profissional e a clínica pelos efeitos que decorrerem da falta do tratamento recusado. Recebi as orientações para aliviar os sintomas e sei que devo procurar atendimento com urgência se houver dor forte, inchaço, febre ou dificuldade para abrir a boca ou engolir.`,
  },
];
