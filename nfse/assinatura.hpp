#pragma once
// The enveloped XML signature over one element of a document our builder wrote (already in
// canonical form, so it is hashed as text), and the gzip and Base64 wrapping of documents.
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "nfse/configuracao.hpp"
#include "signing/certificados.hpp"

// The signed document with its XML declaration. marca names the element to sign, id its "Id".
// A signer's error comes back unchanged (a device certificate's error keeps its kind).
Resultado<std::string> assinarXML(std::string_view xml, std::string_view marca, std::string_view id,
                                  const nfseCfg& cfg, const nfseCert& cert);

// gzip at the default level, in standard Base64.
std::string gzipB64(std::string_view texto);
// The reverse; output stops at 32 MiB, a damaged stream gives what came before the damage and a
// bad Base64 text or gzip header the empty text.
std::string gunzipB64(std::string_view texto);
