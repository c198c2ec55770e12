#pragma once
// The catalogue of the clinic's message templates: the 20 the program sends, their status at Meta,
// their creation (the document template after Meta's upload of a sample PDF), and the 12-hour check
// of the per-minute task that creates the missing ones.
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/json.hpp"
#include "whatsapp/whatsapp_config.hpp"

struct waModeloDef {
  std::string nome;
  std::string categoria;  // "UTILITY" or "MARKETING"
  std::string texto;      // the body with "{{1}}", "{{2}}" ...
  std::vector<std::string> exemplo;  // one sample value per placeholder, given to Meta at creation
  std::vector<std::string> botoes;   // quick-reply labels
  bool comDoc = false;               // a PDF document header
  std::string rotulo;                // the label the page shows

  // The body with the values put in.
  std::string montar(const std::vector<std::string>& valores) const;
};

// The catalogue, in its fixed order.
const std::vector<waModeloDef>& waModelos();
// The entry of that name; null when the catalogue has none.
const waModeloDef* waModeloDe(std::string_view nome);

// The sample PDF of the document header: one blank A4 page, 193 bytes.
extern const std::string_view waExemploPdf;

struct waModeloSit {
  std::string Nome, Rotulo, Categoria, Status, Motivo;
};
ojson waModeloSitJSON(const waModeloSit& s);

// The status of every catalogue template in the settings' language, in catalogue order; Meta's
// list is read page after page (at most 10).
Resultado<std::vector<waModeloSit>> waModelosSituacao(const waConfig& c);
// Creates one template at Meta (uploading the sample first for the document header).
Resultado<void> waCriarModelo(const waConfig& c, const waModeloDef& m);
// Meta's resumable upload of the sample PDF: its handle.
Resultado<std::string> waSubirExemplo(const waConfig& c);
// Creates the templates the list shows as missing, each at most once in 12 hours, and writes the
// outcome into the list.
void waCriarFaltantes(std::vector<waModeloSit>& lista, const waConfig& c);
// The 12-hour check of the per-minute task.
void waModelosNovos(const std::string& pasta);
