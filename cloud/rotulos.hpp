#pragma once
// Fixed texts of the cloud formats: the phone client and the service read the same bytes, so
// every one of them is defined here and nowhere else. Changing one breaks every object already
// stored in the cloud.
#include <string>
#include <string_view>

namespace rotulo {
// First bytes of every sealed object.
inline constexpr std::string_view magica = "TNB1";

// HKDF-SHA256 salt of every sub-key derivation (14 bytes).
inline constexpr std::string_view salHKDF = "tavik-nuvem-v1";
// HKDF infos of the four sub-keys of the data key.
inline constexpr std::string_view cifra = "cifra";  // AES-256-GCM key of sealed objects
inline constexpr std::string_view nome = "nome";    // HMAC key of block ids
inline constexpr std::string_view gear = "corte";   // gear table of the chunker
inline constexpr std::string_view prova = "prova";  // proof of holding the data key

// Additional data of every wrapping of the data key (20 bytes).
inline constexpr std::string_view embrulho = "tavik-chave-dados-v1";

// Prefixes of the additional data that binds a sealed object to its role and identity.
inline constexpr std::string_view prefixoBloco = "bloco:";          // 6 bytes
inline constexpr std::string_view prefixoManifesto = "manifesto:";  // 10 bytes
inline constexpr std::string_view prefixoLote = "sinc-lote:";       // 10 bytes
inline constexpr std::string_view prefixoFoto = "sinc-foto:";       // 10 bytes

// What the service requires in {"confirmo": ...} before it moves the account's cloud copy and
// sync journal to the account's trash.
inline constexpr std::string_view fraseApagarTudo = "apagar a cópia na nuvem desta conta";

// "formato" of the key file.
inline constexpr std::string_view formatoChaves = "tavik-nuvem-chaves";

// Clinic-network pairing: the salt label of the pairing key (14 bytes) and the labels of the
// base's proof (19 bytes) and of the station's (22 bytes).
inline constexpr std::string_view ligacaoChave = "tavik-ligar-v2";
inline constexpr std::string_view ligacaoProvaBase = "tavik-ligar-base-v2";
inline constexpr std::string_view ligacaoProvaEstacao = "tavik-ligar-estacao-v2";

// Member key hand-over: the label hashed before the public key text into the confirmation code
// (20 bytes), the HKDF info that starts the key-encryption key's (22 bytes) and the additional
// data of the sealed data key in the envelope (17 bytes).
inline constexpr std::string_view codigoChave = "tavik-codigo-chave-1";
inline constexpr std::string_view membroKEK = "tavik-chave-membro-kek";
inline constexpr std::string_view membroEmbrulho = "tavik-embrulho-v1";
// WhatsApp relay notices sealed to one computer's X25519 key: the label that starts the key
// derivation (11 bytes) and the AES-GCM additional data (14 bytes).
inline constexpr std::string_view avisoChave = "tavik-aviso";
inline constexpr std::string_view avisoExtra = "tavik-aviso-v1";
// Referral cards: every HKDF info and additional data reads label, card id, part: the header
// ("tavik-enc-v1|" id "|cabecalho") and the colleague's envelope ("tavik-enc-v1|" id "|envio");
// the vendor's link page uses the same bytes.
inline constexpr std::string_view encaminhar = "tavik-enc-v1|";  // 13 bytes
inline constexpr std::string_view encCabecalho = "|cabecalho";    // 10 bytes
inline constexpr std::string_view encEnvio = "|envio";            // 6 bytes

// Patient forms: the package ("tavik-form-v1|" id "|pacote") and the patient's answer
// ("tavik-form-v1|" id "|resposta"); the same bytes as the page's own sealing of its form links.
inline constexpr std::string_view formulario = "tavik-form-v1|";  // 14 bytes
inline constexpr std::string_view formPacote = "|pacote";          // 7 bytes
inline constexpr std::string_view formResposta = "|resposta";      // 9 bytes
// The proof of a form's key that the patient's page sends with the answer hashes this label, the
// form id, "|" and the key (as the exam orders' proof does with theirs).
inline constexpr std::string_view formProva = "tavik-form-prova|";  // 17 bytes
// Exams from radiology services: the additional data of every sealed part starts with the
// delivery label ("tavik-envio-v1|" id "|" index "|" parts), and the order's key proof hashes the
// proof label, the id, "|" and the key; the radiology side uses the same bytes.
inline constexpr std::string_view envio = "tavik-envio-v1|";         // 15 bytes
inline constexpr std::string_view envioProva = "tavik-envio-prova|";  // 18 bytes
// Calendar service mode: the HMAC label of a professional's key id (17 bytes) and the prefix of the
// additional data of the values the service seals with that key (13 bytes).
inline constexpr std::string_view gagendaKid = "tavik-gagenda-kid";
inline constexpr std::string_view gagendaSelo = "tavik-gagenda";

// The phone's unlock. PIN version 2: appended to the salt of the PIN's PBKDF2 (16 bytes), the
// HKDF info of the key-encryption key (16 bytes) and the start of the additional data of the
// wrapped device key, followed by "|" and the PIN's id at the service (12 bytes). Version 1: the
// additional data (12 bytes). Biometric unlock: the HKDF info over the PRF result (16 bytes).
// Entries of the phone's local store: additional data, followed by the entry's name (17 bytes).
inline constexpr std::string_view pinSal = "tavik-pin-sal-v2";
inline constexpr std::string_view pinKEK = "tavik-pin-kek-v2";
inline constexpr std::string_view pinEmbrulho = "tavik-pin-v2";
inline constexpr std::string_view pinEmbrulhoV1 = "tavik-pin-v1";
inline constexpr std::string_view bioKEK = "tavik-bio-kek-v1";
inline constexpr std::string_view celularEntrada = "tavik-celular-k2|";
// Booking links for colleagues: the sealing of the header and the showcase (20 bytes), the slot
// tickets' HMAC (23) and the colleague's request (21). Only the page and the colleague use them;
// they live here so every label of the system is in one place.
inline constexpr std::string_view agSelo = "tavik-agenda-selo-v1";
inline constexpr std::string_view agBilhete = "tavik-agenda-bilhete-v1";
inline constexpr std::string_view agEnvio = "tavik-agenda-envio-v1";
// Counter-referral reports by link (18 bytes, followed by the version digit, "|" and the report
// id) and the colleague area: the link-up request (20), the published items (18) and the
// invitation's header (21). Only the page and the colleague use them.
inline constexpr std::string_view relColega = "tavik-contrarref-v";
inline constexpr std::string_view acolPedido = "tavik-acol-pedido-v1";
inline constexpr std::string_view acolItem = "tavik-acol-item-v1";
inline constexpr std::string_view acolConvite = "tavik-acol-convite-v1";

inline std::string bloco(std::string_view id) { return std::string(prefixoBloco).append(id); }
inline std::string manifesto(std::string_view versao) {
  return std::string(prefixoManifesto).append(versao);
}
inline std::string lote(std::string_view computador, std::string_view idLote) {
  return std::string(prefixoLote).append(computador).append(":").append(idLote);
}
inline std::string fotoParte(std::string_view foto, long long parte) {
  return std::string(prefixoFoto).append(foto).append(":").append(std::to_string(parte));
}
}  // namespace rotulo
