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
  c.resposta.set_header("Cache-Control", "public, max-age=300");
  arquivoResp(c.pedido, c.resposta, ArquivoAberto{aberto, st}, tipoDe(nome));
  // the shared range check answers in the program's text; the service speaks JSON
  if (c.resposta.status == 416) c.erro(416, "O pedaço pedido passa do fim do vídeo.");
}
}  // namespace

Resultado<void> rotasVideos(Servico& s) {
  s.rota("GET /videos/", arquivo);
  return {};
}
