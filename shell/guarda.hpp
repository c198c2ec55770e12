#pragma once
// The three layers between the socket and the router.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"

// The paths the secret has always covered: these prefixes and exact paths. Each route's
// registration decides; the tests hold this list against the route table so that no route
// under it is opened by mistake.
inline constexpr std::array<std::string_view, 28> prefixosComSegredo = {
    "/whatsapp/",  "/tomografias/", "/assinatura/", "/envio/",       "/formularios/", "/encaminhar/",
    "/copias/",    "/sinc/",        "/sopro/",      "/nanopix/",     "/alliage/",     "/sensor/",
    "/sistema/",   "/nfse/",        "/rede/",       "/dados/",       "/ia/nativa/",   "/ia/nuvem/",
    "/instagram/", "/conta/",       "/uso/",        "/atualizacao/", "/videos/",      "/voz/",
    "/tolvi/",     "/gagenda/",     "/agendar/",    "/notif/"};
inline constexpr std::array<std::string_view, 3> exatasComSegredo = {"/abrir-backups", "/dados",
                                                                     "/instalar-modelo"};
// The one path under those prefixes that is open: the browser returns here from the Google sign-in.
inline constexpr std::string_view voltaDoGoogle = "/gagenda/volta";

// True when the path belongs to the open account's data.
bool rotaDaPasta(const std::string& caminho);

// Host, origin, session secret and account checks; a refusal never reaches what follows. The
// secret is asked for as the route that would serve the request was registered.
Manipulador protegido(std::vector<std::string> origens, const Roteador& rotas, Manipulador proximo);
// Login-role limits, then the base's routes on a station, then the router.
Manipulador despachante(const Roteador& roteador);
