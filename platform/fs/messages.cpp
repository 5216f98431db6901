/*
 * Builds FsError values from a table of message templates. Each of the three builders fetches its
 * row through entry_of, lets fill replace the placeholders, and returns the text with the row's
 * kind. Paths and reasons become display text before they are inserted, and a component becomes
 * quoted text. A template and a builder that do not fit together are caught by a CHECK when the
 * message is built.
 */
#include "platform/fs/messages.h"

#include "platform/check.h"
#include "platform/text/render.h"

namespace platform {

using enum FsMessage;

// Rows stand in the order of FsMessage, because entry_of uses the message as the index: NotFound
// is 1 and so the second row. A row inserted out of order shifts those after it.
const std::array<FsMessageEntry, 16> kFsMessages{{
    {InvalidComponent, FsErrorKind::InvalidName, "componente non valido {component} in {path}"},
    {NotFound, FsErrorKind::NotFound, "non trovato: {path}"},
    {TargetExists, FsErrorKind::AlreadyExists, "la destinazione esiste: {path}"},
    {IsAFolder, FsErrorKind::IsADirectory, "è una cartella: {path}"},
    {NotAFolder, FsErrorKind::NotADirectory, "non è una cartella: {path}"},
    {NotAFile, FsErrorKind::IsADirectory, "non è un file: {path}"},
    {ReadOnlyFile, FsErrorKind::PermissionDenied, "file in sola lettura: {path}"},
    {LinkUnsupported, FsErrorKind::Other,
     "collegamento simbolico o file speciale non supportato: {path}"},
    {RenameRoot, FsErrorKind::PermissionDenied, "impossibile rinominare la radice"},
    {RemoveRoot, FsErrorKind::PermissionDenied, "impossibile eliminare la radice"},
    {SetAsideRoot, FsErrorKind::PermissionDenied, "impossibile spostare la radice"},
    {TrashRoot, FsErrorKind::PermissionDenied, "impossibile spostare la radice nel cestino"},
    {NoLocalCopiesArea, FsErrorKind::PermissionDenied, "area delle copie locali non disponibile"},
    {TrashUnavailable, FsErrorKind::Locked, "cestino non disponibile per {path}: {reason}"},
    {NoAreaOnVolume, FsErrorKind::Other,
     "disco di rete o rimovibile senza area per le copie locali: {path} lasciato al suo posto"},
    {RootNotAFolder, FsErrorKind::NotADirectory, "la radice non è una cartella: {path}"},
}};

namespace {

const FsMessageEntry& entry_of(FsMessage message) {
  const FsMessageEntry& entry = kFsMessages[static_cast<std::size_t>(message)];
  CHECK(entry.id == message, "the message table is out of order");
  return entry;
}

// Fills the placeholders of `text`; a value is inserted as it is, never scanned again.
std::string fill(std::string_view text, std::string_view path, std::string_view second_name,
                 std::string_view second) {
  std::string out;
  std::size_t i = 0;
  // For "non trovato: {path}" the first 13 characters are copied one by one; then close is 18,
  // name is "path" and i moves to 19, the end.
  while (i < text.size()) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      CHECK(close != std::string_view::npos, "unclosed placeholder in a message");
      const std::string_view name = text.substr(i + 1, close - i - 1);
      if (name == "path") {
        out += path;
      } else {
        // fs_error passes no second name, so a template with {component} or {reason} fails here
        // when given to it. Those two messages have builders of their own.
        CHECK(name == second_name, "a message placeholder has no value");
        out += second;
      }
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

FsError fs_error(FsMessage message, std::string_view path) {
  const FsMessageEntry& entry = entry_of(message);
  return FsError{fill(entry.text, display_text(path), {}, {}), entry.kind};
}

FsError invalid_component_error(std::string_view component, const RelPath& path) {
  const FsMessageEntry& entry = entry_of(InvalidComponent);
  return FsError{
      fill(entry.text, display_text(path.text()), "component", render::quoted(component)),
      entry.kind};
}

FsError trash_unavailable_error(std::string_view path, std::string_view reason) {
  const FsMessageEntry& entry = entry_of(TrashUnavailable);
  return FsError{fill(entry.text, display_text(path), "reason", display_text(reason)), entry.kind};
}

}  // namespace platform
