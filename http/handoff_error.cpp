/*
 * Maps each kind of hand-off error to a fixed Italian phrase, extended with the reason or HTTP
 * status when the error holds one.
 */
#include "http/handoff_error.h"

namespace http {

std::string handoff_error_text(const HandoffError& error) {
  // One overload for each alternative and no catch-all, so a kind added to the variant without a
  // text here fails to compile.
  struct Text {
    std::string operator()(const HandoffError::ExcludedAccount&) const {
      return "account Brontel escluso";
    }
    std::string operator()(const HandoffError::TwoFactorRequired&) const {
      return "verifica in due passaggi richiesta";
    }
    std::string operator()(const HandoffError::Disabled& d) const {
      // The optional is tested before it is read: "motivo" gives "funzione disattivata (motivo)",
      // no reason the bare phrase.
      return d.reason ? "funzione disattivata (" + *d.reason + ")" : "funzione disattivata";
    }
    std::string operator()(const HandoffError::NotAvailable&) const {
      return "archivio senza la funzione (404)";
    }
    std::string operator()(const HandoffError::Timeout&) const { return "tempo scaduto"; }
    std::string operator()(const HandoffError::Network&) const { return "errore di rete"; }
    std::string operator()(const HandoffError::NoSession&) const {
      return "nessun accesso attivo";
    }
    std::string operator()(const HandoffError::PageNotAllowed&) const {
      return "pagina non ammessa";
    }
    std::string operator()(const HandoffError::InvalidAnswer&) const {
      return "errore: risposta non valida";
    }
    std::string operator()(const HandoffError::OtherSite&) const {
      return "errore: indirizzo di un altro sito";
    }
    std::string operator()(const HandoffError::Http& h) const {
      // 500 gives "errore: HTTP 500"; without a status the text is just "errore".
      return h.status ? "errore: HTTP " + std::to_string(*h.status) : "errore";
    }
  };
  return std::visit(Text{}, error.value);
}

}  // namespace http
