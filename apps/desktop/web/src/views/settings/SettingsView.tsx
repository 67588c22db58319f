// The Settings view: a navigation column with "Account" and "Terminal".
// "Account" is selected each time the view opens.
import { useState } from "react";
import { AccountPage } from "./AccountPage";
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
      <div className="settings-page">{page === "account" ? <AccountPage /> : <TerminalSettings />}</div>
    </div>
  );
}
