#pragma once
// The preferences window (window/Preferences): the choice sheet "preferences" in two tabs —
// "General" (the language, every page but "GUI", and saving, exporting and importing the settings)
// and "GUI" (the page "GUI"). Edits change the live settings; "Save" writes the profile.
#include "gui/cwindow.h"
#include "gui/window_registry.h"

namespace corvel::gui {

class ChoicePropertyPanel;
class PreferencesMain;

class PreferencesWindow final : public CWindow {
public:
  PreferencesWindow(Context& context, const std::string& instance_path);
  std::string kind() const override { return "Preferences"; }
  void window_close() override;

  ChoicePropertyPanel& general() const { return *m_general; }
  ChoicePropertyPanel& gui() const { return *m_gui; }

private:
  PreferencesMain* m_main = nullptr;
  ChoicePropertyPanel* m_general = nullptr;
  ChoicePropertyPanel* m_gui = nullptr;
};

WindowClass preferences_window_class();

}  // namespace corvel::gui
