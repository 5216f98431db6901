// Build step, run on the build machine and never linked into the product: rasterises the status
// icons from their SVG at every tray size and writes their pixels as a C++ table, so that the
// running program shows them without loading an SVG renderer (librsvg and libxml2, some 7 MB of
// the program's memory for five images it never draws again).
//
//   tray_icons <output file>
// writes the table `prerendered_icons` reads (app/tray/status_icons.h): every icon in the order
// of `TrayIcon`, each at every size of `kIconSizes`, as ARGB32 in network byte order.
#include <cstdio>
#include <fstream>
#include <string>

#include "app/tray/status_icons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_icons <output file>\n");
    return 2;
  }
  const auto icons = app::tray::rasterise_icons();
  if (!icons) {
    std::fprintf(stderr, "tray_icons: %s\n", icons.error().c_str());
    return 1;
  }
  std::string out =
      "// Written by scripts/tray_icons from the SVG of app/tray/status_icons.cpp; do not edit.\n"
      "#include \"app/tray/status_icons.h\"\n\n"
      "namespace app::tray {\n\n"
      "namespace {\n\n"
      "constexpr std::uint8_t kTrayIconPixels[] = {";
  std::size_t count = 0;
  for (const auto& images : *icons) {
    for (const auto& image : images) {
      for (const std::uint8_t byte : image.argb) {
        out += (count++ % 24 == 0) ? "\n    " : " ";
        out += std::to_string(byte) + ",";
      }
    }
  }
  out +=
      "\n};\n\n"
      "}  // namespace\n\n"
      "std::span<const std::uint8_t> prerendered_pixels() { return kTrayIconPixels; }\n\n"
      "}  // namespace app::tray\n";
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file.flush()) {
    std::fprintf(stderr, "tray_icons: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
