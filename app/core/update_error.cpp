/*
 * Builds the Italian text of a fault by visiting its variant with one overload per alternative.
 * The two faults that carry a SignatureError put its phrase after a prefix saying whose signature
 * failed, the manifest's or a package's, so both draw on one set of phrases. The test printers go
 * through the same functions, so a failed test shows the text that is logged.
 */
#include "app/core/update_error.h"

#include <ostream>

#include <fmt/format.h>

#include "platform/text/render.h"

namespace app::updates {

std::string_view signature_error_text(SignatureError error) {
  switch (error) {
    case SignatureError::KeyNotConfigured:
      return "chiave pubblica degli aggiornamenti non configurata";
    case SignatureError::KeyInvalid:
      return "chiave pubblica degli aggiornamenti non valida";
    case SignatureError::Unsigned:
      return "aggiornamento senza firma";
    case SignatureError::BadSignature:
      return "firma dell'aggiornamento non valida";
    case SignatureError::OtherKey:
      return "aggiornamento firmato con una chiave diversa da quella attesa";
  }
  // Reached by a value outside the enumerators, for instance from a cast. With no default label
  // above, the compiler can still warn when an enumerator is added without a text.
  return "firma dell'aggiornamento non valida";
}

namespace {

// std::visit needs an overload for every alternative, so a fault added to the variant without its
// text here does not compile.
struct Texts {
  std::string operator()(const update_error::ManifestSignature& e) const {
    return fmt::format("firma del manifesto: {}", signature_error_text(e.error));
  }
  std::string operator()(const update_error::InvalidManifest& e) const {
    return fmt::format("manifesto non valido: {}", e.description);
  }
  std::string operator()(const update_error::UnsupportedFormat& e) const {
    return fmt::format("formato del manifesto non supportato: {}", e.format);
  }
  std::string operator()(const update_error::WrongChannel& e) const {
    // The channel found comes first, the reverse of the struct's order: a beta manifest where
    // stable was expected reads "manifesto del canale beta, atteso stable".
    return fmt::format("manifesto del canale {}, atteso {}", e.found.wire_name(),
                       e.expected.wire_name());
  }
  std::string operator()(const update_error::Expired&) const { return "manifesto scaduto"; }
  std::string operator()(const update_error::InvalidVersion& e) const {
    return fmt::format("versione non valida: {}", e.text);
  }
  std::string operator()(const update_error::Downgrade& e) const {
    return fmt::format("versione {} inferiore a quella installata ({}): rifiutata", e.manifest,
                       e.installed);
  }
  std::string operator()(const update_error::PreReleaseOnStable& e) const {
    return fmt::format("versione di prova {} sul canale stabile: rifiutata", e.version);
  }
  std::string operator()(const update_error::NotHttps& e) const {
    return fmt::format("pacchetto per {}: indirizzo non HTTPS", e.platform_key);
  }
  std::string operator()(const update_error::PackageSignature& e) const {
    return fmt::format("pacchetto per {}: {}", e.platform_key, signature_error_text(e.error));
  }
  std::string operator()(const update_error::PackageVersionMismatch& e) const {
    // The signed version may be absent, so it goes through to_text, while the manifest's is a
    // plain string.
    return fmt::format("pacchetto per {}: firmato per la versione {}, il manifesto dice {}",
                       e.platform_key, platform::render::to_text(e.signed_version),
                       e.manifest_version);
  }
};

}  // namespace

std::string UpdateError::text() const { return std::visit(Texts{}, fault); }

void PrintTo(const UpdateError& error, std::ostream* out) { *out << error.text(); }
void PrintTo(SignatureError error, std::ostream* out) { *out << signature_error_text(error); }

}  // namespace app::updates
