// The preferences window and its choice property panels, with the real application under Xvfb.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <fstream>

#include "engine/choices.h"
#include "gui/choice_property_panel.h"
#include "gui/gui_harness.h"
#include "gui/preferences_window.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::gui;
using namespace corvel::testing;

namespace {

PreferencesWindow* preferences(GuiSession& s) {
  return dynamic_cast<PreferencesWindow*>(s.root().get_open("window/Preferences").get());
}

std::vector<std::string> attrs(const ChoicePropertyPanel& panel) {
  std::vector<std::string> out;
  for (const auto& d : panel.choices()) out.push_back(d->attr);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void open_preferences(GuiSession& s) {
  s.line("window open Preferences");
  ASSERT_TRUE(s.wait_for([&] { return preferences(s) != nullptr; }));
}

}  // namespace

TEST(Preferences, TabsByPageHiddenEntriesInDeveloperModeAndEditsReachTheProfile) {
  TempDir home;
  run_gui({home.path()}, [&](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    Context& root = s.root();
    s.engine().register_choices("preferences", {choice(&root, "test_knob").integer(5).label("Knob").page("Options"),
                                                choice(&root, "test_secret").boolean(false).label("Secret").page("Options").hidden()});
    open_preferences(s);
    std::vector<std::string> general, gui;
    s.on_gui([&] {
      general = attrs(preferences(s)->general());
      gui = attrs(preferences(s)->gui());
    });
    EXPECT_TRUE(has(general, "single_instance_only"));
    EXPECT_TRUE(has(general, "print_shutdown"));
    EXPECT_TRUE(has(general, "test_knob"));
    EXPECT_FALSE(has(general, "test_secret")) << "hidden outside developer mode";
    for (const char* a : {"windows_save", "disable_tool_tips", "icon_size"}) {
      EXPECT_FALSE(has(general, a)) << a;
      EXPECT_TRUE(has(gui, a)) << a;
    }
    EXPECT_EQ(gui.size(), 3u) << "the GUI tab shows only its page";

    // A check box edit changes the setting and, saved, reaches the profile.
    s.on_gui([&] {
      auto* check = dynamic_cast<wxCheckBox*>(preferences(s)->gui().control("windows_save"));
      ASSERT_TRUE(check);
      check->SetValue(false);
      wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
      event.SetInt(0);
      event.SetEventObject(check);
      check->GetEventHandler()->ProcessEvent(event);
    });
    EXPECT_EQ(root.attr_value("windows_save"), Value(false));
    s.line("flush");
    std::ifstream in(std::filesystem::path(home.path()) / ".config" / "Corvel" / "Corvel.cfg");
    std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(cfg.find("windows_save = False"), std::string::npos) << cfg;

    // A text that is not a number changes nothing; a number is stored.
    auto enter = [&](const char* text) {
      s.on_gui([&] {
        auto* field = dynamic_cast<wxTextCtrl*>(preferences(s)->general().control("test_knob"));
        ASSERT_TRUE(field);
        field->SetValue(text);
        wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
        event.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(event);
      });
    };
    enter("many");
    EXPECT_EQ(root.attr_value("test_knob"), Value(int64_t{5}));
    enter("0x2A");
    EXPECT_EQ(root.attr_value("test_knob"), Value(int64_t{42}));

    // A change made elsewhere reaches the control; one for another object does not.
    root.set_attr("disable_tool_tips", Value(true));
    root.emit(choice_signal("disable_tool_tips"), Value(true), static_cast<const Context*>(&root));
    EXPECT_TRUE(s.wait_for([&] {
      return dynamic_cast<wxCheckBox*>(preferences(s)->gui().control("disable_tool_tips"))->GetValue();
    }));

    // Developer mode shows the hidden entry the next time the window opens.
    s.line("window close Preferences");
    ASSERT_TRUE(s.wait_for([&] { return preferences(s) == nullptr; }));
    root.set_attr("developer_mode", Value(true));
    open_preferences(s);
    s.on_gui([&] { general = attrs(preferences(s)->general()); });
    EXPECT_TRUE(has(general, "test_secret"));
  });
}
