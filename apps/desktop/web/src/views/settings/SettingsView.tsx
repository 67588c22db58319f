// The Settings view: a navigation column with "Account" and "Terminal".
// "Account" is selected each time the view opens.
import { useState } from "react";
import { TerminalSettings } from "./TerminalSettings";
import "./settings.css";

type Page = "account" | "terminal";

const pages: { page: Page; label: string }[] = [
  { page: "account", label: "Account" },
  { page: "terminal", label: "Terminal" },
];

export function SettingsView() {
  const [page, setPage] = useState<Page>("account");
  return (
    <div className="settings-view">
      <nav className="settings-nav">
        {pages.map((p) => (
          <button
            key={p.page}
            type="button"
            className={p.page === page ? "settings-entry active" : "settings-entry"}
            onClick={() => setPage(p.page)}
          >
            {p.label}
          </button>
        ))}
      </nav>
      {/* The account page comes with the account view; until then it shows nothing, as while the account is unknown. */}
      <div className="settings-page">{page === "terminal" && <TerminalSettings />}</div>
    </div>
  );
}
