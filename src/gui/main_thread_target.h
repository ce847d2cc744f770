#pragma once
// Set by wxCorv when the toolkit starts (its application) and ends (nullptr): the target of
// call_in_main_thread. Call on the GUI thread.
class wxApp;

namespace corvel::gui {

void set_main_thread_target(wxApp* app);

}  // namespace corvel::gui
