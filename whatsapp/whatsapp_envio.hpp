#pragma once
// Sending through the clinic's own number on Meta's Graph API: the one authenticated POST every
// own-number call goes through, Meta's refusals in the user's words, a text and a PDF document.
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "whatsapp/whatsapp_config.hpp"

// The shared number's refusal of everything but its notices.
inline constexpr const char* textoSoAvisosCentral =
    "O WhatsApp do Tavik só envia avisos (confirmação, lembrete, nota fiscal e documentos: orçamento, termo "
    "de consentimento e pedido de exame): conversa e outras mensagens só pelo WhatsApp da própria clínica ou "
    "pela mensagem pronta.";

// POST to the base, the phone id and the path with the token; the answer (at most 1 MiB kept) of a
// 2xx status, else Meta's refusal through waTraduz.
Resultado<std::string> waPost(std::string_view caminho, const std::string& tipo, std::string corpo,
                              const waConfig& c);
// Meta's error object as the user's sentence.
Erro waTraduz(long status, std::string_view resposta);
// A plain text message; the message id, recorded in the log.
Resultado<std::string> waTexto(const std::string& tel, const std::string& texto, const waConfig& c);
// Uploads the PDF, then sends it as a template (with Modelo) or a document message; the message
// id, recorded in the log.
Resultado<std::string> waEnviar(const std::string& tel, const std::string& arquivo, const std::string& nome,
                                const std::string& descricao, const waConfig& c, const std::string& legenda,
                                const std::string& pdf);
