#pragma once
// PreferencesMain: the "General" content of the preferences — the language choice, every page of
// the sheet "preferences" but "GUI", and the management buttons (Save, Export, Import). The
// preferences window shows it as a tab; `pane create preferences` makes one a floating pane.
#include <wx/panel.h>

#include "gui/pane_widget.h"

namespace corvel {
class Context;
}

namespace corvel::gui {

class ChoicePropertyPanel;

class PreferencesMain final : public wxPanel, public PaneWidget {
public:
  PreferencesMain(wxWindow* parent, Context& root);

  ChoicePropertyPanel& properties() const { return *m_properties; }
  // Hidden or closed: the property panel stops following the settings.
  void pane_hide() override;

private:
  ChoicePropertyPanel* m_properties = nullptr;
};

}  // namespace corvel::gui
