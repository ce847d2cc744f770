// The preferences window and its choice property panels, with the real application under Xvfb.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <fstream>

#include "engine/choices.h"
#include "gui/choice_property_panel.h"
#include "gui/desktop.h"
#include "gui/gui_harness.h"
#include "gui/preferences_window.h"
#include "gui/wx_corv.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::gui;
using namespace corvel::testing;

namespace {

PreferencesWindow* preferences(GuiSession& s) {
  // Null while the Preferences window is closed, which open_preferences and the close step wait
  // on.
  return dynamic_cast<PreferencesWindow*>(s.root().get_open("window/Preferences").get());
}

std::vector<std::string> attrs(const ChoicePropertyPanel& panel) {
  // The attribute names of a panel's choices, in the panel's own order.
  std::vector<std::string> out;
  for (const auto& d : panel.choices()) out.push_back(d->attr);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void open_preferences(GuiSession& s) {
  s.line("window open Preferences");
  // This ASSERT only leaves open_preferences, not the calling test, so the caller carries on even
  // if the window never opened.
  ASSERT_TRUE(s.wait_for([&] { return preferences(s) != nullptr; }));
}

wxButton* find_button(wxWindow* window, const wxString& label) {
  // Depth-first search of the window tree for a wxButton whose label matches exactly; the first
  // match wins, and null means none was found.
  if (auto* button = dynamic_cast<wxButton*>(window); button && button->GetLabel() == label) return button;
  for (wxWindow* child : window->GetChildren())
    if (wxButton* found = find_button(child, label)) return found;
  return nullptr;
}

std::vector<std::filesystem::path> files_in(const std::string& folder) {
  std::vector<std::filesystem::path> out;
  // Directory order is unspecified, so callers rely only on the count or a single entry.
  // directory_iterator throws if the folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

}  // namespace

TEST(Preferences, TabsByPageHiddenEntriesInDeveloperModeAndEditsReachTheProfile) {
  TempDir home;
  run_gui({home.path()}, [&](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    Context& root = s.root();
    // Two test choices go on the "Options" page, which the expected results place on the General
    // tab. test_secret is marked hidden.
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
    // The GUI tab must hold just windows_save, disable_tool_tips and icon_size, all three absent
    // from General.
    EXPECT_EQ(gui.size(), 3u) << "the GUI tab shows only its page";

    // A check box edit changes the setting and, saved, reaches the profile.
    s.on_gui([&] {
      auto* check = dynamic_cast<wxCheckBox*>(preferences(s)->gui().control("windows_save"));
      ASSERT_TRUE(check);
      check->SetValue(false);
      // The final argument is the value carried by the fired event: 0 for an unticked box.
      fire(check, wxEVT_CHECKBOX, 0);
    });
    EXPECT_EQ(root.attr_value("windows_save"), Value(false));
    // "flush" writes the profile under the temporary home, and the stored boolean is expected as
    // "False".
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
        fire(field, wxEVT_TEXT_ENTER);
      });
    };
    // Text that does not parse leaves the default 5 in place.
    enter("many");
    EXPECT_EQ(root.attr_value("test_knob"), Value(int64_t{5}));
    // "0x2A" is accepted as hexadecimal and stored as 42.
    enter("0x2A");
    EXPECT_EQ(root.attr_value("test_knob"), Value(int64_t{42}));

    // A change made elsewhere reaches the control; one for another object does not.
    root.set_attr("disable_tool_tips", Value(true));
    // The change signal carries the root as the object changed, and the open panel's checkbox must
    // follow it.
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

// Export and Import hand the chosen path to the console as the rest of the command's line, blanks
// and all; a path with a line break would run its second line as a command and is refused.
TEST(Preferences, ExportAndImportPassTheChosenPathWholeAndRefuseALineBreak) {
  TempDir home, out;
  // A folder name with a blank and a comma checks that the path reaches the console whole.
  const std::string folder = out.path() + "/with blank, and comma";
  std::filesystem::create_directory(folder);
  run_gui({home.path()}, [&](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    open_preferences(s);
    std::vector<std::string> asked;
    std::optional<std::string> chosen;
    s.on_gui([&] {
      // The desktop dialogs are replaced by recorders. The message box answers yes, and both
      // choosers return whatever `chosen` holds at the time of the click.
      Desktop& desktop = wxCorv::get()->desktop();
      desktop.message_box = [&](const std::string& text, const std::string& caption, long, wxWindow*) {
        asked.push_back(caption + "|" + text);
        return wxYES;
      };
      desktop.choose_folder = [&](wxWindow*, const std::string& message) {
        asked.push_back("folder|" + message);
        return chosen;
      };
      desktop.choose_file = [&](wxWindow*, const std::string& title, const std::string& wildcard) {
        asked.push_back("file|" + title + "|" + wildcard);
        return chosen;
      };
    });
    auto click = [&](const char* label) {
      // Each click starts a fresh record of the dialogs it raised.
      asked.clear();
      s.on_gui([&] {
        wxButton* button = find_button(preferences(s)->frame(), label);
        ASSERT_TRUE(button) << label;
        fire(button, wxEVT_BUTTON);
      });
    };
    const std::string warning = "Warning|This will import a previously saved configuration file.";
    const std::string file_chooser =
        "file|Choose a previously exported configuration|Corv configuration files (*.cfg)|*.cfg|All files(*.*)|*.*";

    // Exporting into the folder must write exactly one .cfg file, then report completion.
    chosen = folder;
    click("Export");
    const auto exported = files_in(folder);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].extension(), ".cfg");
    EXPECT_EQ(asked, (std::vector<std::string>{"folder|Choose target directory", "Info|Export completed"}));
    EXPECT_TRUE(s.wait_line("Persistent settings exported to " + exported[0].string()));

    chosen = exported[0].string();
    click("Import");
    ASSERT_EQ(asked.size(), 3u);
    // rfind(warning, 0) == 0 checks that the import warning begins with the expected text.
    EXPECT_EQ(asked[0].rfind(warning, 0), 0u) << asked[0];
    EXPECT_EQ(asked[1], file_chooser);
    EXPECT_EQ(asked[2], "Info|Import completed");
    EXPECT_TRUE(s.wait_line("Persistent settings imported from " + exported[0].string()));

    // The second line is itself an export command into `out`. If it ran, `out` would hold a file
    // beside the folder, so its count of 1 shows it was refused.
    chosen = folder + "\nsetting_export " + out.path();
    click("Export");
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "folder|Choose target directory",
                         "Error|The chosen path holds a line break, which the console cannot take:\n" + *chosen}));
    EXPECT_EQ(files_in(folder).size(), 1u);
    EXPECT_EQ(files_in(out.path()).size(), 1u) << "the second line ran as a command";

    // With nothing chosen, Import stops after the warning and the file chooser. Export stops after
    // the folder chooser and writes nothing new.
    chosen.reset();  // cancelled
    click("Import");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], file_chooser);
    click("Export");
    EXPECT_EQ(asked, (std::vector<std::string>{"folder|Choose target directory"}));
    EXPECT_EQ(files_in(folder).size(), 1u);
  });
}
