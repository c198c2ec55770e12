#include "whatsapp/whatsapp_lgpd.hpp"

#include <cstdio>

#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "shell/telefone.hpp"

namespace {
// The digits with the country code put in front of a national number.
std::string comPais(std::string_view tel) {
  std::string d = telDigitos(tel);
  return !d.empty() && d.size() <= 11 ? "55" + d : d;
}

bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

// The birth date at the start of nasc, when it is a valid year-month-day.
std::optional<DataHora> nascimento(std::string_view nasc) {
  int a = 0, m = 0, d = 0;
  if (nasc.size() < 10 || nasc[4] != '-' || nasc[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (nasc[i] < '0' || nasc[i] > '9') return std::nullopt;
  std::sscanf(std::string(nasc.substr(0, 10)).c_str(), "%d-%d-%d", &a, &m, &d);
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > dias[m - 1] + (m == 2 && bissexto(a))) return std::nullopt;
  DataHora r;
  r.ano = a, r.mes = m, r.dia = d;
  return r;
}

bool menor(const DataHora& n) {
  DataHora hoje = agora();
  int idade = hoje.ano - n.ano - ((hoje.mes < n.mes || (hoje.mes == n.mes && hoje.dia < n.dia)) ? 1 : 0);
  return idade < 18;
}

template <class T>
bool textoOuNada(const json& j, const char* nome, T& destino) {
  auto it = j.find(nome);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  destino = it->template get<std::string>();
  return true;
}
}  // namespace

std::optional<waPacNum> waPacNumDe(std::string_view registro) {
  auto j = jsonDecodificar(registro);
  if (!j || !j->is_object()) return std::nullopt;
  waPacNum p;
  if (!textoOuNada(*j, "tel", p.tel) || !textoOuNada(*j, "nasc", p.nasc) || !textoOuNada(*j, "respNome", p.respNome) ||
      !textoOuNada(*j, "respTel", p.respTel) || !textoOuNada(*j, "encTel", p.encTel))
    return std::nullopt;
  if (auto it = j->find("waSemAuto"); it != j->end()) p.waSemAuto = *it;
  return p;
}

std::string destino(const waPacNum& p) {
  if (aparar(p.respNome).empty() || comPais(p.respTel).size() < 12) return p.tel;
  auto n = nascimento(p.nasc);
  bool doResponsavel = n ? menor(*n) : comPais(p.tel).size() < 12;
  return doResponsavel ? p.respTel : p.tel;
}

bool waSemAutoLigado(const json& v) {
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return false;
  if (v.is_string()) return !aparar(v.get<std::string>()).empty();
  return true;
}

std::optional<waPrefPac> waPrefPacDe(std::string_view registro) {
  auto j = jsonDecodificar(registro);
  if (!j || !j->is_object()) return std::nullopt;
  waPrefPac p;
  auto pref = j->find("waPref");
  if (pref == j->end() || pref->is_null()) return p;
  if (!pref->is_object()) return std::nullopt;
  auto cons = pref->find("cons");
  if (cons == pref->end() || cons->is_null()) return p;
  if (!cons->is_object()) return std::nullopt;
  auto nao = cons->find("nao");
  if (nao == cons->end() || nao->is_null()) return p;
  if (!nao->is_boolean()) return std::nullopt;
  p.consNao = nao->get<bool>();
  return p;
}

std::string waNumSemAutoTrava(const Banco& b, std::string_view telefone) {
  std::string chave = chaveTel(telefone);
  if (chave.size() <= 9) return "";
  if (auto c = b.colecoes.find("config"); c != b.colecoes.end())
    if (auto r = c->second.find("waSemAuto"); r != c->second.end())
      if (auto j = jsonDecodificar(r->second); j && j->is_object())
        if (auto nums = j->find("nums"); nums != j->end() && nums->is_object() && nums->contains(chave))
          return "este número pediu para não receber mensagens automáticas";
  if (auto ps = b.colecoes.find("patients"); ps != b.colecoes.end())
    for (const auto& [id, bruto] : ps->second) {
      auto p = waPacNumDe(bruto);
      if (!p || !waSemAutoLigado(p->waSemAuto)) continue;
      if (chaveTel(p->tel) == chave || chaveTel(destino(*p)) == chave)
        return "quem recebe neste número pediu para não receber mensagens automáticas";
    }
  return "";
}
