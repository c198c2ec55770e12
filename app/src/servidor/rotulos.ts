// Fixed texts of the secure-link formats, byte for byte those of the program (cloud/rotulos.hpp)
// and of the vendor's link page: every additional data reads label, id, part.

// Referral cards: the header ("tavik-enc-v1|" id "|cabecalho") and the colleague's envelope
// ("tavik-enc-v1|" id "|envio"); the envelope's HKDF info is the label and the card id.
export const ROTULO_ENCAMINHAR = "tavik-enc-v1|";
export const SUFIXO_CABECALHO = "|cabecalho";
export const SUFIXO_ENVIO = "|envio";

// Patient forms: the package ("tavik-form-v1|" id "|pacote") and the answer ("tavik-form-v1|" id
// "|resposta").
export const ROTULO_FORMULARIO = "tavik-form-v1|";
export const SUFIXO_PACOTE = "|pacote";
export const SUFIXO_RESPOSTA = "|resposta";

// Exams from radiology services: the additional data of a sealed part ("tavik-envio-v1|" id "|"
// index "|" parts) and the label of the order's key proof.
export const ROTULO_ENVIO = "tavik-envio-v1|";
export const ROTULO_ENVIO_PROVA = "tavik-envio-prova|";

// Calendar service mode: the HMAC label of a professional's key id (17 bytes) and the prefix of
// the additional data of the values the service seals with that key (13 bytes).
export const gagendaKid = "tavik-gagenda-kid";
export const gagendaSelo = "tavik-gagenda";
