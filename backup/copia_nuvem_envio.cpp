/*
 * Seals blocks and uploads them through a bounded queue. The caller's thread cuts a file in
 * arquivo, or hands over one block with mandar, and enfileirar drops ids already in no_ and waits
 * while the queue is full. The workers take the pieces, seal those that came in plain and PUT
 * them; an error raises parar_, which stops the cutting and makes the workers discard the rest.
 * terminar closes the queue, joins the workers and returns the first error. The block cache
 * functions at the end stand apart from the uploader and share nothing with it but cnRef.
 */
#include "backup/copia_nuvem_envio.hpp"

#include <filesystem>

#include "backup/copia_nuvem_raizes.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/rotulos.hpp"
#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono_literals;

json cnRefsJSON(const std::vector<cnRef>& refs) {
  json r = json::array();
  for (const auto& x : refs) r.push_back({{"i", x.i}, {"t", x.t}});
  return r;
}

cnEnvio::cnEnvio(std::shared_ptr<const cnSegredos> seg, std::unordered_set<std::string> no)
    : seg_(std::move(seg)), no_(std::move(no)) {
  for (int i = 0; i < cnTrabalhadores; ++i) trabalhadores_.emplace_back([this] { trabalhar(); });
}

cnEnvio::~cnEnvio() {
  // terminar empties trabalhadores_, so a non-empty vector means that the caller never finished;
  // the error is dropped here because a destructor has nobody to give it to.
  if (!trabalhadores_.empty()) (void)terminar();
}

std::unique_ptr<cnEnvio> novoCnEnvio(std::shared_ptr<const cnSegredos> seg,
                                     std::unordered_set<std::string> no) {
  return std::make_unique<cnEnvio>(std::move(seg), std::move(no));
}

Resultado<std::vector<cnRef>> cnEnvio::arquivo(cnLeitor leitor) {
  if (!seladores_) seladores_ = std::make_unique<cnSeladores>();
  std::vector<cnRef> refs;
  cnSelarCom com;
  com.seg = seg_;
  com.pool = seladores_.get();
  com.conhecido = [this](const std::string& id) {
    std::lock_guard g(mu_);
    return no_.contains(id);
  };
  com.entregar = [&](cnPecaSelada&& p) {
    // The list gets each delivered piece before enfileirar decides on an upload, so a known block
    // still appears in the file's list; the id is copied here because the move below empties it.
    refs.push_back({p.id, p.t});
    if (prog) cnProgressoSoma(p.t);
    enfileirar({std::move(p.id), {}, std::move(p.selado)});
  };
  com.parar = [this] { return parar_.load(); };
  if (auto r = cnSelarArquivo(std::move(leitor), com); !r) return std::unexpected(r.error());
  return refs;
}

void cnEnvio::mandar(std::string id, std::string dados) { enfileirar({std::move(id), std::move(dados), {}}); }

void cnEnvio::enfileirar(Peca p) {
  {
    std::lock_guard g(mu_);
    // The id is claimed before its upload, so a chunk that repeats within the run is queued once.
    // An upload that fails leaves its id here, which is harmless only because the failure ends the
    // whole run.
    if (!no_.insert(p.id).second) return;
  }
  if (parar_) return;
  std::unique_lock g(filaMu_);
  // fechada_ is part of the condition so that terminar can wake a caller still waiting for space.
  temEspaco_.wait(g, [&] { return fila_.size() < cnFilaCapacidade || fechada_; });
  if (fechada_) return;  // a programming mistake: nothing is queued after terminar
  fila_.push_back(std::move(p));
  temPeca_.notify_one();
}

void cnEnvio::falhou(Erro e) {
  {
    std::lock_guard g(errMu_);
    if (!erro_) erro_ = std::move(e);
  }
  // Raised after erro_ is stored, so whoever sees the flag will find the error in place.
  parar_ = true;
}

void cnEnvio::trabalhar() {
  for (;;) {
    Peca p;
    {
      std::unique_lock g(filaMu_);
      temPeca_.wait(g, [&] { return !fila_.empty() || fechada_; });
      // A closed queue is still emptied first: pieces queued before terminar are sent before the
      // worker leaves.
      if (fila_.empty()) return;
      p = std::move(fila_.front());
      fila_.pop_front();
      temEspaco_.notify_one();
    }
    // The worker goes on popping instead of returning, because a caller may be blocked in
    // enfileirar and only a pop makes room for it.
    if (parar_) continue;  // drained: nothing more goes out after a failure
    if (falhaInjetada("nuvem-bloco")) {
      falhou(Erro("falha de teste no envio de bloco"));
      continue;
    }
    // Pieces from mandar arrive in plain and are sealed here, under a label made from their id.
    if (p.selado.empty()) {
      auto selado = seg_->cifrar(p.dados, rotulo::bloco(p.id));
      if (!selado) {
        falhou(selado.error());
        continue;
      }
      p.selado = std::move(*selado);
    }
    // Each worker changes its own copy; the member is shared by all of them.
    cnCabecalhos cab = this->cab;
    cab["Content-Type"] = "application/octet-stream";
    json resposta;
    auto r = cnPedirInsistindoCtx(paradaDoPrograma(), "PUT", "/api/nuvem/bloco/" + p.id, p.selado,
                                  cab, &resposta, 300s);
    if (!r) {
      falhou(r.error());
      continue;
    }
    if (!resposta.is_object()) {
      falhou(Erro("o serviço do Tavik respondeu ao envio de um bloco com algo que não é JSON"));
      continue;
    }
    ++novos_;
  }
}

Resultado<void> cnEnvio::terminar() {
  {
    std::lock_guard g(filaMu_);
    // Set under filaMu_, or a worker that has just tested the condition could go to sleep and miss
    // the notification.
    fechada_ = true;
  }
  temPeca_.notify_all();
  temEspaco_.notify_all();
  trabalhadores_.clear();  // joins
  std::lock_guard g(errMu_);
  if (erro_) return std::unexpected(*erro_);
  return {};
}

cnCache cnLerCache() {
  cnCache r;
  auto bytes = lerArquivo(arqCnArquivos());
  if (!bytes) return r;
  auto j = jsonDecodificar(*bytes);
  if (!j || !j->is_object()) return r;
  for (const auto& [k, v] : j->items()) {
    // the data file is cut from memory every run: an entry for it would only mislead
    if (k == "tavik/dados.json" || !v.is_object()) continue;
    cnCacheArq a;
    auto t = v.find("t"), m = v.find("m"), b = v.find("b");
    if (t == v.end() || m == v.end() || b == v.end() || !t->is_number_integer() ||
        !m->is_number_integer() || !b->is_array())
      continue;
    a.t = t->get<int64_t>();
    a.m = m->get<int64_t>();
    bool bom = true;
    for (const auto& x : *b) {
      if (!x.is_object() || !x.contains("i") || !x["i"].is_string() || !x.contains("t") ||
          !x["t"].is_number_integer()) {
        // One bad block drops the whole entry, since a partial list would describe a different
        // file; the other entries are kept.
        bom = false;
        break;
      }
      a.b.push_back({x["i"].get<std::string>(), x["t"].get<int64_t>()});
    }
    if (bom) r.emplace(k, std::move(a));
  }
  return r;
}

Resultado<void> cnGravarCache(const cnCache& c) {
  // a sorted map: keying an ordered one looks each key up one by one
  json j = json::object();
  for (const auto& [k, a] : c) {
    if (k == "tavik/dados.json") continue;
    json b = json::array();
    for (const auto& x : a.b) b.push_back({{"i", x.i}, {"t", x.t}});
    j[k] = {{"t", a.t}, {"m", a.m}, {"b", std::move(b)}};
  }
  std::error_code ec;
  std::filesystem::create_directories(pastaNuvem(), ec);
  return gravarJSON(arqCnArquivos(), j);
}

void cnApagarCache() {
  std::error_code ec;
  // A file that does not exist is no error for remove, and the overload with ec does not throw.
  std::filesystem::remove(arqCnArquivos(), ec);
}
