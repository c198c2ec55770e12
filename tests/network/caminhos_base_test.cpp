// Which paths belong to the clinic's base.
#include <gtest/gtest.h>

#include "network/caminhos_base.hpp"

namespace {
// Each row pairs a path with the answer expected from eDaBase. The accepted rows mix exact paths
// such as "/backup" with prefixes such as "/sopro/", and the refused ones are near misses: one
// more letter, another case, a missing or doubled slash.
TEST(CaminhosDaBase, Tabela) {
  struct {
    const char* caminho;
    bool daBase;
  } casos[] = {
      {"/dados", true},
      {"/dados/mudar", true},
      {"/dados/", true},
      {"/dadosx", false},          // continues with a letter, not a slash
      {"/Dados", false},           // another letter case
      {"/DADOS/mudar", false},
      {"/backup", true},
      {"/backup/x", false},        // an exact path, not a prefix
      {"/rede/ping", true},
      {"/rede/estado", false},     // a station answers it itself
      {"/rede/", false},
      {"/sopro/estado", true},
      {"/sopro", false},           // the prefix needs its slash
      {"/tomografias/lista", true},
      {"/nanopix/x", true},
      {"/alliage/x", true},
      {"/nfse/config", true},
      {"/copias/nuvem/ligar", true},
      {"/envio/recebido", true},
      {"/sinc/ligar", true},
      {"/formularios/conta/1", true},
      {"/encaminhar/imagem", true},
      {"/whatsapp/alarme-ia/visto", true},
      {"/whatsapp/qr/conectar", true},
      {"/whatsapp/outra", false},
      {"/gagenda/srv/pode-tirar", true},
      {"/gagenda/ocupados/agora", true},
      {"/gagenda/ocupados", false},
      {"/agendar/srv", true},
      {"/agendar/servidor", true},
      {"/notif/srv", true},
      {"/notif/srv/", false},
      {"//dados", false},          // never cleaned
      {"/./dados", false},
      {"/dados?x=1", false},       // the caller gives the path without its query
      {"dados", false},
      {"", false},
      {"/", false},
      {"/sensor/estado", false},
      {"/conta/estado", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the path printed
  // names the row that failed.
  for (const auto& c : casos) EXPECT_EQ(eDaBase(c.caminho), c.daBase) << c.caminho;
}

// Walks the exact paths one by one, so that losing one of them fails by name.
TEST(CaminhosDaBase, TodosOsExatos) {
  const char* exatos[] = {
      "/dados", "/backup", "/whatsapp/estado", "/whatsapp/config", "/whatsapp/enviar", "/whatsapp/resumos",
      "/whatsapp/texto", "/whatsapp/preparar", "/whatsapp/modelos", "/whatsapp/mandar", "/whatsapp/visto",
      "/whatsapp/midia", "/whatsapp/custos", "/whatsapp/alarme-ia/visto", "/whatsapp/fila",
      "/whatsapp/fila/reenviar", "/whatsapp/qr", "/whatsapp/qr/conectar", "/whatsapp/qr/sair", "/whatsapp/modo", "/rede/ping", "/gagenda/estado",
      "/gagenda/ligar", "/gagenda/desligar", "/gagenda/opcoes", "/gagenda/pode-tirar", "/gagenda/srv/estado",
      "/gagenda/srv/ligar", "/gagenda/srv/desligar", "/gagenda/srv/opcoes", "/gagenda/srv/pode-tirar",
      "/gagenda/ocupados/agora", "/agendar/srv", "/agendar/servidor", "/notif/srv"};
  // Guards this array against an entry dropped or doubled by accident. It counts the array alone,
  // so a path newly added to eDaBase does not fail here and has to be added by hand, with the
  // count.
  EXPECT_EQ(std::size(exatos), 35u);
  for (const char* c : exatos) {
    EXPECT_TRUE(eDaBase(c)) << c;
    // An exact path must not work as a bare prefix: "/backup" belongs, "/backupx" does not. A
    // letter is appended rather than a slash because "/dados/" is itself accepted.
    EXPECT_FALSE(eDaBase(std::string(c) + "x")) << c;
  }
}
}  // namespace
