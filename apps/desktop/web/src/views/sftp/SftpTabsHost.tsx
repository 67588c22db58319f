// Every SFTP tab's view, always mounted: a hidden tab keeps its sessions,
// its listings and its state.
import { usePage } from "../../store";
import { SftpTabView } from "./SftpTabView";

export function SftpTabsHost() {
  const tabs = usePage((s) => s.sftpTabs);
  const activeId = usePage((s) => s.activeSftpTabId);
  const shown = usePage((s) => s.mainView === "sftp");
  return (
    <>
      {tabs.map((tab) => (
        <SftpTabView
          key={tab.id}
          tabId={tab.id}
          visible={shown && tab.id === activeId}
          initial={{ left: tab.left, right: tab.right }}
        />
      ))}
    </>
  );
}
