#pragma once
// The GUI's busy indicator: a borderless frame that stays on top and shows a message (for example
// while a file loads). It may be started and ended from any thread: its lock serialises creation
// and destruction of the frame, and the frame itself is touched only on the GUI thread.
//
// Message keywords: msg (text), bgcolor and fgcolor (colour names or "#rrggbb"), fontsize
// (integer points, 14 when unreadable) and keep (how many leading lines of the current message
// stay above a new msg).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/value.h"

class wxWindow;

namespace corvel::gui {

using BusyOptions = std::map<std::string, Value>;

class BusyIndicator {
public:
  BusyIndicator();
  ~BusyIndicator();

  // Ends any current indicator, applies the keywords and shows a new frame.
  void start(const BusyOptions& options = {});
  // Applies the keywords; redraws when shown.
  void change(const BusyOptions& options);
  // Hides and closes the frame.
  void end();
  // Hides the frame without destroying it.
  void hide();
  // Redraws (and shows) the frame when it exists.
  void show();
  // The parent of frames made by later starts.
  void reparent(wxWindow* parent);

  bool shown() const;
  std::string message() const;
  int font_size() const;

  // The message after applying `keep` leading lines of `current` and the new text.
  static std::string merge_message(const std::string& current, const std::string& text, int64_t keep);

private:
  struct Frame;
  void apply(const BusyOptions& options);
  void create_locked();
  void destroy_locked();
  void redraw_locked();

  mutable std::recursive_mutex m_lock;  // guards every field below
  std::string m_msg;
  std::optional<std::string> m_bgcolor, m_fgcolor;
  Value m_fontsize{int64_t{14}};
  wxWindow* m_parent = nullptr;
  bool m_shown = false;
  std::unique_ptr<Frame> m_frame;
};

}  // namespace corvel::gui
