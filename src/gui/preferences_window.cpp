/*
 * Builds the preferences frame as a notebook with two tabs: "General" is a PreferencesMain, and
 * "GUI" is a property panel limited to the page "GUI" of the sheet "preferences". The window keeps
 * pointers to both property panels so general(), gui() and window_close() can reach them.
 */
#include "gui/preferences_window.h"

#include <wx/aui/auibook.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/choice_property_panel.h"
#include "gui/preferences_main.h"

namespace corvel::gui {

PreferencesWindow::PreferencesWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path, {525, 605, "Preferences", wxDEFAULT_FRAME_STYLE, "icon_cog_outline"}) {
  // Both panels use the engine's root context rather than this window's own one.
  Context& root = context.engine().root();
  root.setting<bool>("developer_mode", false);
  auto* book = new wxAuiNotebook(frame(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_EXTERNAL_MOVE |
                                     wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_TOP);
  m_main = new PreferencesMain(book, root);
  m_general = &m_main->properties();
  book->AddPage(m_main, "General");
  m_gui = new ChoicePropertyPanel(book, root, {{std::string("preferences")}, {}, ChoiceConstraint::pages({"GUI"})});
  book->AddPage(m_gui, "GUI");
  sizer()->Add(book, 1, wxEXPAND);
  restore_aspect(InitialSize::Honor);
}

void PreferencesWindow::window_close() {
  // Both panels stop following the settings once the window closes; the null checks cover pointers
  // that were never assigned.
  if (m_general) m_general->detach();
  if (m_gui) m_gui->detach();
}

WindowClass preferences_window_class() {
  WindowClass cls;
  cls.name = "Preferences";
  cls.window_menu = false;  // reached from the Edit menu
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<PreferencesWindow>(ctx, path);
  };
  return cls;
}

}  // namespace corvel::gui
