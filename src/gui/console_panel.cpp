#include "gui/console_panel.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/user_path.h"
#include "gui/desktop.h"
#include "gui/main_thread.h"
#include "gui/themes.h"

namespace corvel::gui {

struct ConsolePanel::Buffer {
  std::mutex lock;  // guards text, queued and panel
  std::string text;
  bool queued = false;
  ConsolePanel* panel = nullptr;  // cleared when the panel goes
};

ConsolePanel::ConsolePanel(wxWindow* parent, Context& context)
    : wxPanel(parent), m_context(context), m_buffer(std::make_shared<Buffer>()) {
  m_buffer->panel = this;
  m_tick.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { flush_tick(); });
  // The toolkit's native rich text view: it takes appends of thousands of styled lines a second,
  // which the generic rich-text control cannot.
  m_output = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_AUTO_URL | wxVSCROLL | wxALWAYS_SHOW_SB);
  m_input = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_output, 1, wxEXPAND);
  sizer->Add(m_input, 0, wxEXPAND);
  SetSizer(sizer);
  m_input->Bind(wxEVT_TEXT_ENTER, &ConsolePanel::on_enter, this);
  m_input->Bind(wxEVT_KEY_DOWN, &ConsolePanel::on_key, this);
  // Web addresses in the output are marked by the control; a double click opens one.
  m_output->Bind(wxEVT_TEXT_URL, &ConsolePanel::on_link, this);
  restyle();
  m_history_limit = static_cast<size_t>(std::max<int64_t>(0, m_context.engine().root().setting<int64_t>("history_limit", 50)));
  std::vector<std::string> lines;
  std::ifstream in(history_file());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  m_history = history_from_lines(lines, m_history_limit);
}

std::deque<std::string> ConsolePanel::history_from_lines(const std::vector<std::string>& lines, size_t limit) {
  std::deque<std::string> history;
  for (auto it = lines.rbegin(); it != lines.rend() && history.size() < limit; ++it)
    if (std::find(history.begin(), history.end(), *it) == history.end()) history.push_back(*it);
  return history;
}

std::filesystem::path ConsolePanel::history_file() const {
  return get_user_path(m_context.engine().name()) / "cmdhistory.log";
}

void ConsolePanel::restyle() {
  auto themes = std::dynamic_pointer_cast<Themes>(m_context.engine().active_service("themes"));
  m_theme = themes && themes->dark() ? ConsoleTheme::Dark : ConsoleTheme::Light;
  m_default = console_default_style(m_theme);
  wxColour fg = theme_colour(m_theme, "foreground");
  wxColour bg = theme_colour(m_theme, "background");
  m_output->SetBackgroundColour(bg);
  m_output->SetForegroundColour(fg);
  m_input->SetBackgroundColour(bg);
  m_input->SetForegroundColour(fg);
  m_input->SetDefaultStyle(wxTextAttr(fg, bg, m_default.GetFont()));
  m_output->SetDefaultStyle(m_default);
  m_output->Refresh();
}

ConsolePanel::~ConsolePanel() {
  m_tick.Stop();
  pane_hide();
  std::lock_guard g(m_buffer->lock);
  m_buffer->panel = nullptr;
}

void ConsolePanel::pane_show() {
  if (m_watch) return;
  restyle();
  std::weak_ptr<Buffer> weak = m_buffer;
  m_channel = m_context.engine().console_channel_ptr();
  m_watch = m_channel->watch([weak](std::string_view text) {
    auto buffer = weak.lock();
    if (!buffer) return;
    bool queue;
    {
      std::lock_guard g(buffer->lock);
      buffer->text.append(text);
      buffer->text += '\n';
      if (buffer->text.size() > kBufferLimit) buffer->text.erase(0, buffer->text.size() - kBufferLimit);
      queue = !buffer->queued;
      buffer->queued = true;
    }
    // The first text of a batch asks the GUI thread for a tick; later ones join the buffer.
    if (queue)
      post_to_main_thread([weak] {
        auto b = weak.lock();
        if (!b) return;
        ConsolePanel* panel;
        {
          std::lock_guard g(b->lock);
          panel = b->panel;
        }
        if (panel) panel->schedule_tick();
      });
  });
}

void ConsolePanel::pane_hide() {
  if (!m_watch) return;
  try {
    m_channel->unwatch(m_watch);
  } catch (const EngineError&) {
  }
  m_watch = 0;
  m_channel.reset();
}

void ConsolePanel::clear() { m_output->Clear(); }

void ConsolePanel::schedule_tick() {
  if (m_tick.IsRunning()) return;
  auto since = std::chrono::steady_clock::now() - m_last_tick;
  if (since >= kTick) {
    flush_tick();
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kTick - since).count() + 1;
  m_tick.StartOnce(static_cast<int>(wait));
}

void ConsolePanel::flush() {
  std::string text;
  {
    std::lock_guard g(m_buffer->lock);
    text.swap(m_buffer->text);
    m_buffer->queued = false;
  }
  write(text);
}

void ConsolePanel::flush_tick() {
  m_last_tick = std::chrono::steady_clock::now();
  std::string text;
  bool more = false;
  {
    std::lock_guard g(m_buffer->lock);
    std::string& all = m_buffer->text;
    if (all.size() <= kTickChars) {
      text.swap(all);
    } else {
      // Whole lines only; a single line longer than the cap goes whole.
      size_t cut = all.rfind('\n', kTickChars - 1);
      cut = cut == std::string::npos ? all.find('\n') : cut;
      cut = cut == std::string::npos ? all.size() : cut + 1;
      text = all.substr(0, cut);
      all.erase(0, cut);
    }
    more = !all.empty();
    m_buffer->queued = more;
  }
  write(text);
  if (more) m_tick.StartOnce(static_cast<int>(kTick.count()));
}

void ConsolePanel::write(const std::string& text) {
  if (text.empty()) return;
  // Lines without escapes go in together; a styled line goes in run by run.
  std::string plain;
  auto put_plain = [&] {
    if (plain.empty()) return;
    m_output->SetDefaultStyle(m_default);
    m_output->AppendText(wxString::FromUTF8(plain));
    plain.clear();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.find('\x1b') != std::string_view::npos) {
      put_plain();
      write_ansi_line(line);
      plain += '\n';
    } else {
      plain.append(line);
      plain += '\n';
    }
    start = end + 1;
  }
  put_plain();
  // The control keeps at most kOutputLimit characters; it is cut back to three quarters of that,
  // so the costly removal from its front happens once every few ticks, not every tick.
  long last = m_output->GetLastPosition();
  if (last > static_cast<long>(kOutputLimit)) {
    long cut = last - static_cast<long>(kOutputLimit * 3 / 4);
    long x = 0, line = 0;
    // Cut at a line start, so no line is left half.
    if (m_output->PositionToXY(cut, &x, &line) && x > 0) cut = m_output->XYToPosition(0, line + 1);
    if (cut > 0) m_output->Remove(0, cut);
  }
  m_output->ShowPosition(m_output->GetLastPosition());
}

void ConsolePanel::write_ansi_line(std::string_view line) {
  // Styles start afresh on every line, so none leaks into the next.
  wxRichTextAttr style = m_default;
  bool reversed = false;
  for (const auto& run : ansi_runs(line)) {
    for (int code : run.codes) apply_sgr(code, style, reversed, m_theme);
    if (run.text.empty()) continue;
    m_output->SetDefaultStyle(style);
    m_output->AppendText(wxString::FromUTF8(run.text));
  }
  m_output->SetDefaultStyle(m_default);
}

void ConsolePanel::on_enter(wxCommandEvent&) { submit(); }

void ConsolePanel::on_link(wxTextUrlEvent& event) {
  if (event.GetMouseEvent().GetEventType() != wxEVT_LEFT_DCLICK) {
    event.Skip();
    return;
  }
  desktop().open_url(m_output->GetRange(event.GetURLStart(), event.GetURLEnd()).utf8_string());
}

void ConsolePanel::submit() {
  std::string line = m_input->GetValue().utf8_string();
  m_history.push_front(line);
  while (m_history.size() > m_history_limit) m_history.pop_back();
  {
    // A history that cannot be written never stops the command.
    std::error_code ec;
    std::filesystem::create_directories(history_file().parent_path(), ec);
    std::ofstream out(history_file(), std::ios::app);
    out << line << '\n';
  }
  m_position = 0;
  m_input->Clear();
  m_context(line + "\n");
}

void ConsolePanel::recall_previous() {
  if (m_history.empty()) return;
  m_input->SetValue(wxString::FromUTF8(m_history[m_position % m_history.size()]));
  m_input->SetInsertionPointEnd();
  ++m_position;
}

void ConsolePanel::on_key(wxKeyEvent& event) {
  int key = event.GetKeyCode();
  if (event.ControlDown() && (key == 'C' || key == 3)) {
    long from = 0, to = 0;
    m_input->GetSelection(&from, &to);
    if (from == to) m_input->Clear();  // with a selection the key copies as usual
  } else if (event.ControlDown() && (key == 'D' || key == 4)) {
    if (m_input->IsEmpty()) m_context(".quit\n");
  } else if (key == WXK_UP) {
    recall_previous();
    return;
  }
  event.Skip();
}

}  // namespace corvel::gui
