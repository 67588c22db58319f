// The "×" of a tab or a pane; its click does not reach what holds it.
import "./closeButton.css";

export function CloseButton({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <button
      type="button"
      className="tab-close"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      ×
    </button>
  );
}
