// The Italian messages of the file-system errors that this layer raises itself (as opposed to
// the generic "{description}: {path}" of a failed system call, see os_error). One table serves
// every FileSystem implementation, so the in-memory one used by tests and the real one cannot
// drift apart in wording or in kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/fs/fs_error.h"
#include "platform/fs/rel_path.h"

namespace platform {

enum class FsMessage : std::uint8_t {
  InvalidComponent,   // "componente non valido {component} in {path}"
  NotFound,           // "non trovato: {path}"
  TargetExists,       // "la destinazione esiste: {path}"
  IsAFolder,          // "è una cartella: {path}"
  NotAFolder,         // "non è una cartella: {path}"
  NotAFile,           // "non è un file: {path}"
  ReadOnlyFile,       // "file in sola lettura: {path}"
  LinkUnsupported,    // "collegamento simbolico o file speciale non supportato: {path}"
  RenameRoot,         // "impossibile rinominare la radice"
  RemoveRoot,         // "impossibile eliminare la radice"
  SetAsideRoot,       // "impossibile spostare la radice"
  TrashRoot,          // "impossibile spostare la radice nel cestino"
  NoLocalCopiesArea,  // "area delle copie locali non disponibile"
  TrashUnavailable,   // "cestino non disponibile per {path}: {reason}"
  NoAreaOnVolume,     // "disco di rete o rimovibile senza area per le copie locali: ..."
  RootNotAFolder,     // "la radice non è una cartella: {path}"
};

struct FsMessageEntry {
  FsMessage id;
  FsErrorKind kind;
  // The text with its placeholders: {path}, and {component} or {reason} where the entry has one.
  std::string_view text;
};

// Indexed by FsMessage.
extern const std::array<FsMessageEntry, 16> kFsMessages;

// The error of an entry whose only placeholder is {path} (or that has none; `path` is then
// ignored). `path` is absolute, raw bytes; it is written as display text.
FsError fs_error(FsMessage message, std::string_view path = {});

// "componente non valido {component} in {path}": the component quoted with escapes, the path
// relative and "/"-joined.
FsError invalid_component_error(std::string_view component, const RelPath& path);

// "cestino non disponibile per {path}: {reason}", kind Locked.
FsError trash_unavailable_error(std::string_view path, std::string_view reason);

}  // namespace platform
