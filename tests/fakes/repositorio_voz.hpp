#pragma once
// A stand-in for the speech-model repository on 127.0.0.1: files by path, byte ranges as
// "bytes=N-", and switches for the faults a download meets (a range ignored, a connection cut or
// stalled after some bytes, more bytes than the file, other bytes, a status). Every GET is
// recorded with its Range header.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/apoio/servidor_local.hpp"

namespace falso {

struct RepositorioVoz {
  std::map<std::string, std::string> arquivos;  // path without the leading "/" → bytes
  // switches, read per request
  std::atomic<bool> ignorarFaixa{false};
  std::atomic<int> status{0};             // answer this status with an empty body
  std::atomic<long long> cortarEm{-1};    // the next answer closes after so many body bytes
  std::atomic<long long> pararEm{-1};     // the next answer goes quiet after so many body bytes
  std::chrono::milliseconds pararPor{0};  // ...for this long
  std::atomic<int> sobra{0};              // bytes added past each file's end
  std::atomic<bool> sempreSobra{false};   // the extra bytes on every answer, not only the next
  std::chrono::milliseconds porBloco{0};  // a pause after each 64 KiB sent

  apoio::ServidorLocal<> s;

  RepositorioVoz() {
    s.srv.set_keep_alive_max_count(1);  // no connection left waiting when the test ends
    s.srv.Get(R"(/(.*))", [this](const httplib::Request& q, httplib::Response& r) { servir(q, r); });
  }
  bool iniciar() { return s.iniciar(); }
  std::string url(const std::string& caminho = "/") const { return s.url(caminho); }

  std::vector<std::string> faixas() {
    std::lock_guard g(m_);
    return faixas_;
  }
  size_t pedidos() {
    std::lock_guard g(m_);
    return faixas_.size();
  }

 private:
  void servir(const httplib::Request& q, httplib::Response& r) {
    std::string faixa = q.get_header_value("Range");
    {
      std::lock_guard g(m_);
      faixas_.push_back(faixa);
    }
    // ranges are answered here, not by the library
    const_cast<httplib::Request&>(q).ranges.clear();
    if (int st = status.load()) {
      r.status = st;
      return;
    }
    auto it = arquivos.find(q.matches[1].str());
    if (it == arquivos.end()) {
      r.status = 404;
      return;
    }
    auto corpo = std::make_shared<std::string>(it->second);
    if (int n = sempreSobra ? sobra.load() : sobra.exchange(0); n > 0) corpo->append(size_t(n), 'x');
    size_t desde = 0;
    if (!faixa.empty() && !ignorarFaixa && faixa.starts_with("bytes=") && faixa.ends_with("-")) {
      desde = std::min(corpo->size(), size_t(std::stoull(faixa.substr(6))));
      r.status = 206;
      r.set_header("Content-Range", "bytes " + std::to_string(desde) + "-" + std::to_string(corpo->size() - 1) + "/" +
                                        std::to_string(corpo->size()));
    } else {
      r.status = 200;
    }
    const long long corte = cortarEm.exchange(-1), pausa = pararEm.exchange(-1);
    const auto porBlocoAgora = porBloco, pararPorAgora = pararPor;
    r.set_content_provider(corpo->size() - desde, "application/octet-stream",
                           [=](size_t off, size_t, httplib::DataSink& sink) {
                             size_t enviados = off;
                             while (enviados < corpo->size() - desde) {
                               size_t n = std::min<size_t>(65536, corpo->size() - desde - enviados);
                               if (corte >= 0) n = std::min<size_t>(n, size_t(corte) - std::min<size_t>(enviados, size_t(corte)));
                               if (pausa >= 0 && enviados < size_t(pausa)) n = std::min<size_t>(n, size_t(pausa) - enviados);
                               if (corte >= 0 && enviados >= size_t(corte)) return false;
                               if (n > 0 && !sink.write(corpo->data() + desde + enviados, n)) return false;
                               enviados += n;
                               if (pausa >= 0 && enviados == size_t(pausa))  // quiet until the client gives up
                                 for (auto fim = std::chrono::steady_clock::now() + pararPorAgora;
                                      std::chrono::steady_clock::now() < fim && sink.is_writable();)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               if (porBlocoAgora.count() > 0) std::this_thread::sleep_for(porBlocoAgora);
                             }
                             return true;
                           });
  }
  std::mutex m_;
  std::vector<std::string> faixas_;
};

}  // namespace falso
