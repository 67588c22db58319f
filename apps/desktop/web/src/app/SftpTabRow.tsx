// The top bar's SFTP controls: the "SFTP" pseudo-tab while no SFTP tab
// exists, and the second row of SFTP tabs once one does.
import { pageStore, usePage } from "../store";
import { CloseButton } from "../ui/CloseButton";
import { PlusIcon } from "../ui/icons";
import { initialOf } from "../ui/platform";
import { pressable } from "../ui/pressable";
import { TabScroller } from "../ui/TabScroller";

const sftpBadgeColor = "#e0a63f";

export function SftpPseudoTab() {
  const none = usePage((s) => s.sftpTabs.length === 0);
  if (!none) return null;
  return (
    <button
      type="button"
      className="sftp-pseudo-tab"
      title="New SFTP tab"
      onClick={() => pageStore.getState().addSftpTab()}
    >
      SFTP
    </button>
  );
}

export function SftpTabRow() {
  const tabs = usePage((s) => s.sftpTabs);
  const activeId = usePage((s) => s.activeSftpTabId);
  const shown = usePage((s) => s.mainView === "sftp");
  const { setActiveSftpTab, removeSftpTab, addSftpTab } = pageStore.getState();
  if (tabs.length === 0) return null;
  const allTabs = tabs.map((tab) => ({ label: tab.title, action: () => setActiveSftpTab(tab.id) }));
  return (
    <div className="top-row sftp-row-tabs">
      <TabScroller menuItems={allTabs} selectedKey={shown ? activeId : null}>
        {tabs.map((tab) => (
          <div
            key={tab.id}
            className={shown && tab.id === activeId ? "sftp-tab selected" : "sftp-tab"}
            {...pressable(() => setActiveSftpTab(tab.id))}
            onClick={() => setActiveSftpTab(tab.id)}
          >
            <span className="tab-badge" style={{ background: sftpBadgeColor }}>
              {initialOf(tab.title)}
            </span>
            <span className="tab-title" title={tab.title}>
              {tab.title}
            </span>
            <CloseButton title="Close" onClose={() => removeSftpTab(tab.id)} />
          </div>
        ))}
      </TabScroller>
      <button type="button" className="icon-btn" title="New SFTP tab" aria-label="New SFTP tab" onClick={addSftpTab}>
        <PlusIcon />
      </button>
    </div>
  );
}
