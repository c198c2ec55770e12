#pragma once
// One cloud backup run: the checks that this computer may back up and is the account's backup
// computer, the upload of every new block of the data and of the backed-up files, the sealed
// manifest of the version and its registration, and the outcome in the backup state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/copia_nuvem_envio.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"

// The service's answer about the account's backup.
struct cnEstadoServico {
  bool Ligada = false;
  bool Base = false;     // this computer is the account's backup computer
  bool TemBase = false;  // the account has one
  std::string BaseNome;
  std::string BaseDesde;
  int64_t Usado = 0;
  int64_t Cota = 0;
  int64_t Versoes = 0;
  std::string Ultima;
  std::string BaseVisto;

  bool outroBase() const { return TemBase && !Base; }
};
cnEstadoServico cnEstadoServicoDe(const json& j);

// One file of a version.
struct cnArq {
  std::string r, c;
  int64_t t = 0, m = 0;
  std::vector<cnRef> b;
};

// One run now; cnCopiaEmAndamento while another runs (nothing else happens then).
Resultado<void> cnCopiar();
// One pass of uploading and version making.
Resultado<void> cnCopiarUmaVez(std::shared_ptr<const cnSegredos> seg, const cnEstado& estado,
                               const cnEstadoServico& servico);
// Makes this computer the account's backup computer; comparado: the caller compared this
// computer's data with the newest version first.
Resultado<void> cnAssumir(std::shared_ptr<const cnSegredos> seg, bool comparado);
// The user text when another computer makes the account's backup.
std::string cnMsgOutroBase(const cnEstadoServico& servico);
// SHA-256 over the files' roots, paths and block ids: equal for the same contents at the same
// paths in the same order.
std::string cnResumo(const std::vector<cnArq>& arquivos);
// "20261213T203912Z-" and 8 random hex characters.
std::string cnNovaVersaoID();

// The module's state while a run goes on, for the status page and the file-folder sync.
bool cnRodando();
// Takes the run flag for work that must not overlap a run (false while one goes on); no run
// starts until cnSoltarVez.
bool cnSegurarVez();
void cnSoltarVez();
int64_t cnInicioDaCopia();  // Unix nanoseconds of the running (or last) run's start
// The change signature of the last successful run of this process (empty before one).
std::string cnAssinaturaCopiada();
void cnEsquecerAssinatura();
