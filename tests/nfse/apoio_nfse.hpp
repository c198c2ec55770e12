/*
 * Builds the one complete set of clinic settings and the one payment note that tests start from;
 * callers get them by value and change a field of their own copy.
 */
#pragma once
// A clinic's NFS-e settings and a note for the NFS-e tests.
#include "nfse/configuracao.hpp"
#include "nfse/dps.hpp"

namespace apoio_nfse {

inline nfseCfgArq arquivoCompleto() {
  nfseCfgArq a;
  a.ambiente = "homologacao";
  a.certificado.arquivo = "/tmp/nao-usado.pfx";
  a.prestador.cnpj = "11.222.333/0001-81";
  a.prestador.inscricaoMunicipal = " 12345 ";
  a.prestador.codigoMunicipio = "3550308";
  a.prestador.fone = "(11) 3333-4444";
  a.prestador.email = "clinica@exemplo.com.br";
  a.tributacao.codigoMunicipal = "001";
  a.tributacao.percentualTributosSN = 6.0;
  return a;
}

// A refused configuration is reported as a non-fatal failure and comes back as an empty nfseCfg,
// so the calling test still runs on.
inline nfseCfg cfg(nfseCfgArq a = arquivoCompleto()) {
  auto c = normalizarNFSe(a);
  if (!c) ADD_FAILURE() << c.error().msg;
  return c ? *c : nfseCfg{};
}

inline nfseNota nota() {
  nfseNota n;
  n.ref = "pag42";
  n.valor = 150;
  n.data = "2025-03-10";
  n.descricao = "Limpeza & profilaxia";
  n.tomador = {"529.982.247-25", "Ana Souza", "ana@exemplo.com"};
  return n;
}

}  // namespace apoio_nfse
