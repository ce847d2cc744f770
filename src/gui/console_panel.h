#pragma once
// The console panel: the `console` channel's text in a read-only rich text output, its ANSI colours
// and attributes rendered in the console theme (light or dark, from the `themes` service), and a
// one-line input whose lines go to the console. Text from any thread is buffered (at most 50 000
// characters, the oldest dropped) and written by the GUI thread once per tick (kTick), at most
// kTickChars characters a tick, so a flood of output cannot stall the GUI: between ticks the GUI
// thread is free for everything else.
#include <wx/panel.h>
#include <wx/timer.h>

#include <chrono>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/richtext/richtextbuffer.h>

#include "engine/channel.h"
#include "gui/ansi_style.h"
#include "gui/pane_widget.h"

class wxTextCtrl;
class wxTextUrlEvent;

namespace corvel {
class Context;
}

namespace corvel::gui {

class ConsolePanel final : public wxPanel, public PaneWidget {
public:
  ConsolePanel(wxWindow* parent, Context& context);
  ~ConsolePanel() override;

  // Start and stop watching the console channel (the channel replays its last lines on start).
  void pane_show() override;
  void pane_hide() override;
  void clear();

  wxTextCtrl* input() const { return m_input; }
  wxTextCtrl* output() const { return m_output; }
  // Takes all the buffered text and writes it now.
  void flush();
  // One GUI tick's work: writes at most kTickChars of the buffered text (whole lines); what is
  // left waits for the next tick.
  void flush_tick();
  static constexpr std::chrono::milliseconds kTick{40};
  static constexpr size_t kTickChars = 16000;

  static constexpr size_t kBufferLimit = 50000;
  // What the output keeps: the oldest lines go beyond it.
  static constexpr size_t kOutputLimit = 100000;

  // The command history, newest first, at most `history_limit` (root setting, 50) entries; it is
  // read from "cmdhistory.log" in the user's configuration folder (oldest first, only appended
  // to) when the panel is made.
  const std::deque<std::string>& history() const { return m_history; }
  static std::deque<std::string> history_from_lines(const std::vector<std::string>& lines, size_t limit);
  // Enter: the input line goes to the history (memory and file) and to the console.
  void submit();
  // Up: the next older command into the input line, the insertion point at its end.
  void recall_previous();

private:
  struct Buffer;
  void on_enter(wxCommandEvent& event);
  void on_key(wxKeyEvent& event);
  void on_link(wxTextUrlEvent& event);
  std::filesystem::path history_file() const;
  void restyle();
  void write_ansi_line(std::string_view line);
  void write(const std::string& text);
  // Text arrived: write it now when the last tick is long enough ago, else at the next tick.
  void schedule_tick();

  Context& m_context;
  wxTextCtrl* m_input = nullptr;
  wxTextCtrl* m_output = nullptr;
  ConsoleTheme m_theme = ConsoleTheme::Light;
  wxRichTextAttr m_default;  // the theme's default style
  std::shared_ptr<Buffer> m_buffer;
  wxTimer m_tick;
  std::chrono::steady_clock::time_point m_last_tick{};
  ChannelPtr m_channel;  // watched from pane_show to pane_hide (it may outlive the context)
  WatchToken m_watch = 0;
  std::deque<std::string> m_history;
  size_t m_history_limit = 50;
  size_t m_position = 0;  // how far Up has walked back
};

}  // namespace corvel::gui
