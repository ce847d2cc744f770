/*
 * Replaces the engine's prompt and yes/no hooks with toolkit dialogs run on the GUI thread,
 * returning the old hooks for restore_hooks. A calling thread blocks until the person answers,
 * with a limit of 24 × 365 hours. notify posts a desktop notification without waiting; interrupt
 * holds its caller until the box is dismissed.
 */
#include "gui/gui_hooks.h"

#include <fmt/format.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/textdlg.h>

#include <chrono>

#include "engine/engine.h"
#include "gui/main_thread.h"

namespace corvel::gui {

namespace {

// Dialogs wait for a person: no time limit when another thread asks for one.
constexpr std::chrono::hours kNoLimit{24 * 365};

template <class F>
void on_gui_and_wait(F&& fn) {
  call_in_main_thread_and_wait(std::function<void()>(std::forward<F>(fn)), kNoLimit);
}

}  // namespace

std::string yesno_fallback_message(const std::string& prompt, const std::string& yes, const std::string& no) {
  return fmt::format("{}\n(Yes={}, No={})", prompt, yes, no);
}

SavedHooks install_gui_hooks(Engine& engine) {
  // Only prompt and yesno are saved; the translation slot starts empty.
  SavedHooks saved{engine.prompt, engine.yesno, {}};
  engine.prompt = [](const Converter& conv, const std::string& text) -> std::optional<Value> {
    std::optional<Value> answer;
    on_gui_and_wait([&] {
      wxTextEntryDialog dialog(nullptr, wxString::FromUTF8(text), "Information required", wxEmptyString);
      // Cancel gives no answer, and a converter that throws on the typed text also gives none.
      if (dialog.ShowModal() != wxID_OK) return;
      std::string typed = dialog.GetValue().utf8_string();
      try {
        answer = conv.one ? conv.one(Value(typed)) : Value(typed);
      } catch (const std::exception&) {
        answer.reset();
      }
    });
    return answer;
  };
  engine.yesno = [](const std::string& text, const std::string& yes_label, const std::string& no_label) {
    bool yes = false;
    // Empty labels become Yes and No. When the buttons cannot be relabelled, the labels go into
    // the message: "Save?" with "Keep" and "Drop" reads "Save?\n(Yes=Keep, No=Drop)".
    std::string y = yes_label.empty() ? "Yes" : yes_label, n = no_label.empty() ? "No" : no_label;
    on_gui_and_wait([&] {
      wxMessageDialog dialog(nullptr, wxString::FromUTF8(text), "Question", wxYES_NO | wxICON_QUESTION);
      if (!dialog.SetYesNoLabels(wxString::FromUTF8(y), wxString::FromUTF8(n)))
        dialog.SetMessage(wxString::FromUTF8(yesno_fallback_message(text, y, n)));
      yes = dialog.ShowModal() == wxID_YES;
    });
    return yes;
  };
  return saved;
}

void restore_hooks(Engine& engine, SavedHooks saved) {
  if (saved.prompt) engine.prompt = std::move(saved.prompt);
  if (saved.yesno) engine.yesno = std::move(saved.yesno);
  // Translation is reset to the identity whatever was saved, and an empty saved hook leaves the
  // GUI's hook in place.
  engine.set_translation([](const std::string& text) { return text; });
}

void register_mainloop_commands(Engine& engine) {
  Context& root = engine.root();
  root.console_command("notify")
      .hidden()
      .argument("message", type::text())
      .handler([&engine](CommandCall& call) {
        std::string message = call.get_or<std::string>("message", "");
        // Extra words join the message after a space; an empty result gets a default text.
        if (call.has_remainder()) message += " " + *call.remainder();
        if (message.empty()) message = "Something requires your attention";
        std::string title = engine.name();
        // Does not wait: the notification appears later on the GUI thread, titled with the
        // engine's name.
        call_in_main_thread([title, message] {
          wxNotificationMessage note(wxString::FromUTF8(title), wxString::FromUTF8(message));
          note.Show();
        });
      });
  // Takes the place of the console's interrupt under the same registry path.
  root.console_command("interrupt")
      .hidden()
      .argument("message", type::text(), "Message to display, optional")
      .default_value("")
      .handler([](CommandCall& call) {
        std::string message = call.get_or<std::string>("message", "");
        if (message.empty()) message = "interrupted";
        on_gui_and_wait([&] {
          wxMessageBox(wxString::FromUTF8(message + "\nPress OK to continue"), "Interrupt", wxOK);
        });
      });
}

}  // namespace corvel::gui
