// The product's own images. Imported, so the build names each file by its content hash and
// the script refers to exactly those names.
import brontel from "../images/logo-brontel.svg";
import brontelDark from "../images/logo-brontel-scuro.svg";
import wordmarkDarkLettering from "../images/logo-dark.png";
import ferrovane from "../images/logo-ferrovane.svg";
import wordmarkWhiteLettering from "../images/logo-light.png";
import symbol from "../images/simbolo.png";

export const images = {
  wordmarkDarkLettering,
  wordmarkWhiteLettering,
  symbol,
  brontel,
  brontelDark,
  ferrovane,
};
