/*
 * Decides from the URL path alone whether a request belongs to the base, by exact match first and
 * then by prefix.
 */
#include "network/caminhos_base.hpp"

#include <array>
#include <string>
#include <unordered_set>

namespace {
// A path here does not cover what lies beneath it: "/dados" needs its own entry beside the prefix
// "/dados/".
const std::unordered_set<std::string_view> exatos = {
    "/dados", "/backup", "/whatsapp/estado", "/whatsapp/config", "/whatsapp/enviar",
    "/whatsapp/resumos", "/whatsapp/texto", "/whatsapp/preparar", "/whatsapp/modelos",
    "/whatsapp/mandar", "/whatsapp/visto", "/whatsapp/midia", "/whatsapp/custos",
    "/whatsapp/alarme-ia/visto", "/whatsapp/fila", "/whatsapp/fila/reenviar", "/whatsapp/qr", "/whatsapp/qr/conectar",
    "/whatsapp/qr/sair", "/whatsapp/modo", "/rede/ping", "/gagenda/estado", "/gagenda/ligar",
    "/gagenda/desligar", "/gagenda/opcoes", "/gagenda/pode-tirar", "/gagenda/srv/estado",
    "/gagenda/srv/ligar", "/gagenda/srv/desligar", "/gagenda/srv/opcoes",
    "/gagenda/srv/pode-tirar", "/gagenda/ocupados/agora", "/agendar/srv", "/agendar/servidor",
    "/notif/srv"};

// Keep the count equal to the entries: a spare slot would be an empty prefix, which every path
// starts with. The closing slash keeps "/nfsex" from matching "/nfse/".
constexpr std::array<std::string_view, 11> prefixos = {
    "/dados/", "/tomografias/", "/sopro/", "/nanopix/", "/alliage/", "/nfse/",
    "/copias/", "/envio/", "/sinc/", "/formularios/", "/encaminhar/"};
}  // namespace

bool eDaBase(std::string_view caminho) {
  if (exatos.contains(caminho)) return true;
  for (auto p : prefixos)
    if (caminho.starts_with(p)) return true;
  return false;
}

// Both prefixes lie under "/encaminhar/", so eDaBase accepts these paths too.
bool rotaComTokenDaEstacao(std::string_view caminho) {
  return caminho.starts_with("/encaminhar/contrarref/") || caminho.starts_with("/encaminhar/area/");
}
