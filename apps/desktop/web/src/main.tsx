import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./frame/AppRoot";
import { windowLabelOfPage } from "./bridge";
import { installLinkHandler } from "./links";
import { askIosOnMac, isTouchPlatform } from "./platform";
import "./styles.css";
import "./store";

// The bridge starts with the page: it takes the window label and installs its event receiver now.
void windowLabelOfPage();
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
