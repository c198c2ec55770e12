#pragma once
// The clinic data's config record "gagenda": per professional, which computer (or the vendor's
// service) serves the Google binding and which calendar belongs to it. It syncs to every
// computer of the account; changes go through the entry for local changes as generic JSON, so
// that "fuso" and keys this program does not know survive.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// One professional's entry as read.
struct gaNaConfig {
  std::string comp, nome, desde, cal, gconta, chave;
};

// Takes sincTrava (then bancoTrava to read); mudar gets "porProf" and returns whether it changed
// it. Failures are logged and leave the record as it was. Never called with bancoTrava held.
void gaMexerNaConfig(const std::function<bool(nlohmann::json& porProf)>& mudar);
// A binding made on this computer (ligado), or an unbinding; manterCal keeps the calendar id
// for a later sign-in with the same Google account.
void gaAnotarNaConfig(const std::string& prof, bool ligado, const std::string& cal, const std::string& email,
                      std::optional<bool> manterCal = std::nullopt);
// A new calendar of a binding this computer serves.
void gaAnotarCalNaConfig(const std::string& prof, const std::string& cal);
// Releases every binding this computer serves (it became a station).
void gaLargarNaConfig();
// Takes bancoTrava; empty when absent or when the data cannot be loaded.
gaNaConfig gaLerNaConfig(const std::string& prof);

// One professional's entry of the record as the calendar passes read it; fields of another JSON
// type stay empty.
struct gaCfgProf {
  std::string comp, chave, chaveNova, cal, gconta;
  bool desligando = false, apagar = false, calOk = false;
};
struct gaCfg {
  std::string fuso;
  std::map<std::string, gaCfgProf> porProf;
};
// Takes bancoTrava; an empty record when absent or when the data cannot be loaded.
gaCfg gaLerCfg();
