import { translate } from "../texts/translate";
import { images } from "./images";

// The wordmark as a pair: the dark lettering for the light theme, the white for the dark one;
// the style sheet shows exactly one of them.
export function ProductLogo({ className = "logo" }: { className?: string }) {
  const alt = translate("app.brand");
  return (
    <>
      <img className={`${className} only-light`} src={images.wordmarkDarkLettering} alt={alt} />
      <img className={`${className} only-dark`} src={images.wordmarkWhiteLettering} alt={alt} />
    </>
  );
}
