#pragma once
// Serving files of the page and of the account from disk, shared by the page's own routes and
// the features that hand files to it.
#include <string_view>

#include "base/http.hpp"

// Cross-origin isolation of the page (on unless a build without an edition text sets
// "TAVIK_ISOLAR" to "0"): files the page loads say so too.
bool isolar();

// The content type of an extension with its dot (exact match), or empty.
std::string_view tipoDoApp(std::string_view extensao);

// A file from disk with byte ranges and modification-time validation ("Last-Modified",
// "If-Modified-Since"); the Content-Type already set stays, else application/octet-stream.
void servirArquivoComData(Pedido& p, Resposta& r, const ArquivoAberto& arq);
