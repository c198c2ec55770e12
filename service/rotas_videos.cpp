// "/videos/": the public tutorial videos, outside "/api/" and without a token. They are the files
// an administrator places in the folder "videos" of the data folder: "lista.json" (the catalogue,
// {"videos": [...]}), and each video and poster by the names the catalogue gives.
#include <sys/stat.h>

#include "service/grupos.hpp"

namespace {
std::string tipoDe(const std::string& nome) {
  static const std::pair<std::string_view, std::string_view> tipos[] = {
      {".json", "application/json; charset=utf-8"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
      {".jpg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"},
      {".vtt", "text/vtt; charset=utf-8"}};
  for (const auto& [fim, tipo] : tipos)
    if (nome.ends_with(fim)) return std::string(tipo);
  return "application/octet-stream";
}

void arquivo(Chamada& c) {
  std::string nome = c.pedido.caminho().substr(std::string_view("/videos/").size());
  // one segment of a fixed alphabet: no folder of the request ever leaves "videos"
  if (!nomeDeArquivo(nome)) return c.erro(404, "Este vídeo não existe.");
  std::string arq = c.servico.pastaDados() + "/videos/" + nome;
  auto aberto = abrirLeitura(arq);
  if (!aberto) return c.erro(404, nome == "lista.json" ? "Nenhum vídeo foi publicado ainda." : "Este vídeo não existe.");
  struct stat st;
  if (::fstat(aberto->get(), &st) != 0 || !S_ISREG(st.st_mode)) return c.erro(404, "Este vídeo não existe.");
  // the library cuts a Range itself from this provider, so a player can seek; one that starts
  // past the end is refused here, as the library would send a broken answer
  const auto& pedacos = c.pedido.bruto().ranges;
  for (const auto& [inicio, fim] : pedacos)
    if (inicio >= st.st_size || (inicio < 0 && fim <= 0)) {
      const_cast<httplib::Request&>(c.pedido.bruto()).ranges.clear();  // this answer goes whole
      c.resposta.set_header("Content-Range", "bytes */" + std::to_string(st.st_size));
      return c.erro(416, "O pedaço pedido passa do fim do vídeo.");
    }
  c.resposta.status = pedacos.empty() ? 200 : 206;
  c.resposta.set_header("Cache-Control", "public, max-age=300");
  enviarArquivo(c.resposta, aberto, 0, size_t(st.st_size), tipoDe(nome));
}
}  // namespace

Resultado<void> rotasVideos(Servico& s) {
  s.rota("GET /videos/", arquivo);
  return {};
}
