#pragma once
// What the download and the folder removal of the synced folders share while they run: the
// folders being removed and the downloads under way, both guarded by sincTrava.
#include <future>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

// One download under way: its cancel and the signal given once it has finished and cleaned up.
struct ScDownload {
  std::stop_source parar;
  std::promise<void> acabou;
  std::shared_future<void> fim = acabou.get_future().share();
};

// Absolute folder path → removals under way.
extern std::map<std::string, int> scApagando;
// Absolute path of the local file → its download.
extern std::map<std::string, std::shared_ptr<ScDownload>> scBaixando;

// The path is the folder or lies under it.
bool scDentroDe(const std::string& caminho, const std::string& pasta);
// The absolute path lies inside a folder being removed. The caller holds sincTrava.
bool scSendoApagado(const std::string& caminho);

// Under sincTrava, state loaded: the path's entry becomes a deletion with a new mark, queued.
void scRegistrarApagado(const std::string& caminho, const std::string& computador);
