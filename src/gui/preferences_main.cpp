#include "gui/preferences_main.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/choice_property_panel.h"
#include "gui/desktop.h"
#include "gui/widgets/static_box_sizer.h"
#include "gui/wx_corv.h"

namespace corvel::gui {

namespace {

// False, with an error box, when `path` cannot be passed as the rest of one console line.
bool console_safe(const std::string& path, wxWindow* parent) {
  // Any carriage return or line feed refuses the path; for example, a folder name holding "\n"
  // would split the console line in two.
  if (path.find_first_of("\r\n") == std::string::npos) return true;
  desktop().message_box("The chosen path holds a line break, which the console cannot take:\n" + path, "Error",
                        wxOK | wxICON_ERROR, parent);
  return false;
}

}  // namespace

PreferencesMain::PreferencesMain(wxWindow* parent, Context& root) : wxPanel(parent) {
  wxPanel* page = this;
  page->SetHelpText("preferences");
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* language = new StaticBoxSizer(page, wxID_ANY, "Language", wxHORIZONTAL);
  wxArrayString names;
  for (const auto& row : supported_languages()) names.Add(wxString::FromUTF8(row.name));
  auto* list = new wxChoice(language->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize, names);
  list->SetToolTip("Select the desired language to use (requires a restart to take effect).");
  // The stored index is used only when it lies within the listed languages; for example, 5 with
  // three languages leaves nothing selected.
  int64_t current = root.setting<int64_t>("language", 0);
  if (current >= 0 && current < static_cast<int64_t>(names.size())) list->SetSelection(static_cast<int>(current));
  list->Bind(wxEVT_CHOICE, [](wxCommandEvent& event) {
    // When wxCorv::get() returns null, the choice is ignored; otherwise the list position is
    // passed as the language index.
    if (auto* app = wxCorv::get()) app->update_language(event.GetSelection());
  });
  language->Add(list, 1, wxEXPAND | wxALL, 2);
  column->Add(language, 0, wxEXPAND | wxALL, 4);

  m_properties = new ChoicePropertyPanel(page, root, {{std::string("preferences")}, {}, ChoiceConstraint::pages({"-GUI"})});
  column->Add(m_properties, 1, wxEXPAND);

  auto* management = new StaticBoxSizer(page, wxID_ANY, "Management", wxHORIZONTAL);
  wxWindow* box = management->GetStaticBox();
  auto* save = new wxButton(box, wxID_ANY, "Save");
  save->SetToolTip("Immediately save the settings");
  auto* exporter = new wxButton(box, wxID_ANY, "Export");
  exporter->SetToolTip("Export the current settings to a different location");
  auto* importer = new wxButton(box, wxID_ANY, "Import");
  importer->SetToolTip("Import settings from a file");
  management->Add(save, 0, wxALL, 2);
  management->AddStretchSpacer();
  management->Add(exporter, 0, wxALL, 2);
  management->Add(importer, 0, wxALL, 2);
  column->Add(management, 0, wxEXPAND | wxALL, 4);

  // These handlers keep `root` by reference, so the root context must outlive the buttons.
  save->Bind(wxEVT_BUTTON, [&root](wxCommandEvent&) { root("flush\n"); });
  // The chosen path goes to the console as the rest of the command's line, as it stands: those
  // commands take everything after their name, blanks included. A line break would end that line
  // and run what follows as a command of its own, so such a path is refused.
  exporter->Bind(wxEVT_BUTTON, [&root, page](wxCommandEvent&) {
    // A cancelled dialog yields no value, and nothing is sent.
    auto folder = desktop().choose_folder(page, "Choose target directory");
    if (!folder || !console_safe(*folder, page)) return;
    root("setting_export " + *folder + "\n");
    desktop().message_box("Export completed", "Info", wxOK, page);
  });
  importer->Bind(wxEVT_BUTTON, [&root, page](wxCommandEvent&) {
    // Import asks for confirmation first; any answer but Yes stops before the file dialog opens.
    int answer = desktop().message_box(
        "This will import a previously saved configuration file.\n\nThis will overwrite all settings, and may result "
        "in an unusable configuration.",
        "Warning", wxYES_NO | wxICON_WARNING, page);
    if (answer != wxYES) return;
    auto file = desktop().choose_file(page, "Choose a previously exported configuration",
                                      "Corv configuration files (*.cfg)|*.cfg|All files(*.*)|*.*");
    if (!file || !console_safe(*file, page)) return;
    root("setting_import " + *file + "\n");
    desktop().message_box("Import completed", "Info", wxOK, page);
  });
  // The sizer is set only after every control and handler exists, so the page lays out the
  // finished column once.
  page->SetSizer(column);
}

void PreferencesMain::pane_hide() { m_properties->detach(); }

}  // namespace corvel::gui
