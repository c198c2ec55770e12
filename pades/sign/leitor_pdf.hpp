#pragma once
// The PDF object reader the signing package needs, over qpdf: values that know the object they
// were read from, every cross-reference entry, and the layout of the last section, found by a
// tail scanner of our own (qpdf does not expose a table's offsets) and checked against qpdf.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"

namespace sign {

class ValorPDF {
 public:
  enum class Tipo { nulo, booleano, inteiro, real, texto, nome, dicionario, vetor, fluxo };
  ValorPDF() = default;
  ValorPDF(QPDFObjectHandle h, uint32_t numeroDono, int geracaoDono);

  Tipo tipo() const;
  bool booleano() const { return h_.getBoolValue(); }
  long long inteiro() const { return h_.getIntValue(); }
  double real() const;
  std::string texto() const { return h_.getStringValue(); }  // the decoded bytes
  std::string nome() const;                                   // without the slash
  // Dictionary or stream entry, references followed; null when missing.
  ValorPDF chave(const std::string& k) const;
  std::vector<std::string> chaves() const;  // sorted
  size_t tamanho() const;
  ValorPDF item(size_t i) const;
  // The indirect object the value was read from.
  uint32_t numero() const { return numero_; }
  int geracao() const { return geracao_; }
  std::string textoLeitor() const { return h_.unparse(); }

 private:
  mutable QPDFObjectHandle h_ = QPDFObjectHandle::newNull();  // qpdf resolves on read
  uint32_t numero_ = 0;
  int geracao_ = 0;
};

struct SecaoXref {
  std::string tipo;        // "table" or "stream"
  int64_t inicio = 0;      // the number after the final "startxref"
  int64_t fimTabela = 0;   // table: the last byte before "trailer"
  int64_t fimTrailer = 0;  // table: the byte after the trailer's "startxref"
  int64_t itens = 0;
};

class LeitorPDF {
 public:
  // Opens the bytes, which must outlive the reader. Damaged, encrypted or unreadable documents
  // fail here.
  static Resultado<std::unique_ptr<LeitorPDF>> abrir(std::string_view pdf);

  ValorPDF trailer() const;
  const std::vector<uint32_t>& numerosXref() const { return numeros_; }
  const SecaoXref& secao() const { return secao_; }
  const std::string& versao() const { return versao_; }
  // Whether qpdf met damage while reading objects on demand since the document was opened.
  bool danificado() const { return qpdf_.anyWarnings(); }

 private:
  QPDF qpdf_;
  std::vector<uint32_t> numeros_;
  SecaoXref secao_;
  std::string versao_;
};

}  // namespace sign
