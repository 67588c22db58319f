#pragma once

// The plugins of the desktop window: native file dialogs, clipboard text
// and the system's default handler for URLs and paths (through GIO, never a
// shell command line).

#include <gtk/gtk.h>

#include "ipc/plugins.h"

namespace corvane::shell {

class GtkPlugins : public Plugins {
  public:
    explicit GtkPlugins(GtkWindow* parent) : parent_(parent) {}

    void open_dialog(DialogOptions options, Responder answer) override;
    void save_dialog(DialogOptions options, Responder answer) override;
    void read_clipboard(Responder answer) override;
    void write_clipboard(std::string text, Responder answer) override;
    void open_url(std::string url, Responder answer) override;
    void open_path(std::string path, Responder answer) override;

  private:
    void run_dialog(const DialogOptions& options, bool save, Responder answer);
    GtkWindow* parent_;
};

}  // namespace corvane::shell
