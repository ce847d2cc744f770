/*
 * Implements the framed tool window: a CWindow module points to a CWindowFrame that the toolkit
 * deletes, and each side drops its pointer to the other when it goes first. Opening restores the
 * saved position and shows the frame, moves and resizes store the geometry, and a user's close
 * goes through the kernel, whose module_close destroys the frame on the GUI thread.
 */
#include "gui/cwindow.h"

#include <wx/display.h>

#include "engine/context.h"
#include "engine/engine.h"
#include "gui/icons/icons.h"
#include "gui/main_thread.h"
#include "gui/wx_corv.h"

namespace corvel::gui {

// The toolkit frame of a CWindow. The toolkit owns it; the window and the frame forget each other
// when either goes first.
class CWindowFrame final : public wxFrame {
public:
  // Only a frame with a parent gets float-on-parent and tab traversal; without one the spec's
  // style applies alone.
  CWindowFrame(CWindow* owner, wxWindow* parent, const WindowSpec& spec, const std::string& title)
      : wxFrame(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
                spec.style | (parent ? wxFRAME_FLOAT_ON_PARENT | wxTAB_TRAVERSAL : 0)),
        m_owner(owner) {
    Bind(wxEVT_MOVE, &CWindowFrame::on_geometry, this);
    Bind(wxEVT_SIZE, &CWindowFrame::on_geometry, this);
    Bind(wxEVT_CLOSE_WINDOW, &CWindowFrame::on_close, this);
  }
  ~CWindowFrame() override {
    if (m_owner) m_owner->on_frame_destroyed();
  }
  void forget_owner() { m_owner = nullptr; }

private:
  void on_geometry(wxEvent& event) {
    // Events while hidden or being deleted are not stored, so the saved place is the last one seen
    // while shown; Skip keeps the toolkit's own handling.
    if (m_owner && IsShown() && !IsBeingDeleted()) m_owner->on_geometry_changed();
    event.Skip();
  }
  void on_close(wxCloseEvent& event) {
    // A refused vetoable close leaves the frame open; otherwise on_close_request has already asked
    // the kernel to close the module, and the frame destroys itself.
    if (m_owner && !m_owner->on_close_request(event.CanVeto())) {
      event.Veto();
      return;
    }
    Destroy();
  }

  CWindow* m_owner;
};

// Appends everything from the last colon: "Console" with window/Console:2 gives "Console:2"; with
// no colon the title stands alone.
std::string window_title(const std::string& title, const std::string& instance_path) {
  auto colon = instance_path.rfind(':');
  if (colon == std::string::npos) return title;
  return title + instance_path.substr(colon);
}

CWindow::CWindow(Context& context, const std::string& instance_path, const WindowSpec& spec)
    : Module(context, instance_path) {
  Engine& engine = context.engine();
  m_window_save = engine.root().setting<bool>("windows_save", true);
  m_window_context = engine.get_context(instance_path);
  wxWindow* parent = wxCorv::get() ? wxCorv::get()->main_window() : nullptr;
  m_frame = new CWindowFrame(this, parent, spec, window_title(spec.title, instance_path));
  m_start_size = wxSize(spec.start_width, spec.start_height);
  m_sizer = new wxBoxSizer(wxVERTICAL);
  m_frame->SetSizer(m_sizer);
  if (!spec.icon.empty()) {
    try {
      wxIcon frame_icon;
      // An icon name the icon set does not know (out_of_range) leaves the frame with the toolkit's
      // default icon.
      frame_icon.CopyFromBitmap(icon(spec.icon).bitmap(wxSize(32, 32)));
      m_frame->SetIcon(frame_icon);
    } catch (const std::out_of_range&) {
    }
  }
}

CWindow::~CWindow() {
  if (m_frame) {
    m_frame->forget_owner();
    if (!m_frame->IsBeingDeleted()) m_frame->Destroy();
  }
}

wxFrame* CWindow::frame() const { return m_frame; }

Context& CWindow::root_context() const { return context().engine().root(); }

void CWindow::restore_aspect(InitialSize initial) {
  if (!m_frame) return;
  wxSize size = m_frame->FromDIP(m_start_size);
  if (initial == InitialSize::FitContent) {
    m_frame->Layout();
    m_sizer->Fit(m_frame);
    size = m_frame->GetSize();
  }
  if (m_window_save) {
    int w = static_cast<int>(m_window_context->setting<int64_t>("width", size.x));
    int h = static_cast<int>(m_window_context->setting<int64_t>("height", size.y));
    // Example: a stored width of 60 becomes 100, and 3000 on a display whose client area is 1920
    // wide becomes 1920.
    w = std::max(w, 100);
    h = std::max(h, 100);
    int display = wxDisplay::GetFromWindow(m_frame);
    if (display != wxNOT_FOUND) {
      wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
      w = std::min(w, area.width);
      h = std::min(h, area.height);
    }
    size = wxSize(w, h);
  }
  m_frame->SetSize(size);
  m_frame->Raise();
}

void CWindow::module_open(const HookArgs&) {
  // A stale instance under the same name never survives beside this one.
  if (auto stale = context().get_open(name()); stale && stale.get() != this) context().close(name());
  if (!m_frame) return;
  if (m_window_save) {
    wxPoint was = m_frame->GetPosition();
    int x = static_cast<int>(m_window_context->setting<int64_t>("x", was.x));
    int y = static_cast<int>(m_window_context->setting<int64_t>("y", was.y));
    m_frame->Move(x, y);
    // A position on a display that has gone (a removed monitor) falls back to the first place.
    if (wxDisplay::GetFromPoint(wxPoint(x, y)) == wxNOT_FOUND &&
        wxDisplay::GetFromPoint(wxPoint(x + m_frame->GetSize().x / 2, y + 10)) == wxNOT_FOUND)
      m_frame->Move(was);
  }
  m_frame->Show();
  m_frame->Raise();
  window_open();
}

void CWindow::module_close(const HookArgs& args) {
  if (!in_gui_thread()) {
    // The kernel closes modules on the thread that runs the shutdown; frames live on the GUI thread.
    call_in_main_thread_and_wait([this, args] { module_close(args); });
    return;
  }
  window_close();
  if (m_window_save) {
    bool shutdown = false;
    if (auto it = args.named.find("shutdown"); it != args.named.end() && it->second.is_bool())
      shutdown = it->second.as_bool();
    // The setting is declared with default false before being set; it ends true only when a
    // shutdown closes a window whose subclass allows preserving it, so a window the user closes
    // does not reopen at the next start.
    m_window_context->setting<bool>("open_on_start", false);
    m_window_context->set_attr("open_on_start", Value(shutdown && window_preserve()));
  }
  // Set before the frame goes, so a close event arriving now is not turned into a second kernel
  // close.
  m_closing = true;
  if (m_frame) {
    auto* frame = m_frame;
    // Cutting the owner link first keeps the frame's destructor from calling back into this
    // window.
    frame->forget_owner();
    m_frame = nullptr;
    if (!frame->IsBeingDeleted()) frame->Destroy();
  }
}

void CWindow::on_geometry_changed() {
  if (!m_window_save || !m_frame) return;
  wxRect r = m_frame->GetRect();
  m_window_context->set_attr("width", Value(int64_t{r.width}));
  m_window_context->set_attr("height", Value(int64_t{r.height}));
  m_window_context->set_attr("x", Value(int64_t{r.x}));
  m_window_context->set_attr("y", Value(int64_t{r.y}));
}

// Returns true when the frame may go. A close already under way, or a vetoable close the subclass
// vetoes, is refused; shared_from_this keeps the window alive while the kernel's close runs
// module_close.
bool CWindow::on_close_request(bool can_veto) {
  if (m_closing) return false;
  if (can_veto && window_close_veto()) return false;
  m_closing = true;
  // Through the kernel, so module_close runs with the lifecycle (the frame is destroyed there).
  auto keep = shared_from_this();
  context().close(name());
  return true;
}

// After the toolkit has deleted the frame, later calls find no frame and leave it alone.
void CWindow::on_frame_destroyed() { m_frame = nullptr; }

}  // namespace corvel::gui
