// Global rules first: every other style sheet builds on them.
import "./global.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { windowLabelOfPage } from "../api";
import { installLinkHandler } from "./links";
import { askIosOnMac, isTouchPlatform } from "../ui/platform";
import { pageStore } from "../store";
import { writeStored } from "../store/storage";
import { startLayoutSaver } from "./restore/sessionRestore";

// The bridge starts with the page: it takes the window label and installs its event receiver now.
void windowLabelOfPage();
startLayoutSaver(pageStore, writeStored, {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as number),
});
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
