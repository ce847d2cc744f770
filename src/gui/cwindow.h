#pragma once
// CWindow: the base of every framed tool window. A CWindow is a kernel module (opened and closed
// through the `window` commands) holding a toolkit frame that the toolkit owns. It remembers its
// size, position and whether it was open when the program ended (in the context named after its
// instance path, e.g. window/Console or window/Console:2), keeps itself on a visible display,
// closes through the kernel, and offers hooks to its subclass.
//
// GUI thread only: the window commands hop there before they open or close a window.
#include <wx/frame.h>
#include <wx/sizer.h>

#include <memory>
#include <string>

#include "engine/module.h"

namespace corvel::gui {

class CWindowFrame;

enum class InitialSize { FitContent, Honor };

struct WindowSpec {
  int start_width = 400;   // device-independent pixels
  int start_height = 300;
  std::string title;
  long style = wxDEFAULT_FRAME_STYLE;
  std::string icon;  // identifier in the icon set, or empty
};

class CWindow : public Module {
public:
  CWindow(Context& context, const std::string& instance_path, const WindowSpec& spec);
  ~CWindow() override;

  wxFrame* frame() const;
  wxBoxSizer* sizer() const { return m_sizer; }
  Context& root_context() const;
  Context& window_context() const { return *m_window_context; }
  bool window_save() const { return m_window_save; }

  // Sizes the window from its initial size (Honor) or its laid-out content (FitContent), then,
  // when window positions are saved, from the stored width and height (at least 100, at most the
  // display's client area). Subclasses call it at the end of their construction.
  void restore_aspect(InitialSize initial = InitialSize::FitContent);

  void module_open(const HookArgs& args) final;
  void module_close(const HookArgs& args) final;

  // Hooks: the window was just shown; it is about to close; refuse a user's close; reopen at the
  // next start when open at exit.
  virtual void window_open() {}
  virtual void window_close() {}
  virtual bool window_close_veto() { return false; }
  virtual bool window_preserve() { return true; }

  // Called by the frame.
  void on_geometry_changed();
  bool on_close_request(bool can_veto);
  void on_frame_destroyed();

private:
  CWindowFrame* m_frame = nullptr;
  wxBoxSizer* m_sizer = nullptr;
  std::shared_ptr<Context> m_window_context;
  bool m_window_save = true;
  bool m_closing = false;
  wxSize m_start_size;
};

// A title for an instance path: "Console" for window/Console, "Console:2" for window/Console:2,
// using `title` for the part before the copy number.
std::string window_title(const std::string& title, const std::string& instance_path);

}  // namespace corvel::gui
