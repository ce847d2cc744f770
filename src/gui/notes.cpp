/*
 * Builds the Notes view used both as the Notes tool window and as the docked "notes" pane, each
 * holding a NotePanel over a rich text control. Edits store the text in the root context's `note`
 * attribute, where an empty text removes the attribute and its persistent setting, and then emit
 * `note_signal` with the panel as origin. pane_show loads the note and listens for that signal, so
 * each other view reloads while a view ignores its own emissions. The window class registers a
 * "wxpane/Notes" entry whose function creates the pane and files its record under "pane/notes".
 */
#include "gui/notes.h"

#include <wx/richtext/richtextctrl.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "gui/icons/icons.h"
#include "gui/pane_registration.h"

namespace corvel::gui {

NotePanel::NotePanel(wxWindow* parent, Context& root, NoteMode mode) : wxPanel(parent), m_root(root), m_mode(mode) {
  // wxTE_PROCESS_ENTER makes Enter raise wxEVT_TEXT_ENTER, which is bound below to the same
  // handler as ordinary edits.
  m_text = new wxRichTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxRE_MULTILINE | wxTE_PROCESS_ENTER | wxWANTS_CHARS);
  m_text->SetHelpText("Notes");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_text, 1, wxEXPAND);
  SetSizer(sizer);
  m_text->Bind(wxEVT_TEXT, &NotePanel::on_text, this);
  m_text->Bind(wxEVT_TEXT_ENTER, &NotePanel::on_text, this);
}

// Disconnecting here keeps the `note` callback, which captures `this`, from running after the
// panel is gone.
NotePanel::~NotePanel() { pane_hide(); }

std::string NotePanel::note_text() const { return m_text->GetValue().utf8_string(); }

void NotePanel::pane_show() {
  // When the note is absent or is not text, the control keeps its current contents.
  Value note = m_root.setting(Value::Kind::Text, "note", Value());
  if (note.is_text()) load(note.as_text());
  // Repeated shows reload the text but keep the one existing connection instead of adding a second
  // listener.
  if (m_listener.connected()) return;
  m_listener = m_root.listen(note_signal, this, [this](const std::string&, const void* origin) {
    // The panel's own emissions are skipped because its control already holds that text; changes
    // from other views are reloaded from the attribute, and an absent note clears the control.
    if (origin == this) return;
    Value v = m_root.attr_value("note");
    load(v.is_text() ? v.as_text() : std::string());
  });
}

void NotePanel::pane_hide() {
  m_listener.disconnect();
}

void NotePanel::load(const std::string& text) {
  // The rich text control reports its own changes (clearing, then writing) as edits: ignore them.
  m_loading = true;
  m_text->ChangeValue(wxString::FromUTF8(text));
  m_loading = false;
}

void NotePanel::store() {
  std::string text = note_text();
  // An empty note is cleared and its persistent entry is deleted; a failed delete is swallowed so
  // the signal below is still sent.
  if (text.empty()) {
    m_root.set_attr("note", Value());
    try {
      m_root.engine().settings().delete_persistent(m_root.path(), "note");
    } catch (const std::exception&) {
    }
  } else {
    m_root.set_attr("note", Value(text));
  }
  m_root.emit(note_signal, static_cast<const void*>(this));
}

void NotePanel::on_text(wxCommandEvent& event) {
  // Text written by load() is not stored again, which would re-store and re-emit the note that was
  // just received.
  if (!m_loading) store();
  event.Skip();
}

NotesWindow::NotesWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path, {400, 400, "Notes", wxDEFAULT_FRAME_STYLE, "icon_note_text"}) {
  // The panel edits the engine's root context, not the window's own, so the window and the pane
  // share one note.
  m_panel = new NotePanel(frame(), context.engine().root(), NoteMode::Window);
  sizer()->Add(m_panel, 1, wxEXPAND);
  restore_aspect(InitialSize::Honor);
}

void NotesWindow::window_open() {
  m_panel->pane_show();
  m_panel->text()->SetFocus();
}

void NotesWindow::window_close() { m_panel->pane_hide(); }

namespace {

void register_notes_pane(PaneHost& host, Context& root) {
  auto* panel = new NotePanel(host.host_window(), root, NoteMode::Pane);
  auto record = std::make_shared<PaneRecord>();
  record->info.Name("notes")
      .Caption("Notes")
      .CaptionVisible(!host.panes_locked())
      .Right()
      .Floatable(true)
      .Layer(1)
      .Position(2)
      .MinSize(100, 100)
      .FloatingSize(170, 230)
      .BestSize(127, 100)
      .Icon(icon("icon_note_text").bitmap(wxSize(16, 16)));
  record->dock_proportion = 167;
  record->control = panel;
  record->submenu = "_50_" + root.engine().translate("Tools");
  host.on_pane_create(*record);
  // The host takes the record first; only then is it filed where the pane commands look panes up.
  root.register_object("pane/notes", record);
}

}  // namespace

WindowClass notes_window_class() {
  WindowClass cls;
  cls.name = "Notes";
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<NotesWindow>(ctx, path);
  };
  cls.sub_register = [](Context& target) {
    target.register_object("wxpane/Notes", std::make_shared<PaneRegistration>("Notes", register_notes_pane));
  };
  return cls;
}

}  // namespace corvel::gui
