import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./frame/AppRoot";
import { installLinkHandler } from "./links";
import { askIosOnMac, isTouchPlatform } from "./platform";
import "./styles.css";
import "./store";

installLinkHandler(document);
if (isTouchPlatform) {
  document.body.classList.add("ios");
  askIosOnMac();
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
