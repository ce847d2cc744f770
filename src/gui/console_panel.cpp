#include "gui/console_panel.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <mutex>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "gui/main_thread.h"

namespace corvel::gui {

struct ConsolePanel::Buffer {
  std::mutex lock;  // guards text, queued and panel
  std::string text;
  bool queued = false;
  ConsolePanel* panel = nullptr;  // cleared when the panel goes
};

std::string ConsolePanel::plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) ++j;
      i = j;
      continue;
    }
    out += text[i];
  }
  return out;
}

ConsolePanel::ConsolePanel(wxWindow* parent, Context& context)
    : wxPanel(parent), m_context(context), m_buffer(std::make_shared<Buffer>()) {
  m_buffer->panel = this;
  m_output = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxVSCROLL | wxTE_DONTWRAP);
  m_output->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  m_input = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_output, 1, wxEXPAND);
  sizer->Add(m_input, 0, wxEXPAND);
  SetSizer(sizer);
  m_input->Bind(wxEVT_TEXT_ENTER, &ConsolePanel::on_enter, this);
}

ConsolePanel::~ConsolePanel() {
  pane_hide();
  std::lock_guard g(m_buffer->lock);
  m_buffer->panel = nullptr;
}

void ConsolePanel::pane_show() {
  if (m_watch) return;
  std::weak_ptr<Buffer> weak = m_buffer;
  m_watch = m_context.engine().console_channel().watch([weak](std::string_view text) {
    auto buffer = weak.lock();
    if (!buffer) return;
    bool queue;
    {
      std::lock_guard g(buffer->lock);
      buffer->text.append(text);
      buffer->text += '\n';
      if (buffer->text.size() > kBufferLimit) buffer->text.erase(0, buffer->text.size() - kBufferLimit);
      queue = !buffer->queued;
      buffer->queued = true;
    }
    // One pass per batch: the first text queues the write, later ones join the buffer.
    if (queue)
      post_to_main_thread([weak] {
        auto b = weak.lock();
        if (!b) return;
        ConsolePanel* panel;
        {
          std::lock_guard g(b->lock);
          panel = b->panel;
        }
        if (panel) panel->flush();
      });
  });
}

void ConsolePanel::pane_hide() {
  if (!m_watch) return;
  try {
    m_context.engine().console_channel().unwatch(m_watch);
  } catch (const EngineError&) {
  }
  m_watch = 0;
}

void ConsolePanel::clear() { m_output->Clear(); }

void ConsolePanel::flush() {
  std::string text;
  {
    std::lock_guard g(m_buffer->lock);
    text.swap(m_buffer->text);
    m_buffer->queued = false;
  }
  if (text.empty()) return;
  m_output->AppendText(wxString::FromUTF8(plain_text(text)));
  m_output->ShowPosition(m_output->GetLastPosition());
}

void ConsolePanel::on_enter(wxCommandEvent&) {
  std::string line = m_input->GetValue().utf8_string();
  m_input->Clear();
  m_context(line + "\n");
}

}  // namespace corvel::gui
