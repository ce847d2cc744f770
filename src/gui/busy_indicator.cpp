/*
 * Shows a borderless, stay-on-top message frame while work is busy, with the text, colours and
 * font size taken from option maps. start, change and end may be called from any thread. Each
 * updates the shared state under m_lock and then queues the frame work to the GUI thread. That
 * work reads the state again under the lock, so it acts on the latest state rather than on the
 * state when it was queued.
 */
#include "gui/busy_indicator.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <sstream>
#include <vector>

#include "gui/main_thread.h"

namespace corvel::gui {

struct BusyIndicator::Frame {
  wxFrame* frame = nullptr;
  wxPanel* panel = nullptr;
  wxStaticText* text = nullptr;
};

namespace {

// Frame work runs on the GUI thread: at once there, else queued behind the pending events.
void on_gui_thread(std::function<void()> fn) {
  // Called on the GUI thread, the work runs before this returns; from another thread it runs
  // later.
  if (in_gui_thread()) fn();
  else call_in_main_thread(std::move(fn));
}

wxColour colour_of(const std::optional<std::string>& text) {
  if (!text) return wxNullColour;
  wxColour c(wxString::FromUTF8(*text));
  return c.IsOk() ? c : wxNullColour;
}

}  // namespace

BusyIndicator::BusyIndicator() = default;

BusyIndicator::~BusyIndicator() {
  std::lock_guard g(m_lock);
  // The frame is destroyed here only on the GUI thread; from another thread it is left as it is.
  if (m_frame && in_gui_thread()) destroy_locked();
}

std::string BusyIndicator::merge_message(const std::string& current, const std::string& text, int64_t keep) {
  std::vector<std::string> lines;
  std::istringstream in(current);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::string out;
  // Keeps the first `keep` lines of the current message and appends the new text: "a\nb\nc" with
  // "d" and keep 2 gives "a\nb\nd". A zero or negative keep gives just the new text.
  for (int64_t i = 0; i < keep && static_cast<size_t>(i) < lines.size(); ++i) out += lines[static_cast<size_t>(i)] + "\n";
  return out + text;
}

void BusyIndicator::apply(const BusyOptions& options) {
  auto get = [&](const char* key) -> const Value* {
    auto it = options.find(key);
    // A None value counts as absent, so passing None leaves that setting as it was.
    return it == options.end() || it->second.is_none() ? nullptr : &it->second;
  };
  if (const Value* msg = get("msg")) {
    int64_t keep = 0;
    if (const Value* k = get("keep"); k && k->is_int()) keep = k->as_int();
    // A text message is used as it stands, and other kinds use their str form; a keep that is not
    // a whole number counts as 0.
    m_msg = merge_message(m_msg, msg->str(), keep);
  }
  if (const Value* v = get("bgcolor")) m_bgcolor = v->str();
  if (const Value* v = get("fgcolor")) m_fgcolor = v->str();
  if (const Value* v = get("fontsize")) m_fontsize = *v;
}

void BusyIndicator::start(const BusyOptions& options) {
  {
    std::lock_guard g(m_lock);
    apply(options);
    m_shown = true;
  }
  on_gui_thread([this] {
    std::lock_guard g(m_lock);
    // Any existing frame is destroyed first, so a second start rebuilds the frame instead of
    // adding another.
    destroy_locked();
    if (!m_shown) return;  // ended again before the GUI thread got here
    create_locked();
    redraw_locked();
  });
}

void BusyIndicator::change(const BusyOptions& options) {
  {
    std::lock_guard g(m_lock);
    apply(options);
  }
  on_gui_thread([this] {
    std::lock_guard g(m_lock);
    if (m_shown) redraw_locked();
  });
}

void BusyIndicator::end() {
  {
    std::lock_guard g(m_lock);
    m_shown = false;
  }
  on_gui_thread([this] {
    std::lock_guard g(m_lock);
    // If a start ran after end, m_shown is true again and its frame is left standing.
    if (!m_shown) destroy_locked();
  });
}

void BusyIndicator::hide() {
  on_gui_thread([this] {
    std::lock_guard g(m_lock);
    if (m_frame) m_frame->frame->Hide();
  });
}

void BusyIndicator::show() {
  on_gui_thread([this] {
    std::lock_guard g(m_lock);
    redraw_locked();
  });
}

void BusyIndicator::reparent(wxWindow* parent) {
  std::lock_guard g(m_lock);
  // Takes effect only when the next frame is created.
  m_parent = parent;
}

bool BusyIndicator::shown() const {
  std::lock_guard g(m_lock);
  return m_shown;
}

std::string BusyIndicator::message() const {
  std::lock_guard g(m_lock);
  return m_msg;
}

int BusyIndicator::font_size() const {
  std::lock_guard g(m_lock);
  if (m_fontsize.is_int()) return static_cast<int>(m_fontsize.as_int());
  if (m_fontsize.is_text()) {
    try {
      size_t used = 0;
      int v = std::stoi(m_fontsize.as_text(), &used);
      // The whole text must be a number: "12" gives 12, while "12pt" stops after 2 of 4 characters
      // and falls back to 14.
      if (used == m_fontsize.as_text().size()) return v;
    } catch (const std::exception&) {
    }
  }
  return 14;
}

void BusyIndicator::create_locked() {
  m_frame = std::make_unique<Frame>();
  m_frame->frame = new wxFrame(m_parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW |
                                   (m_parent ? wxFRAME_FLOAT_ON_PARENT : 0));
  m_frame->panel = new wxPanel(m_frame->frame);
  m_frame->text = new wxStaticText(m_frame->panel, wxID_ANY, wxEmptyString);
}

void BusyIndicator::destroy_locked() {
  if (!m_frame) return;
  m_frame->frame->Hide();
  m_frame->frame->Destroy();
  m_frame.reset();
}

void BusyIndicator::redraw_locked() {
  // Does nothing while no frame exists, so show before start has no effect.
  if (!m_frame || !m_frame->frame || !m_frame->panel || !m_frame->text) return;
  auto& f = *m_frame;
  wxColour bg = colour_of(m_bgcolor), fg = colour_of(m_fgcolor);
  f.panel->SetBackgroundColour(bg);
  f.text->SetBackgroundColour(bg);
  f.panel->SetForegroundColour(fg);
  f.text->SetForegroundColour(fg);
  int size = font_size();
  f.text->SetFont(wxFont(size, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  f.text->SetLabel(wxString::FromUTF8(m_msg));
  wxSize best = f.text->GetBestSize();
  // Padding is 30 pixels per side and 20 above and below: a 200×30 text gives a 260×70 client
  // area.
  f.frame->SetClientSize(best.x + 60, best.y + 40);
  f.panel->SetSize(f.frame->GetClientSize());
  // Sizes are set before centring, so the text and the frame centre on their final size.
  f.text->CentreOnParent();
  f.frame->CentreOnParent();
  f.frame->Show();
  f.frame->Refresh();
  // Update repaints at once rather than waiting for a later paint event.
  f.frame->Update();
}

}  // namespace corvel::gui
