#pragma once
// Signing a document by hand in the gov.br web signer: the page's PDF kept in "Para assinar",
// the signed PDF found in the Downloads folders (or picked by the user), checked and kept in
// "Assinados", with the holder's name in "govbr.json".
#include <optional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"

struct govbrPendente {
  std::string doc, marca, nome, sha;
  long long tam = 0;
  std::string quando, titular, feito;
};

// The folders searched for the signed PDF: "TAVIK_DOWNLOADS" alone in a development build;
// otherwise the user's download folders.
std::vector<std::string> pastaDownloads();

// Accepts a signed PDF for the document: checked, the same document, kept in "Assinados".
Resultado<govbrPendente> govbrConferir(const std::string& doc, const std::string& assinado);
// The newest signed PDF of the document in the Downloads folders; nothing, with the last error
// of a PDF that failed for another reason than being another document.
std::pair<std::optional<govbrPendente>, std::optional<Erro>> govbrProcurar(const std::string& doc);

// "/assinatura/govbr/": preparar, procurar, conferir, conferir-arquivo, arquivo, abrir-pasta.
void govbrRotas(Roteador& r);
