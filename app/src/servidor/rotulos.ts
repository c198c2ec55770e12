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

// Calendar service mode: the HMAC label of a professional's key id (17 bytes) and the prefix of
// the additional data of the values the service seals with that key (13 bytes).
export const gagendaKid = "tavik-gagenda-kid";
export const gagendaSelo = "tavik-gagenda";

// Booking links for colleagues, one label per use: the sealing of the header and the showcase
// (additional data: label "|" link id "|" part), the slot tickets (HMAC over label "|" link id
// "|tk|" start "|" duration) and the colleague's request (HKDF info: label "|" link id; additional
// data: that and "|envio").
export const AG_SELO = "tavik-agenda-selo-v1";
export const AG_BILHETE = "tavik-agenda-bilhete-v1";
export const AG_ENVIO = "tavik-agenda-envio-v1";
