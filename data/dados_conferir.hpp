#pragma once
// Whether bytes that stream by are clinic data, decided as dadosValidos decides for a whole text,
// keeping only the few bytes of the top-level members it must look at: a large clinic's file is
// checked a piece at a time, never whole in memory.
#include <cstddef>
#include <string>
#include <string_view>

#include "data/copias_json_leitor.hpp"

class ConferenciaDados {
 public:
  // False once the bytes seen can no longer be JSON; later pieces are then ignored.
  bool ler(std::string_view pedaco);
  // The bytes ended here: one JSON object whose last "formato" is "tavik-dados" and whose last
  // "dados" is more than one byte in compact form.
  bool fim();

 private:
  void guardar(char c);
  void fimDoMembro();

  leitorJSON json_;
  bool comecou_ = false, objeto_ = false;
  int profundidade_ = 0;
  bool texto_ = false, escape_ = false;
  bool noValor_ = false;      // inside a top-level member, after its ":"
  std::string nome_, valor_;  // as written, up to a few bytes past what either check needs
  size_t compacto_ = 0;       // the value's bytes outside blanks, counted up to 2
  bool formatoOk_ = false, dadosOk_ = false;
};
