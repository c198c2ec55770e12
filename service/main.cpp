// tavik-nuvem: the vendor's cloud service. Serves the program and the phones, and creates
// accounts and members for its administrator.
//
//   tavik-nuvem [--dados PASTA] [--endereco HOST] [--porta N] [--cert ARQ --chave ARQ] [--diario-dias N]
//               [--app PASTA] [--teste]
//   tavik-nuvem conta criar --email E --nome N [--usuario U] [--cro C] [--dados PASTA]
//   tavik-nuvem membro criar --conta ID|E-MAIL --usuario U --nome N --papel dentista|recepcao
//                            [--dados PASTA]
//   tavik-nuvem uso recusar|liberar --conta ID|E-MAIL [--dados PASTA]
//   tavik-nuvem whatsapp liberar|recusar --conta ID|E-MAIL [--dados PASTA]
//   tavik-nuvem whatsapp central --graph URL --phone-id ID --app-id ID [--dados PASTA]
//   tavik-nuvem whatsapp cota --conta ID|E-MAIL --por-dia N [--dados PASTA]
//   tavik-nuvem whatsapp suspender|reativar --conta ID|E-MAIL [--dados PASTA]
//   tavik-nuvem envio codigo --conta ID|E-MAIL [--dados PASTA]
//   tavik-nuvem gagenda --google-id ID --auth-url U --token-url U --api-url U [--dados PASTA]
// "--app" names the folder of the phone app served under "/app/" (by default the build's own
// app-dist/celular, when the service runs from a build folder).
// The commands that create read the password from standard input, "gagenda" the Google client's secret,
// "whatsapp central" the shared number's access token and then its app secret, one line each. Tutorial videos are the
// files of the folder "videos" of the data folder, "lista.json" their catalogue. The service prints the address it
// listens on, "tavik-nuvem ouvindo em http://127.0.0.1:<port>/", as its first line on standard
// output (port 0 takes a free one).
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "service/contas.hpp"
#include "service/envio.hpp"
#include "service/gagenda.hpp"
#include "service/grupos.hpp"
#include "service/uso.hpp"
#include "service/whatsapp.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/servidor.hpp"

namespace {
// Every group of paths, in the order they are registered. A new group: its file, its function in
// grupos.hpp, a line here.
const std::vector<Resultado<void> (*)(Servico&)> grupos = {
    rotasConta,
    rotasMembros,
    rotasRelatorios,
    rotasNuvem,
    rotasVersao,
    rotasSinc,
    rotasUso,
    rotasVideos,
    rotasTolvi,
    rotasWhatsapp,
    rotasWhatsappCentral,
    rotasEncaminhar,
    rotasFormularios,
    rotasAgendar,
    rotasNotif,
    rotasEnvio,
    rotasColega,
    rotasSemIA,
    rotasGagenda,
    rotasCelular,
};

constexpr int portaPadrao = 47680;

// Without "--app", the phone app of the build the service came from (build/service/tavik-nuvem
// beside build/app-dist/celular), when it is there.
std::string pastaAppDaCompilacao() {
  std::error_code ec;
  auto p = std::filesystem::path(pastaPrograma()).parent_path() / "app-dist" / "celular";
  return std::filesystem::is_regular_file(p / "index.html", ec) ? p.string() : "";
}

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
               "  tavik-nuvem [--dados PASTA] [--endereco HOST] [--porta N] [--cert ARQ --chave ARQ] [--diario-dias N]\n"
               "              [--app PASTA] [--teste]\n"
               "  tavik-nuvem conta criar --email E --nome N [--usuario U] [--cro C] [--dados PASTA]\n"
               "  tavik-nuvem membro criar --conta ID|E-MAIL --usuario U --nome N --papel dentista|recepcao [--dados PASTA]\n"
               "  tavik-nuvem uso recusar|liberar --conta ID|E-MAIL [--dados PASTA]\n"
               "  tavik-nuvem whatsapp liberar|recusar --conta ID|E-MAIL [--dados PASTA]\n"
               "  tavik-nuvem whatsapp central --graph URL --phone-id ID --app-id ID [--dados PASTA]\n"
               "  tavik-nuvem whatsapp cota --conta ID|E-MAIL --por-dia N [--dados PASTA]\n"
               "  tavik-nuvem whatsapp suspender|reativar --conta ID|E-MAIL [--dados PASTA]\n"
               "  tavik-nuvem envio codigo --conta ID|E-MAIL [--dados PASTA]\n"
               "  tavik-nuvem gagenda --google-id ID --auth-url U --token-url U --api-url U [--dados PASTA]\n"
               "(os comandos leem a senha da entrada padrão; \"gagenda\", a chave secreta do cliente Google;\n"
               " \"whatsapp central\", o token de acesso e depois a chave secreta do aplicativo, uma linha cada)\n";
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

// The shared WhatsApp number: its Meta number, or one account's quota or suspension.
int comandoCentral(Banco& b, const Opcoes& o) {
  const std::string& acao = o.posicionais[1];
  auto falhou = [](const Erro& e) {
    std::cerr << "tavik-nuvem: " << e.msg << "\n";
    return 1;
  };
  if (acao == "central") {
    WcNumero n{o.valor("graph"), o.valor("phone-id"), o.valor("app-id"), lerSenha(), lerSenha()};
    auto g = whatsappCentralConfigurar(b, o.valor("dados", "tavik-nuvem-dados"), n);
    if (!g) return falhou(g.error());
    std::cout << "gancho: " << g->caminho << " verificar: " << g->verificar << "\n";
    return 0;
  }
  std::optional<long long> porDia;
  if (acao == "cota") {
    std::string t = o.valor("por-dia");
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return uso();
    porDia = std::stoll(t);
  }
  std::optional<bool> suspensa;
  if (acao != "cota") suspensa = acao == "suspender";
  if (auto r = whatsappCentralRegras(b, o.valor("conta"), porDia, suspensa); !r) return falhou(r.error());
  std::cout << "regras do WhatsApp do Tavik guardadas\n";
  return 0;
}

int comando(const Opcoes& o) {
  const auto& p = o.posicionais;
  bool criar = p.size() == 2 && p[1] == "criar" && (p[0] == "conta" || p[0] == "membro");
  bool usoConta = p.size() == 2 && p[0] == "uso" && (p[1] == "recusar" || p[1] == "liberar");
  bool whatsapp = p.size() == 2 && p[0] == "whatsapp" && (p[1] == "recusar" || p[1] == "liberar");
  bool gagenda = p.size() == 1 && p[0] == "gagenda";
  bool codigo = p.size() == 2 && p[0] == "envio" && p[1] == "codigo";
  bool central = p.size() == 2 && p[0] == "whatsapp" &&
                 (p[1] == "central" || p[1] == "cota" || p[1] == "suspender" || p[1] == "reativar");
  if (!criar && !usoConta && !whatsapp && !gagenda && !codigo && !central) return uso();
  auto b = abrirBanco(o.valor("dados", "tavik-nuvem-dados"));
  if (!b) {
    std::cerr << "tavik-nuvem: " << b.error().msg << "\n";
    return 1;
  }
  if (codigo) {
    auto r = envioCodigo(**b, o.valor("conta"));
    if (!r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }
    std::cout << *r << "\n";
    return 0;
  }
  if (central) return comandoCentral(**b, o);
  if (usoConta || whatsapp) {
    auto r = usoConta ? usoRecusar(**b, o.valor("conta"), p[1] == "recusar")
                      : whatsappLiberar(**b, o.valor("conta"), p[1] == "liberar");
    if (!r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }
    return 0;
  }
  std::string senha = lerSenha();
  if (gagenda) {
    auto r = gagendaConfigurar(**b, o.valor("dados", "tavik-nuvem-dados"),
                               {o.valor("google-id"), o.valor("auth-url"), o.valor("token-url"), o.valor("api-url"),
                                senha});
    if (!r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }
    std::cout << "cliente Google guardado\n";
    return 0;
  }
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

// Every address the name resolves to is this computer's own (127.0.0.0/8 or ::1); a name that
// does not resolve is not. The text alone proves nothing: "127.evil" is a name like any other.
bool loopback(const std::string& h) {
  addrinfo dica{};
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  if (::getaddrinfo(h.c_str(), nullptr, &dica, &lista) != 0 || !lista) return false;
  bool todos = true;
  for (addrinfo* a = lista; a; a = a->ai_next) {
    if (a->ai_family == AF_INET)
      todos &= ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24 == 127;
    else
      todos &= a->ai_family == AF_INET6 &&
               IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
  }
  ::freeaddrinfo(lista);
  return todos;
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
  // how long journal entries a snapshot already covers are kept
  long long diasDiario = 30;
  if (std::string t = o.valor("diario-dias", "30");
      t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos ||
      (diasDiario = std::stoll(t)) < 1)
    return uso();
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
  (*s)->definirPastaApp(o.valor("app", pastaAppDaCompilacao()));
  for (auto g : grupos)
    if (auto r = g(**s); !r) {
      std::cerr << "tavik-nuvem: " << r.error().msg << "\n";
      return 1;
    }

  (*s)->definirDiasDiario(diasDiario);
  Servico* sv = s->get();
  Servidor srv(limitesServico(), cert, chave);
  if (!srv.valido()) {
    std::cerr << "tavik-nuvem: não consegui usar o certificado " << cert << " com a chave " << chave << "\n";
    return 1;
  }
  // what the library refuses before any path sees it also gets the error object
  srv.aoErro([](Resposta& r) {
    if (r.get_header_value("Content-Type").find("application/json") == std::string::npos &&
        !r.has_header("X-Tavik-Falha"))
      r.set_content("{\"erro\":\"Pedido inválido para o serviço do Tavik.\"}\n",
                    "application/json; charset=utf-8");
  });
  if (auto r = srv.abrir(host, porta); !r) {
    std::cerr << "tavik-nuvem: não consegui ouvir em " << host << ":" << porta << "\n";
    return 1;
  }
  std::string hostURL = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::cout << "tavik-nuvem ouvindo em " << (tls ? "https" : "http") << "://" << hostURL << ":"
            << srv.portaAberta() << "/" << std::endl;
  if (o.teste) logar("tavik-nuvem: modo de teste: registro de pedidos e falhas injetadas ligados");
  srv.iniciar([sv](Pedido& p, Resposta& r) { sv->atender(p, r); });

  // SIGTERM and SIGINT end the service cleanly, the store closed
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  int sinal = 0;
  sigwait(&sinais, &sinal);
  tolviEncerrar();
  whatsappEncerrar();
  srv.parar(std::chrono::seconds(5));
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
