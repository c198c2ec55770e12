#include "data/dados_conferir.hpp"

#include "data/json_exato.hpp"

namespace {
// more than any name or "formato" value the check compares with, in any escaped form
constexpr size_t limite = 96;
}  // namespace

void ConferenciaDados::guardar(char c) {
  if (profundidade_ == 0) return;
  if (profundidade_ == 1 && !noValor_) {
    if (nome_.size() <= limite) nome_ += c;
    return;
  }
  if (valor_.size() <= limite) valor_ += c;
  if (compacto_ < 2) ++compacto_;
}

void ConferenciaDados::fimDoMembro() {
  if (noValor_ && nome_.size() <= limite) {
    auto nome = jsonExato::texto(nome_);
    // a repeated name counts with its last value, as decoders take it
    if (nome == "formato") formatoOk_ = valor_.size() <= limite && jsonExato::texto(valor_) == "tavik-dados";
    else if (nome == "dados") dadosOk_ = compacto_ > 1;
  }
  nome_.clear();
  valor_.clear();
  compacto_ = 0;
  noValor_ = false;
}

// The JSON reader decides the syntax; this pass only follows strings and nesting to find the
// top-level members, which is sound for every text the reader accepts.
bool ConferenciaDados::ler(std::string_view pedaco) {
  if (json_.estragado() || !json_.ler(pedaco.data(), pedaco.size())) return false;
  for (char c : pedaco) {
    if (texto_) {
      guardar(c);
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') texto_ = false;
      continue;
    }
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        continue;
      case '"':
        texto_ = true;
        guardar(c);
        continue;
      case '{': case '[':
        if (!comecou_) objeto_ = c == '{';
        guardar(c);
        ++profundidade_;
        break;
      case '}': case ']':
        if (--profundidade_ == 0) fimDoMembro();
        else guardar(c);
        break;
      case ':':
        if (profundidade_ == 1 && !noValor_) noValor_ = true;
        else guardar(c);
        break;
      case ',':
        if (profundidade_ == 1) fimDoMembro();
        else guardar(c);
        break;
      default:
        guardar(c);
    }
    comecou_ = true;
  }
  return true;
}

bool ConferenciaDados::fim() { return json_.fim() && objeto_ && formatoOk_ && dadosOk_; }
