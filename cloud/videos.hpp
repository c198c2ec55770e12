#pragma once
// The vendor's public catalogue of tutorial videos ("/videos/lista.json" at the service's
// address): fetched, checked entry by entry, cached, and handed to the page with the address the
// page loads the videos from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"

struct videoAjuda {
  std::string nome;  // ^[a-z0-9-]{1,40}$: the page builds the video's addresses from it
  std::string titulo;
  std::string descricao;
  int64_t dur = 0;  // seconds
  std::vector<std::string> temas;
  bool legenda = false;
};

// The whole exchange of one fetch; tests shorten it.
std::chrono::milliseconds& videosTempoLimite();

// One fetch of the catalogue; only the videos that pass every check, at most 300.
Resultado<std::vector<videoAjuda>> videosBuscar(const std::string& endereco);
// The cached or freshly fetched catalogue and the address it came from; nothing without a
// service, or for 2 minutes after a failed fetch.
std::pair<std::string, std::optional<std::vector<videoAjuda>>> videosLista();

// GET "/videos/lista".
void videosRotas(Roteador& r);
