import { images } from "./images";

// Decorative: the name beside it says what it is.
export function AppSymbol({ small = false }: { small?: boolean }) {
  return (
    <img className={small ? "symbol small" : "symbol"} src={images.symbol} alt="" aria-hidden="true" />
  );
}
