// Fixed texts of the cloud formats, byte for byte those of the program (cloud/rotulos.hpp) and of
// the vendor's link page: every additional data reads label, id, part.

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
// The proof of the form's key that goes with the answer ("X-Tavik-Prova"): label, id, "|", key.
export const ROTULO_FORM_PROVA = "tavik-form-prova|";

// Exams from radiology services: the additional data of a sealed part ("tavik-envio-v1|" id "|"
// index "|" parts) and the label of the order's key proof.
export const ROTULO_ENVIO = "tavik-envio-v1|";
export const ROTULO_ENVIO_PROVA = "tavik-envio-prova|";

// Calendar service mode: the HMAC label of a professional's key id (17 bytes) and the prefix of
// the additional data of the values the service seals with that key (13 bytes).
export const gagendaKid = "tavik-gagenda-kid";
export const gagendaSelo = "tavik-gagenda";

// The phone's unlock: PIN version 2 (the PBKDF2 salt's suffix, the HKDF info of the
// key-encryption key, the wrapping's additional data before "|" and the PIN's id), version 1
// (the additional data), the biometric HKDF info and the local store's entries (additional data
// before the entry's name).
export const pinSal = "tavik-pin-sal-v2";
export const pinKEK = "tavik-pin-kek-v2";
export const pinEmbrulho = "tavik-pin-v2";
export const pinEmbrulhoV1 = "tavik-pin-v1";
export const bioKEK = "tavik-bio-kek-v1";
export const celularEntrada = "tavik-celular-k2|";
// Booking links for colleagues, one label per use: the sealing of the header and the showcase
// (additional data: label "|" link id "|" part), the slot tickets (HMAC over label "|" link id
// "|tk|" start "|" duration) and the colleague's request (HKDF info: label "|" link id; additional
// data: that and "|envio").
export const AG_SELO = "tavik-agenda-selo-v1";
export const AG_BILHETE = "tavik-agenda-bilhete-v1";
export const AG_ENVIO = "tavik-agenda-envio-v1";
// Counter-referral reports by link: the additional data is the label, the version digit, "|" and
// the report id ("tavik-contrarref-v2|" id). The colleague area, one label per use: the link-up
// request (HKDF info: label "|" origin "|" reference; additional data: that, "|" and the link-up
// id), the published items (HKDF info and additional data: label "|" link-up id "|" item id) and
// the invitation's header (additional data: label "|" invitation id).
export const REL_COLEGA = "tavik-contrarref-v";
export const ACOL_PEDIDO = "tavik-acol-pedido-v1";
export const ACOL_ITEM = "tavik-acol-item-v1";
export const ACOL_CONVITE = "tavik-acol-convite-v1";
// Cloud copy and sync: the first bytes of every sealed object, the HKDF salt and the infos of the
// data key's four sub-keys, the additional data of the key file's wrappings and the prefixes that
// bind a sealed object to its role and identity, the key file's "formato".
export const MAGICA = "TNB1";
export const SAL_HKDF = "tavik-nuvem-v1";
export const SUB_CIFRA = "cifra";
export const SUB_NOME = "nome";
export const SUB_CORTE = "corte";
export const SUB_PROVA = "prova";
export const embrulho = "tavik-chave-dados-v1";
export const prefixoBloco = "bloco:";
export const prefixoManifesto = "manifesto:";
export const prefixoLote = "sinc-lote:";
export const prefixoFoto = "sinc-foto:";
export const formatoChaves = "tavik-nuvem-chaves";
// Member key hand-over: the code's hash label, the key-encryption key's HKDF info (followed by the
// member's and the envelope's public keys) and the additional data of the sealed data key.
export const codigoChave = "tavik-codigo-chave-1";
export const membroKEK = "tavik-chave-membro-kek";
export const membroEmbrulho = "tavik-embrulho-v1";
