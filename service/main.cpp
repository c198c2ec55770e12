// tavik-nuvem: the vendor's cloud service. Serves the program and the phones, and creates
// accounts and members for its administrator.
//
//   tavik-nuvem [--dados PASTA] [--endereco HOST] [--porta N] [--cert ARQ --chave ARQ] [--teste]
//   tavik-nuvem conta criar --email E --nome N [--usuario U] [--cro C] [--dados PASTA]
//   tavik-nuvem membro criar --conta ID|E-MAIL --usuario U --nome N --papel dentista|recepcao
//                            [--dados PASTA]
//   tavik-nuvem uso recusar|liberar --conta ID|E-MAIL [--dados PASTA]
// The commands that create read the password from standard input. Tutorial videos are the
// files of the folder "videos" of the data folder, "lista.json" their catalogue. The service prints the address it
// listens on, "tavik-nuvem ouvindo em http://127.0.0.1:<port>/", as its first line on standard
// output (port 0 takes a free one).
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "service/contas.hpp"
#include "service/grupos.hpp"
#include "service/uso.hpp"
#include "shell/arquivo.hpp"
#include "shell/log.hpp"

namespace {
// Every group of paths, in the order they are registered. A new group: its file, its function in
// grupos.hpp, a line here.
const std::vector<Resultado<void> (*)(Servico&)> grupos = {
    rotasConta,
    rotasRelatorios,
    rotasNuvem,
    rotasVersao,
    rotasSinc,
    rotasUso,
    rotasVideos,
};

constexpr int portaPadrao = 47680;

struct Opcoes {
  std::vector<std::string> posicionais;
  std::map<std::string, std::string> valores;
  bool teste = false;
  std::string valor(const std::string& k, const std::string& padrao = "") const {
    auto it = valores.find(k);
    return it == valores.end() ? padrao : it->second;
  }
};

int uso() {
  std::cerr << "uso:\n"
               "  tavik-nuvem [--dados PASTA] [--endereco HOST] [--porta N] [--cert ARQ --chave ARQ] [--teste]\n"
               "  tavik-nuvem conta criar --email E --nome N [--usuario U] [--cro C] [--dados PASTA]\n"
               "  tavik-nuvem membro criar --conta ID|E-MAIL --usuario U --nome N --papel dentista|recepcao [--dados PASTA]\n"
               "  tavik-nuvem uso recusar|liberar --conta ID|E-MAIL [--dados PASTA]\n"
               "(os comandos leem a senha da entrada padrão)\n";
  return 2;
}

std::optional<Opcoes> lerOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--teste") {
      o.teste = true;
    } else if (a.starts_with("--")) {
      if (i + 1 >= argc) return std::nullopt;
      o.valores[a.substr(2)] = argv[++i];
    } else {
      o.posicionais.push_back(a);
    }
  }
  return o;
}

// One line of standard input, not echoed on a terminal.
std::string lerSenha() {
  bool terminal = ::isatty(0);
  termios antes{};
  if (terminal) {
    std::cerr << "Senha: " << std::flush;
    ::tcgetattr(0, &antes);
    termios sem = antes;
    sem.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(0, TCSANOW, &sem);
  }
  std::string s;
  std::getline(std::cin, s);
  if (terminal) {
    ::tcsetattr(0, TCSANOW, &antes);
    std::cerr << "\n";
  }
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

Resultado<std::unique_ptr<Banco>> abrirBanco(const std::string& dados) {
  if (auto r = criarPasta(dados); !r) return std::unexpected(r.error());
  auto b = Banco::abrir(dados + "/nuvem.db");
  if (!b) return b;
  if (auto r = contasEsquema(**b); !r) return std::unexpected(r.error());
  return b;
}

int comando(const Opcoes& o) {
  const auto& p = o.posicionais;
  bool criar = p.size() == 2 && p[1] == "criar" && (p[0] == "conta" || p[0] == "membro");
  bool usoConta = p.size() == 2 && p[0] == "uso" && (p[1] == "recusar" || p[1] == "liberar");
  if (!criar && !usoConta) return uso();
  auto b = abrirBanco(o.valor("dados", "tavik-nuvem-dados"));
  if (!b) {
    std::cerr << "tavik-nuvem: " << b.error().msg << "\n";
    return 1;
  }
  if (usoConta) {
    if (auto r = usoRecusar(**b, o.valor("conta"), p[1] == "recusar"); !r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }
    return 0;
  }
  std::string senha = lerSenha();
  Resultado<std::string> id =
      p[0] == "conta"
          ? contaCriar(**b, o.valor("email"), o.valor("nome"), o.valor("usuario"), o.valor("cro"), senha)
          : membroCriar(**b, o.valor("conta"), o.valor("usuario"), o.valor("nome"), o.valor("papel"), senha);
  if (!id) {
    std::cerr << "tavik-nuvem: " << id.error().msg << "\n";
    return 1;
  }
  std::cout << *id << "\n";
  return 0;
}

bool loopback(const std::string& h) {
  return h == "localhost" || h == "::1" || h.starts_with("127.");
}

int servir(const Opcoes& o) {
  std::string host = o.valor("endereco", "127.0.0.1");
  std::string cert = o.valor("cert"), chave = o.valor("chave");
  int porta = portaPadrao;
  try {
    porta = std::stoi(o.valor("porta", std::to_string(portaPadrao)));
  } catch (const std::exception&) {
    return uso();
  }
  if (cert.empty() != chave.empty()) return uso();
  bool tls = !cert.empty();
  // passwords and tokens never cross a network in the clear
  if (!tls && !loopback(host)) {
    std::cerr << "tavik-nuvem: sem --cert e --chave o serviço só atende no próprio computador "
                 "(127.0.0.1)\n";
    return 1;
  }
  if (o.teste && !loopback(host)) {
    std::cerr << "tavik-nuvem: o modo de teste só atende no próprio computador\n";
    return 1;
  }

  auto s = Servico::abrir(o.valor("dados", "tavik-nuvem-dados"), o.teste);
  if (!s) {
    std::cerr << "tavik-nuvem: " << s.error().msg << "\n";
    return 1;
  }
  for (auto g : grupos)
    if (auto r = g(**s); !r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }

  std::unique_ptr<httplib::Server> srv;
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), chave.c_str());
    if (!ssl->is_valid()) {
      std::cerr << "tavik-nuvem: não consegui usar o certificado " << cert << " com a chave " << chave << "\n";
      return 1;
    }
    srv = std::move(ssl);
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  Servico* sv = s->get();
  // long requests (uploads, long polls) must not starve the others
  srv->new_task_queue = [] { return new httplib::ThreadPool(64); };
  srv->set_read_timeout(std::chrono::seconds(20));
  srv->set_write_timeout(std::chrono::seconds(120));
  srv->set_payload_max_length(std::numeric_limits<size_t>::max());  // each path reads to its own limit
  auto comCorpo = [sv](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& l) {
    sv->atender(q, r, &l);
  };
  auto semCorpo = [sv](const httplib::Request& q, httplib::Response& r) { sv->atender(q, r, nullptr); };
  srv->Get(".*", semCorpo);
  srv->Options(".*", semCorpo);
  srv->Post(".*", comCorpo);
  srv->Put(".*", comCorpo);
  srv->Patch(".*", comCorpo);
  srv->Delete(".*", comCorpo);
  // what the library refuses before any path sees it also gets the error object
  srv->set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (r.body.empty() && !r.has_header("X-Tavik-Falha"))
      r.set_content("{\"erro\":\"Pedido inválido para o serviço do Tavik.\"}\n",
                    "application/json; charset=utf-8");
  });

  int tomada = porta == 0 ? srv->bind_to_any_port(host) : (srv->bind_to_port(host, porta) ? porta : -1);
  if (tomada <= 0) {
    std::cerr << "tavik-nuvem: não consegui ouvir em " << host << ":" << porta << "\n";
    return 1;
  }
  std::string hostURL = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::cout << "tavik-nuvem ouvindo em " << (tls ? "https" : "http") << "://" << hostURL << ":"
            << tomada << "/" << std::endl;
  if (o.teste) logar("tavik-nuvem: modo de teste: registro de pedidos e falhas injetadas ligados");

  // SIGTERM and SIGINT end the service cleanly, the store closed; the waiter is joined on the way out
  std::jthread vigia([&srv](std::stop_token st) {
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    const timespec passo{0, 200'000'000};
    while (!st.stop_requested())
      if (sigtimedwait(&sinais, nullptr, &passo) > 0) return srv->stop();
  });
  srv->listen_after_bind();
  logar("tavik-nuvem encerrado");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  ::umask(077);  // the store holds account data: files 0600, folders 0700
  signal(SIGPIPE, SIG_IGN);
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);  // every thread leaves them to the waiter

  auto o = lerOpcoes(argc, argv);
  if (!o) return uso();
  if (!o->posicionais.empty()) return comando(*o);
  return servir(*o);
}
