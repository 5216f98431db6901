/*
 * Compares the finished text and kind of each file-system message with literals, then checks two
 * rules behind them. The first test goes through the three public builders and has at least one
 * row for each of the sixteen messages. The second feeds them values that look like placeholders
 * or are not UTF-8. The third reads the table directly to check its order.
 */
#include "platform/fs/messages.h"

#include <gtest/gtest.h>

namespace platform {
namespace {
namespace fs_messages_test {

TEST(FsMessages, EveryMessageReadsAsUsersSeeIt) {
  const std::string path = "/home/anna/Velucarta/docs/a.txt";
  // The component is quoted and the path is not, so a tab appears as a backslash and a t in the
  // one and as a raw tab in the other. RemoveRoot is given "/ignored", for which its text has no
  // placeholder and which must not show up.
  const struct {
    FsError error;
    const char* message;
    FsErrorKind kind;
  } cases[] = {
      {invalid_component_error("..", RelPath({"docs", "..", "x"})),
       "componente non valido \"..\" in docs/../x", FsErrorKind::InvalidName},
      {invalid_component_error("a\tb", RelPath({"a\tb"})),
       "componente non valido \"a\\tb\" in a\tb", FsErrorKind::InvalidName},
      {fs_error(FsMessage::NotFound, path), "non trovato: /home/anna/Velucarta/docs/a.txt",
       FsErrorKind::NotFound},
      {fs_error(FsMessage::TargetExists, path),
       "la destinazione esiste: /home/anna/Velucarta/docs/a.txt", FsErrorKind::AlreadyExists},
      {fs_error(FsMessage::IsAFolder, "/r/d"), "è una cartella: /r/d", FsErrorKind::IsADirectory},
      {fs_error(FsMessage::NotAFolder, "/r/f"), "non è una cartella: /r/f",
       FsErrorKind::NotADirectory},
      {fs_error(FsMessage::NotAFile, "/r/d"), "non è un file: /r/d", FsErrorKind::IsADirectory},
      {fs_error(FsMessage::ReadOnlyFile, "/r/f"), "file in sola lettura: /r/f",
       FsErrorKind::PermissionDenied},
      {fs_error(FsMessage::LinkUnsupported, "/r/l"),
       "collegamento simbolico o file speciale non supportato: /r/l", FsErrorKind::Other},
      {fs_error(FsMessage::RenameRoot), "impossibile rinominare la radice",
       FsErrorKind::PermissionDenied},
      {fs_error(FsMessage::RemoveRoot, "/ignored"), "impossibile eliminare la radice",
       FsErrorKind::PermissionDenied},
      {fs_error(FsMessage::SetAsideRoot), "impossibile spostare la radice",
       FsErrorKind::PermissionDenied},
      {fs_error(FsMessage::TrashRoot), "impossibile spostare la radice nel cestino",
       FsErrorKind::PermissionDenied},
      {fs_error(FsMessage::NoLocalCopiesArea), "area delle copie locali non disponibile",
       FsErrorKind::PermissionDenied},
      {trash_unavailable_error("/r/f", "nessun cestino per questo volume"),
       "cestino non disponibile per /r/f: nessun cestino per questo volume", FsErrorKind::Locked},
      {fs_error(FsMessage::NoAreaOnVolume, "/media/usb/f"),
       "disco di rete o rimovibile senza area per le copie locali: /media/usb/f lasciato al suo "
       "posto",
       FsErrorKind::Other},
      {fs_error(FsMessage::RootNotAFolder, "/home/anna/file"),
       "la radice non è una cartella: /home/anna/file", FsErrorKind::NotADirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message, c.message);
    // The message is printed with a wrong kind, because the kind alone would not tell which row
    // failed.
    EXPECT_EQ(c.error.kind, c.kind) << c.message;
  }
}

TEST(FsMessages, ValuesAreInsertedAsTheyAre) {
  // A placeholder-like text in a value is not expanded again, and bytes that are not UTF-8
  // never reach a message.
  EXPECT_EQ(fs_error(FsMessage::NotFound, "/r/{path}").message, "non trovato: /r/{path}");
  // Each value holds the name of the other's placeholder. A second pass over the result would
  // expand them; a single pass leaves both as given.
  EXPECT_EQ(trash_unavailable_error("/r/{reason}", "{path}").message,
            "cestino non disponibile per /r/{reason}: {path}");
  EXPECT_EQ(fs_error(FsMessage::NotFound, "/r/\xfe").message, "non trovato: /r/\uFFFD");
  EXPECT_EQ(trash_unavailable_error("/r", "bad\xff").message,
            "cestino non disponibile per /r: bad\uFFFD");
  // The stray byte is replaced on both routes: by the quoting for the component and by the display
  // text for the path.
  EXPECT_EQ(invalid_component_error("\xff", RelPath({"\xff"})).message,
            "componente non valido \"\uFFFD\" in \uFFFD");
}

TEST(FsMessages, TheTableFollowsTheEnumeration) {
  // The loop looks at every row, whereas entry_of checks just the one it is asked for.
  for (std::size_t i = 0; i < kFsMessages.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kFsMessages[i].id), i);
  }
}

}  // namespace fs_messages_test
}  // namespace
}  // namespace platform
