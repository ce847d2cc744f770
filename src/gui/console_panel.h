#pragma once
// The console panel: the `console` channel's text in a read-only output and a one-line input
// whose lines go to the console. Text from any thread is buffered (at most 50 000 characters) and
// written by the GUI thread in one pass per delivery. This first form shows the text without its
// colours; the styled output, the history and the key bindings come with the main window's pane.
#include <wx/panel.h>

#include <memory>
#include <string>

#include "engine/channel.h"

class wxTextCtrl;

namespace corvel {
class Context;
}

namespace corvel::gui {

class ConsolePanel final : public wxPanel {
public:
  ConsolePanel(wxWindow* parent, Context& context);
  ~ConsolePanel() override;

  // Start and stop watching the console channel (the channel replays its last lines on start).
  void pane_show();
  void pane_hide();
  void clear();

  wxTextCtrl* input() const { return m_input; }
  wxTextCtrl* output() const { return m_output; }

  // Removes ANSI escape sequences.
  static std::string plain_text(std::string_view text);
  static constexpr size_t kBufferLimit = 50000;

private:
  struct Buffer;
  void on_enter(wxCommandEvent& event);
  void flush();

  Context& m_context;
  wxTextCtrl* m_input = nullptr;
  wxTextCtrl* m_output = nullptr;
  std::shared_ptr<Buffer> m_buffer;
  WatchToken m_watch = 0;
};

}  // namespace corvel::gui
