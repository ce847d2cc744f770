#pragma once
// Notes: one free-text note kept in the root setting `note` (an empty text is stored as absent),
// edited in the Notes tool window and the Notes pane. Every view stores each change and sends the
// signal `note` with itself as payload; the other views reload the note, a view never reacts to
// its own signal.
#include <wx/panel.h>

#include "engine/signals.h"
#include "gui/cwindow.h"
#include "gui/pane_widget.h"
#include "gui/window_registry.h"

class wxRichTextCtrl;

namespace corvel::gui {

inline const SignalType<const void*> note_signal{"note"};

enum class NoteMode { Window, Pane };

class NotePanel final : public wxPanel, public PaneWidget {
public:
  NotePanel(wxWindow* parent, Context& root, NoteMode mode);
  ~NotePanel() override;

  // Load the note and listen to `note`; stop listening.
  void pane_show() override;
  void pane_hide() override;

  wxRichTextCtrl* text() const { return m_text; }
  std::string note_text() const;

private:
  void on_text(wxCommandEvent& event);
  void store();
  void load(const std::string& text);

  Context& m_root;
  NoteMode m_mode;
  wxRichTextCtrl* m_text;
  SignalConnection m_listener;  // held while the pane shows
  bool m_loading = false;
};

class NotesWindow final : public CWindow {
public:
  NotesWindow(Context& context, const std::string& instance_path);
  void window_open() override;
  void window_close() override;
  std::string kind() const override { return "Notes"; }
  NotePanel& panel() const { return *m_panel; }

private:
  NotePanel* m_panel;
};

WindowClass notes_window_class();

}  // namespace corvel::gui
