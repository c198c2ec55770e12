#include "imaging/sqlite_leitor.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "base/memoria.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_registro.hpp"

namespace {

const char* const textoOcupado = "o banco está sendo gravado agora; tento de novo em instantes";
const char* const textoGrande = "o arquivo do programa do sensor passa de 512 MB: o Tavik não o lê";

// The rollback journal of a writer that is at work now: it opens, begins with the journal magic
// and changed less than 120 s ago. One a crashed writer left behind does not block reading.
bool sqlDiarioQuente(const std::string& caminho, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho + std::string(externos::sufixoDiario));
  if (!arq) return false;
  auto tam = (*arq)->tamanho();
  if (!tam || *tam < 8) return false;
  char cab[8];
  auto lidos = (*arq)->ler(0, cab, sizeof cab);
  if (!lidos || *lidos != 8 || std::memcmp(cab, externos::magicDiario.data(), 8) != 0) return false;
  auto quando = (*arq)->modificado();
  return quando && relogio::agoraSistema() - *quando < std::chrono::seconds(120);
}

Resultado<std::uint32_t> sqlContador(const std::string& caminho, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho);
  if (!arq) return std::unexpected(arq.error());
  char cab[100];
  auto lidos = (*arq)->ler(0, cab, sizeof cab);
  if (!lidos) return std::unexpected(lidos.error());
  if (*lidos < sizeof cab) return falha("arquivo curto demais para ser um banco SQLite");
  return sqlBe32({cab, sizeof cab}, 24);
}

// The log's salts, or nothing while there is no log header: a writer that checkpoints and
// starts its log anew between our reads changes them.
std::optional<std::string> salGravado(std::string_view log) {
  if (log.size() < 32) return std::nullopt;
  return std::string(log.substr(16, 8));
}

std::optional<std::string> salDoWal(const std::string& caminhoWal, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminhoWal);
  if (!arq) return std::nullopt;
  char cab[32];
  auto lidos = (*arq)->ler(0, cab, sizeof cab);
  if (!lidos) return std::nullopt;
  return salGravado({cab, *lidos});
}

struct SomaWal {
  std::uint32_t s0 = 0, s1 = 0;
  bool be = false;
  void somar(std::string_view d) {
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
      std::uint32_t x0, x1;
      std::memcpy(&x0, d.data() + i, 4);
      std::memcpy(&x1, d.data() + i + 4, 4);
      if (be) {
        x0 = __builtin_bswap32(x0);
        x1 = __builtin_bswap32(x1);
      }
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  }
  bool confere(std::string_view s, std::size_t pos) const { return sqlBe32(s, pos) == s0 && sqlBe32(s, pos + 4) == s1; }
};

// Lays the committed frames of the log over the snapshot. A log that cannot be used leaves the
// main file alone; a log that was started anew since its salts were taken means a busy writer.
Resultado<void> lerWal(sqlBanco& banco, const std::string& caminhoWal,
                       const std::optional<std::string>& salAntes, const sqlArquivos& fs) {
  auto lido = lerComTeto(caminhoWal, sqlTeto, fs);
  if (!lido && ehArquivoGrande(lido.error())) return std::unexpected(lido.error());
  auto guardado = std::make_shared<const std::string>(lido ? std::move(*lido) : std::string());
  std::string_view log = *guardado;
  // and still the same after our read: a restart writes the new header before its frames
  if (salGravado(log) != salAntes || salDoWal(caminhoWal, fs) != salAntes)
    return std::unexpected(errBancoOcupado());
  if (log.size() < 32) return {};
  std::uint32_t magic = sqlBe32(log, 0);
  if ((magic | 1) != externos::magicWalBE || sqlBe32(log, 8) != banco.tam) return {};
  SomaWal soma;
  soma.be = magic & 1;
  soma.somar(log.substr(0, 24));
  if (!soma.confere(log, 24)) return {};

  std::unordered_map<std::uint32_t, std::string_view> pendentes, gravadas;
  std::optional<std::uint32_t> tamanhoFinal;
  std::size_t quadro = 24 + std::size_t(banco.tam);
  for (std::size_t pos = 32; log.size() - pos >= quadro; pos += quadro) {
    std::string_view cab = log.substr(pos, 24);
    if (cab.substr(8, 8) != log.substr(16, 8)) break;
    soma.somar(cab.substr(0, 8));
    soma.somar(log.substr(pos + 24, banco.tam));
    if (!soma.confere(cab, 16)) break;
    pendentes[sqlBe32(cab, 0)] = log.substr(pos + 24, banco.tam);
    if (std::uint32_t apos = sqlBe32(cab, 4)) {
      for (auto& [n, pagina] : pendentes) gravadas[n] = pagina;
      pendentes.clear();
      tamanhoFinal = apos;
    }
  }
  if (gravadas.empty()) return {};
  banco.log = std::move(guardado);
  banco.wal = std::move(gravadas);
  banco.npag = *tamanhoFinal;
  if (auto p1 = banco.wal.find(1); p1 != banco.wal.end()) {
    std::uint32_t t = sqlBe32(p1->second, 56);
    banco.texto = t == 0 ? 1 : int(t);
  }
  return {};
}

Resultado<sqlBanco> sqlAbrirUmaVez(const std::string& caminho, const sqlArquivos& fs) {
  if (sqlDiarioQuente(caminho, fs)) return std::unexpected(errBancoOcupado());
  std::string caminhoWal = caminho + std::string(externos::sufixoWal);
  auto salAntes = salDoWal(caminhoWal, fs);
  auto c1 = sqlContador(caminho, fs);
  if (!c1) return std::unexpected(c1.error());
  auto copia = lerComTeto(caminho, sqlTeto, fs);
  if (!copia) return std::unexpected(copia.error());
  sqlBanco banco;
  banco.b = std::move(*copia);
  const std::string& b = banco.b;
  if (b.size() < 100 || std::string_view(b).substr(0, 16) != externos::magicBanco)
    return falha("o arquivo não é um banco SQLite");
  auto c2 = sqlContador(caminho, fs);
  if (!c2 || *c2 != *c1 || sqlBe32(b, 24) != *c1 || sqlDiarioQuente(caminho, fs))
    return std::unexpected(errBancoOcupado());

  auto u8 = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[i])); };
  std::uint32_t tam = u8(16) << 8 | u8(17);
  if (tam == 1) tam = 65536;
  if (tam < 512 || (tam & (tam - 1)) != 0) return falha("tamanho de página inválido no banco");
  banco.tam = tam;
  if (tam - u8(20) < 480) return falha("reserva de página inválida no banco");
  banco.util = tam - u8(20);
  std::uint32_t texto = sqlBe32(b, 56);
  banco.texto = texto == 0 ? 1 : int(texto);
  std::uint64_t npag = b.size() / tam;
  std::uint32_t declarado = sqlBe32(b, 28);
  if (declarado != 0 && sqlBe32(b, 92) == *c1 && declarado < npag) npag = declarado;
  banco.npag = std::uint32_t(std::min<std::uint64_t>(npag, UINT32_MAX));
  if (u8(18) == 2 || u8(19) == 2)
    if (auto r = lerWal(banco, caminhoWal, salAntes, fs); !r) return std::unexpected(r.error());
  return banco;
}

}  // namespace

Erro errBancoOcupado() {
  Erro e(textoOcupado);
  e.codigo = "banco-ocupado";
  return e;
}

Erro errArquivoGrande() {
  Erro e(textoGrande);
  e.codigo = "arquivo-grande";
  return e;
}

bool ehBancoOcupado(const Erro& e) { return e.codigo == "banco-ocupado"; }
bool ehArquivoGrande(const Erro& e) { return e.codigo == "arquivo-grande"; }

Resultado<std::string> lerComTeto(const std::string& caminho, std::uint64_t teto, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho);
  if (!arq) return std::unexpected(arq.error());
  auto tam = (*arq)->tamanho();
  if (!tam) return std::unexpected(tam.error());
  if (*tam > teto) return std::unexpected(errArquivoGrande());
  // one byte more than the cap tells a file that grew past it since its size was asked
  std::string dados;
  std::size_t lidos = 0;
  std::optional<Erro> erro;
  // the buffer is filled by the reads alone, never cleared first: a copy of up to 512 MiB
  auto encher = [&](char* p, std::size_t capacidade) {
    paginasGrandes(p + lidos, capacidade - lidos);
    for (;;) {
      auto n = (*arq)->ler(lidos, p + lidos, capacidade - lidos);
      if (!n) {
        erro = n.error();
        return lidos;
      }
      lidos += *n;
      if (*n == 0 || lidos == capacidade) return lidos;
    }
  };
  std::size_t capacidade = std::size_t(std::min(*tam, teto) + 1);
  for (;;) {
    dados.resize_and_overwrite(capacidade, encher);
    if (erro) return std::unexpected(*erro);
    if (lidos < capacidade || lidos > teto) break;
    capacidade = std::size_t(std::min<std::uint64_t>(teto + 1, std::uint64_t(capacidade) * 2));
  }
  if (lidos > teto) return std::unexpected(errArquivoGrande());
  return dados;
}

Resultado<sqlBanco> sqlAbrir(const std::string& caminho, const sqlAmbiente& amb) {
  Resultado<sqlBanco> r = falha(errBancoOcupado());
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    if (tentativa > 0) {
      if (amb.dormir) amb.dormir(std::chrono::milliseconds(150));
      else std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    try {
      r = sqlAbrirUmaVez(caminho, *amb.arquivos);
    } catch (const std::exception& e) {
      return falha(std::string("banco ilegível (") + e.what() + ")");
    }
    if (r || !ehBancoOcupado(r.error())) return r;
  }
  return r;
}
