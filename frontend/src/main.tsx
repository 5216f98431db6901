import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./root/Root";
import "./styles/index.css";
import { translate } from "./texts/translate";

document.title = translate("app.name");
const element = document.getElementById("root");
if (element) {
  createRoot(element).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
