/*
 * Builds the About window and its two-page panel, and gathers the operating-system report shown on
 * the second page. The window only hosts an AboutPanel, whose constructor builds the "About" page
 * and then the "System Information" page. The second page records its text controls in m_fields in
 * field order, the order clipboard_text reads them back. os_report reads uname, /proc/cpuinfo and
 * the interface list anew on each call.
 */
#include "gui/about_window.h"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <arpa/inet.h>
#include <wx/aui/auibook.h>
#include <wx/bmpbuttn.h>
#include <wx/panel.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <fstream>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/widgets/constants.h"
#include "gui/widgets/custom_fonts.h"
#include "gui/widgets/static_box_sizer.h"
#include "gui/widgets/svg_icon.h"

namespace corvel::gui {

namespace {

std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("model name")) {
      auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  return {};
}

// The first IPv4 address of a network interface other than loopback. Read from the interfaces
// rather than by resolving the host name: a name lookup may go to a name server and block the GUI.
std::string ipv4_address() {
  ifaddrs* list = nullptr;
  // A failed interface query and a host with no suitable address both report "localhost".
  if (getifaddrs(&list) != 0) return "localhost";
  std::string found;
  // The loop stops at the first address found, so the order of the interface list decides which
  // one is shown.
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found.empty() ? "localhost" : found;
}

const char* kMakerAddress =
    "Quenlar Controls\n"
    "Industriering 14\n"
    "Postfach 2210\n"
    "D-24537 Nordhafen\n"
    "www.quenlar.example";

}  // namespace

std::string os_report() {
  utsname u{};
  uname(&u);
  return fmt::format("System: {}\nNode name: {}\nRelease: {}\nVersion: {}\nMachine: {}\nProcessor {}\nIP Address: {}\n",
                     u.sysname, u.nodename, u.release, u.version, u.machine, processor_name(), ipv4_address());
}

AboutWindow::AboutWindow(Context& context, const std::string& instance_path)
    : CWindow(context, instance_path,
              {480, 360,
               fmt::format("About {} v{}", context.engine().name(), context.engine().version()),
               wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | wxSYSTEM_MENU, "icon_information"}) {
  m_panel = new AboutPanel(frame(), context);
  sizer()->Add(m_panel, 1, wxEXPAND);
  restore_aspect(InitialSize::Honor);
}

AboutPanel::AboutPanel(wxWindow* parent, Context& context) : wxPanel(parent), m_context(context) {
  // Tabs can be reordered, split off and dragged to another notebook; scroll buttons appear when
  // the tabs overflow.
  auto* book = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxAUI_NB_TAB_MOVE | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_EXTERNAL_MOVE |
                                     wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_TOP);
  build_about_page(book);
  build_system_page(book);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(book, 1, wxEXPAND);
  SetSizer(column);
}

void AboutPanel::build_about_page(wxWindow* parent) {
  auto* book = static_cast<wxAuiNotebook*>(parent);
  auto* page = new wxPanel(book);
  Engine& engine = m_context.engine();
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  auto logo_file = gui_data_directory() / "quenlar-logo.svg";
  // The logo is optional: without the file the page starts with the name and version.
  if (std::filesystem::exists(logo_file)) {
    SvgIcon logo(logo_file, wxColour(*wxWHITE), 0.0, std::string("#1d4f91"));
    IconRender render;
    render.size = wxSize(180, 46);
    render.window = page;
    render.background = std::string("#ffffff");
    render.fill = std::string("#1d4f91");
    wxBitmap bitmap = logo.GetBitmap(render);
    // Rendered at 180×46 on white and shown as a bitmap button; no handler is bound to it.
    left->Add(new wxBitmapButton(page, wxID_ANY, bitmap), 0, wxALL, 4);
  }
  left->Add(new wxStaticText(page, wxID_ANY, wxString::FromUTF8(fmt::format("{}\nv{}", engine.name(), engine.version()))),
            0, wxALL, 4);
  top->Add(left, 0);
  top->Add(new wxStaticText(page, wxID_ANY, wxString::FromUTF8(engine.translate("Corv is a utility for doing CAN stuff.\n"))),
           1, wxALL | wxEXPAND, 8);
  auto* address = new wxStaticText(page, wxID_ANY, kMakerAddress);
  address->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, SIGNAL_FONT));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(top, 1, wxEXPAND);
  // Proportions 1 and 4 give the address four fifths of the page's spare height.
  column->Add(address, 4, wxALL | wxEXPAND, 8);
  page->SetSizer(column);
  book->AddPage(page, "About");
}

void AboutPanel::build_system_page(wxWindow* parent) {
  auto* book = static_cast<wxAuiNotebook*>(parent);
  auto* page = new wxPanel(book);
  Engine& engine = m_context.engine();
  auto* column = new wxBoxSizer(wxVERTICAL);
  std::string toolkit = wxGetLibraryVersionInfo().GetVersionString().utf8_string();
  struct Field {
    std::string label, value;
    bool multi;
  };
  // Each entry becomes a read-only text control in a labelled box; only the OS report is
  // multi-line.
  const Field fields[] = {
      {"Corv", fmt::format("{} v{}", engine.name(), engine.version()), false},
      {"C++ runtime", fmt::format("libstdc++ {} (GCC {})", __GLIBCXX__, __VERSION__), false},
      {"wxWidgets", toolkit.empty() ? std::string("wx") : toolkit, false},
      {"Configuration Path", "", false},
      {"OS", os_report(), true},
  };
  for (const auto& f : fields) {
    auto* box = new StaticBoxSizer(page, wxID_ANY, f.label, wxVERTICAL);
    auto* text = new wxTextCtrl(page, wxID_ANY, wxString::FromUTF8(f.value), wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY | (f.multi ? wxTE_MULTILINE : 0));
    box->Add(text, 1, wxEXPAND);
    // Proportion 1 lets only the multi-line box take spare height; the single-line boxes keep
    // their natural height.
    column->Add(box, f.multi ? 1 : 0, wxEXPAND | wxALL, 2);
    m_fields.push_back(text);
  }
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* copy = new wxButton(page, wxID_ANY, "Copy to clipboard");
  auto* update = new wxButton(page, wxID_ANY, "Check for updates");
  // Proportions 2 and 1 make the copy button twice as wide as the update button.
  buttons->Add(copy, 2, wxEXPAND | wxALL, 2);
  buttons->Add(update, 1, wxEXPAND | wxALL, 2);
  column->Add(buttons, 0, wxEXPAND);
  page->SetSizer(column);
  copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { copy_to_clipboard(); });
  // The button hands a command line to the context rather than checking for updates itself.
  update->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_context("check_for_updates --popup\n"); });
  book->AddPage(page, "System Information");
}

std::string AboutPanel::clipboard_text() const {
  std::string text;
  // One line per field in m_fields order; the OS report already ends in a newline, so an empty
  // line follows it.
  for (auto* field : m_fields) text += field->GetValue().utf8_string() + "\n";
  return text;
}

void AboutPanel::copy_to_clipboard() {
  wxClipboardLocker lock;
  // The clipboard could not be opened: the bell sounds and nothing is copied.
  if (!lock) {
    wxBell();
    return;
  }
  // The clipboard takes ownership of the data object; the locker closes the clipboard when it
  // leaves scope.
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(clipboard_text())));
}

WindowClass about_window_class() {
  WindowClass cls;
  cls.name = "About";
  // The factory ignores the argument list, so every About window gets the same content.
  cls.make = [](Context& ctx, const std::string& path, const std::vector<Value>&) -> ModulePtr {
    return std::make_shared<AboutWindow>(ctx, path);
  };
  return cls;
}

}  // namespace corvel::gui
