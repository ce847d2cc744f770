// The choice property panel's styles, layout and rules, built in a frame of their own with the real
// application under Xvfb; edits are made through the controls' own events.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <atomic>
#include <map>

#include "engine/choices.h"
#include "gui/choice_property_panel.h"
#include "gui/choice_value.h"
#include "gui/gui_harness.h"
#include "gui/wx_corv.h"
#include "support/process.h"

using namespace corvel;
using namespace corvel::gui;
using namespace corvel::testing;

namespace {

// A panel in a frame of its own; the frame goes at the end of the test.
struct PanelFrame {
  // The session's on_gui runs a function on the GUI thread and returns after it, which the reads
  // following each call here rely on.
  GuiSession& s;
  wxFrame* frame = nullptr;
  ChoicePropertyPanel* panel = nullptr;
  // The frame and panel are created on the GUI thread. The panel is a child of the frame, so
  // destroying the frame in the destructor takes the panel with it.
  PanelFrame(GuiSession& session, ChoicePanelOptions options) : s(session) {
    s.on_gui([&] {
      frame = new wxFrame(nullptr, wxID_ANY, "choices", wxDefaultPosition, wxSize(900, 700));
      panel = new ChoicePropertyPanel(frame, s.root(), std::move(options));
      frame->Show();
    });
  }
  ~PanelFrame() {
    s.on_gui([&] { frame->Destroy(); });
  }
  template <class T>
  T* control(const std::string& attr) {
    T* out = nullptr;
    s.on_gui([&] { out = dynamic_cast<T*>(panel->control(attr)); });
    return out;
  }
};

// Counts the change signals of some attributes and keeps the last value of each.
struct SignalSpy {
  // Listeners may run off the test's thread, so every access to count and last takes this lock.
  std::mutex lock;
  std::map<std::string, int> count;
  std::map<std::string, Value> last;
  // The connections are kept for the spy's lifetime; dropping them would stop the listeners.
  std::vector<SignalConnection> connections;
  SignalSpy(Context& root, std::initializer_list<const char*> attrs) {
    for (const char* a : attrs)
      connections.push_back(root.listen(choice_signal(a), nullptr, [this, name = std::string(a)](const std::string&, const Value& v, const Context*) {
        std::lock_guard g(lock);
        ++count[name];
        last[name] = v;
      }));
  }
  // Through operator[], an attribute never signalled reads as 0.
  int of(const std::string& a) {
    std::lock_guard g(lock);
    return count[a];
  }
};

// The sizer of the panel's columns that holds the window, or -1.
int column_of(ChoicePropertyPanel* panel, wxWindow* window) {
  // GetItem with its recursive flag also searches the sizers nested inside each column.
  for (size_t i = 0; i < panel->columns().size(); ++i)
    if (panel->columns()[i]->GetItem(window, true)) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(ChoicePropertyPanel, BoxesPerPageAndSectionColumnsRowsAndTheIndexRange) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    Context& root = s.root();
    std::vector<ChoiceItem> items;
    // Section names carry an ordering prefix that the panel strips from the box label ("_20_Two"
    // shows as "Two").
    const char* sections[] = {"_10_One", "_10_One", "_20_Two", "_20_Two", "_20_Two"};
    for (int i = 0; i < 5; ++i)
      items.push_back(choice(&root, "lay_" + std::to_string(i)).integer(i).label("L" + std::to_string(i)).page("P").section(sections[i]));
    {
      // The fourth option asks for two columns, and sections are not split across them: One's two
      // entries go to column 0 and Two's three to column 1.
      PanelFrame f(s, {items, {}, {}, 2});
      s.on_gui([&] {
        ASSERT_EQ(f.panel->columns().size(), 2u);
        std::vector<int> cols;
        for (int i = 0; i < 5; ++i) cols.push_back(column_of(f.panel, f.panel->control("lay_" + std::to_string(i))));
        EXPECT_EQ(cols, (std::vector<int>{0, 0, 1, 1, 1})) << "2 entries, then 3";
      });
    }
    {
      PanelFrame f(s, {items});
      s.on_gui([&] {
        // Each text field sits in its own labelled box, inside its section box, inside the page box.
        auto section_box = [&](int i) {
          // A text field's parent is its own labelled box, and that box's parent is the section
          // box.
          return f.panel->control("lay_" + std::to_string(i))->GetParent()->GetParent();
        };
        EXPECT_EQ(section_box(0), section_box(1));
        EXPECT_NE(section_box(1), section_box(2));
        EXPECT_EQ(section_box(0)->GetParent(), section_box(2)->GetParent()) << "one page box";
        EXPECT_EQ(dynamic_cast<wxStaticBox*>(section_box(2))->GetLabel(), "Two") << "without the ordering prefix";
      });
    }
    {
      // range(1, 3) keeps the entries at indices 1 and 2 of the five, so the upper bound is
      // excluded.
      PanelFrame f(s, {items, {}, ChoiceConstraint::range(1, 3)});
      std::vector<std::string> shown;
      s.on_gui([&] {
        for (const auto& d : f.panel->choices()) shown.push_back(d->attr);
      });
      EXPECT_EQ(shown, (std::vector<std::string>{"lay_1", "lay_2"}));
    }
    // A subsection row puts its entries side by side, after the icon, with a trailer after each.
    {
      PanelFrame f(s, {{choice(&root, "row_a").integer(1).label("A").subsection("Row").icon("icon_cog_outline").trailer("ms"),
                        choice(&root, "row_b").boolean(true).label("B").subsection("Row").weight(2)}});
      s.on_gui([&] {
        wxRect a = f.panel->control("row_a")->GetScreenRect(), b = f.panel->control("row_b")->GetScreenRect();
        EXPECT_LT(a.GetRight(), b.GetLeft()) << "side by side";
        // Entries in one subsection row sit at about the same height, within 40 pixels.
        EXPECT_NEAR(a.GetTop(), b.GetTop(), 40);
        bool trailer = false;
        for (wxWindow* w : f.panel->control("row_a")->GetParent()->GetChildren())
          if (w->GetLabel() == " ms") trailer = true;
        // The trailer text is shown with a leading space, as " ms".
        EXPECT_TRUE(trailer);
      });
    }
  });
}

namespace {

Value chart_row(const std::string& name, int64_t size) {
  // A chart row is a value with the cells name and size, built one cell at a time.
  return with_chart_cell(with_chart_cell(Value(), "name", Value(name)), "size", Value(size));
}

}  // namespace

TEST(ChoicePropertyPanel, EveryStyleCommitsItsEditFollowsChangesAndItsEnableRule) {
  TempDir home;
  run_gui({home.path()}, [](GuiSession& s) {
    ASSERT_TRUE(s.wait_line("window opened: Corv"));
    Context& root = s.root();
    // The mask 0b0101 sets bits 0 and 2, which decides below which value boxes of st_bits are
    // enabled.
    root.set_attr("st_mask", Value(int64_t{0b0101}));
    root.set_attr("st_switch", Value(false));
    root.set_attr("st_level", Value(int64_t{9}));
    root.set_attr("st_chart", Value(std::vector<Value>{chart_row("fan", 1), chart_row("pump", 2)}));
    std::string asked_title, asked_wildcard;
    s.on_gui([&] {
      Desktop& desktop = wxCorv::get()->desktop();
      // The desktop's file and colour choosers are replaced with functions that record the request
      // and return fixed answers, so no dialog opens.
      desktop.choose_file = [&](wxWindow*, const std::string& title, const std::string& wildcard) {
        asked_title = title;
        asked_wildcard = wildcard;
        return std::optional<std::string>("/tmp/firmware.hex");
      };
      desktop.choose_colour = [](wxWindow*, const std::string&) { return std::optional<std::string>("#102030"); };
    });
    const std::vector<ChoiceColumn> columns{{"Name", 150, "name", ChoiceType::Text, false},
                                            {"Size", 80, "size", ChoiceType::Integer, true}};
    std::vector<ChoiceItem> items{
        choice(&root, "st_file").text("").style(ChoiceStyle::File).label("Image"),
        choice(&root, "st_slider").integer(4).style(ChoiceStyle::Slider).min(0).max(10),
        choice(&root, "st_radio").integer(0).style(ChoiceStyle::Radio).choices(std::vector<std::string>{"a", "b", "c", "d"}),
        choice(&root, "st_radio_text").text("c").style(ChoiceStyle::Radio).choices(std::vector<std::string>{"a", "b", "c"}),
        choice(&root, "st_bits").integer(0b0011).style(ChoiceStyle::Binary).bits(4).mask("st_mask"),
        choice(&root, "st_chart").list({}).style(ChoiceStyle::Chart).columns(columns),
        choice(&root, "st_colour").colour("#ffffff"),
        choice(&root, "st_button").boolean(false).style(ChoiceStyle::Button).label("Go"),
        choice(&root, "st_combo").integer(240).style(ChoiceStyle::Combo).choices(std::vector<int>{100, 250, 500}),
        choice(&root, "st_option").integer(7).option(std::vector<int>{1, 2}, {"one", "two"}),
        choice(&root, "st_switched").integer(0).conditional(&root, "st_switch"),
        choice(&root, "st_ranged").integer(0).conditional(&root, "st_level", {Value(int64_t{1}), Value(int64_t{5})}),
        choice(&root, "st_fixed").integer(0).enabled(false).conditional(&root, "st_switch"),
    };
    SignalSpy spy(root, {"st_file", "st_slider", "st_radio", "st_radio_text", "st_bits", "st_mask", "st_colour", "st_button",
                         "st_combo", "st_option"});
    std::atomic<int> chart_edits{0};
    // Counts only edits to the size cell of row 1, the one changed below.
    auto chart_listener = root.listen(chart_signal("st_chart"), nullptr, [&](const std::string&, const Value&, int64_t row, const std::string& key) {
      if (row == 1 && key == "size") ++chart_edits;
    });
    PanelFrame f(s, {items});
    auto attr = [&](const char* a) { return root.attr_value(a); };

    // File: the chooser is titled with the label and filtered by "*"; Enter commits the field.
    s.on_gui([&] { fire(f.panel->windows("st_file").at(1), wxEVT_BUTTON); });
    EXPECT_EQ(attr("st_file"), Value("/tmp/firmware.hex"));
    EXPECT_EQ(asked_title, "Image");
    EXPECT_EQ(asked_wildcard, "*");
    s.on_gui([&] {
      auto* field = dynamic_cast<wxTextCtrl*>(f.panel->control("st_file"));
      EXPECT_EQ(field->GetValue(), "/tmp/firmware.hex");
      field->ChangeValue("/tmp/other.bin");
      fire(field, wxEVT_TEXT_ENTER);
    });
    EXPECT_EQ(attr("st_file"), Value("/tmp/other.bin"));

    // Slider, radio boxes (position for integers, the text for texts), combo and option lists.
    s.on_gui([&] {
      auto* slider = dynamic_cast<wxSlider*>(f.panel->control("st_slider"));
      EXPECT_EQ(slider->GetValue(), 4);
      slider->SetValue(7);
      fire(slider, wxEVT_SLIDER);
      auto* radio = dynamic_cast<wxRadioBox*>(f.panel->control("st_radio"));
      // Four choices are laid out in three columns.
      EXPECT_EQ(radio->GetColumnCount(), 3u);
      // An integer radio stores the selected position (3), while a text radio stores the selected
      // text (index 1 is "b").
      fire(radio, wxEVT_RADIOBOX, 3);
      auto* radio_text = dynamic_cast<wxRadioBox*>(f.panel->control("st_radio_text"));
      EXPECT_EQ(radio_text->GetSelection(), 2);
      fire(radio_text, wxEVT_RADIOBOX, 1);
      auto* combo = dynamic_cast<wxComboBox*>(f.panel->control("st_combo"));
      // The combo shows the choice nearest the value: |240 - 250| = 10 beats 100 and 500.
      EXPECT_EQ(combo->GetValue(), "250") << "the entry nearest to 240";
      combo->SetValue("500");
      fire(combo, wxEVT_COMBOBOX);
      auto* option = dynamic_cast<wxChoice*>(f.panel->control("st_option"));
      EXPECT_EQ(option->GetSelection(), 0);
      // 7 is not among the choices, so it is listed first as "7" and the choices follow. Index 2
      // is then "two", which stores 2.
      EXPECT_EQ(option->GetString(0), "7") << "a value outside the choices comes first";
      fire(option, wxEVT_CHOICE, 2);
    });
    EXPECT_EQ(attr("st_slider"), Value(int64_t{7}));
    EXPECT_EQ(attr("st_radio"), Value(int64_t{3}));
    EXPECT_EQ(attr("st_radio_text"), Value("b"));
    EXPECT_EQ(attr("st_combo"), Value(int64_t{500}));
    EXPECT_EQ(attr("st_option"), Value(int64_t{2}));

    // Binary with a mask: value boxes follow their mask bit; each toggle commits its own attribute.
    s.on_gui([&] {
      // The boxes come as a mask box and a value box per bit, so 4 bits give 8 windows.
      auto w = f.panel->windows("st_bits");  // mask 0, value 0, mask 1, value 1, …
      ASSERT_EQ(w.size(), 8u);
      auto* value0 = dynamic_cast<wxCheckBox*>(w[1]);
      auto* mask1 = dynamic_cast<wxCheckBox*>(w[2]);
      auto* value1 = dynamic_cast<wxCheckBox*>(w[3]);
      // The value 0b0011 sets bits 0 and 1. Mask bit 0 is set, so value0 is enabled; mask bit 1 is
      // clear, so value1 is disabled.
      EXPECT_TRUE(value0->GetValue());
      EXPECT_TRUE(value0->IsEnabled());
      EXPECT_TRUE(value1->GetValue());
      EXPECT_FALSE(value1->IsEnabled()) << "mask bit 1 is clear";
      value0->SetValue(false);
      fire(value0, wxEVT_CHECKBOX, 0);
      mask1->SetValue(true);
      fire(mask1, wxEVT_CHECKBOX, 1);
      // Setting mask bit 1 enables its value box right away.
      EXPECT_TRUE(value1->IsEnabled());
    });
    // Clearing value bit 0 turns 0b0011 into 0b0010, and setting mask bit 1 turns 0b0101 into
    // 0b0111.
    EXPECT_EQ(attr("st_bits"), Value(int64_t{0b0010}));
    EXPECT_EQ(attr("st_mask"), Value(int64_t{0b0111}));

    // Chart: an editable cell stores the converted text in its row; a text that is not a number
    // leaves the row alone and the cell shows the stored value again.
    s.on_gui([&] {
      auto* table = dynamic_cast<wxDataViewListCtrl*>(f.panel->control("st_chart"));
      ASSERT_TRUE(table);
      EXPECT_EQ(table->GetItemCount(), 2);
      EXPECT_EQ(table->GetTextValue(1, 0), "pump");
      // The Size column is editable and of integer type, so the text "12" is stored as the integer
      // 12 in row 1.
      table->SetTextValue("12", 1, 1);
    });
    // The edit reaches the listener through a signal, so the check waits for it rather than
    // reading at once.
    EXPECT_TRUE(s.wait_for([&] { return chart_edits.load() == 1; }));
    EXPECT_EQ(chart_cell(attr("st_chart").as_list().items[1], "size"), Value(int64_t{12}));
    s.on_gui([&] {
      auto* table = dynamic_cast<wxDataViewListCtrl*>(f.panel->control("st_chart"));
      table->SetTextValue("lots", 1, 1);
      // "lots" is not a number, so the row keeps 12 and the cell shows "12" again.
      EXPECT_EQ(table->GetTextValue(1, 1), "12");
    });
    EXPECT_EQ(chart_cell(attr("st_chart").as_list().items[1], "size"), Value(int64_t{12}));

    // Colour and button; the button announces every press.
    s.on_gui([&] {
      auto* colour = dynamic_cast<wxButton*>(f.panel->control("st_colour"));
      // The label is the colour in upper-case hex, and the text is black on a light colour and
      // white on the dark #102030.
      EXPECT_EQ(colour->GetLabel(), "#FFFFFF");
      EXPECT_EQ(colour->GetForegroundColour(), *wxBLACK);
      fire(colour, wxEVT_BUTTON);
      EXPECT_EQ(colour->GetLabel(), "#102030");
      EXPECT_EQ(colour->GetForegroundColour(), *wxWHITE);
      fire(f.panel->control("st_button"), wxEVT_BUTTON);
      fire(f.panel->control("st_button"), wxEVT_BUTTON);
    });
    EXPECT_EQ(attr("st_colour"), Value("#102030"));
    // The button's value does not change, yet each press sends a signal: two presses, two signals.
    EXPECT_TRUE(s.wait_for([&] { return spy.of("st_button") == 2; }));
    for (const char* a : {"st_slider", "st_radio", "st_radio_text", "st_combo", "st_option", "st_bits", "st_mask", "st_colour"})
      EXPECT_TRUE(s.wait_for([&] { return spy.of(a) == 1; })) << a;
    // st_file sent two signals, one for the chooser's answer and one for Enter in the field.
    EXPECT_TRUE(s.wait_for([&] { return spy.of("st_file") == 2; }));

    // Enable rules: a conditional follows its attribute's signal; `enabled` wins over it.
    auto enabled = [&](const char* a) {
      bool on = false;
      s.on_gui([&] { on = f.panel->control(a)->IsEnabled(); });
      return on;
    };
    // st_switch is false and st_level is 9, outside 1 to 5, so both conditional entries start
    // disabled.
    EXPECT_FALSE(enabled("st_switched"));
    EXPECT_FALSE(enabled("st_ranged"));
    root.set_attr("st_switch", Value(true));
    // A conditional follows its attribute's signal, so the value is set and then announced.
    root.emit(choice_signal("st_switch"), Value(true), static_cast<const Context*>(&root));
    root.set_attr("st_level", Value(int64_t{3}));
    root.emit(choice_signal("st_level"), Value(int64_t{3}), static_cast<const Context*>(&root));
    EXPECT_TRUE(s.wait_for([&] { return f.panel->control("st_switched")->IsEnabled(); }));
    EXPECT_TRUE(s.wait_for([&] { return f.panel->control("st_ranged")->IsEnabled(); }));
    // enabled(false) keeps st_fixed off even though st_switch is now true.
    EXPECT_FALSE(enabled("st_fixed"));

    // Changes made elsewhere reach the controls, unless they name another object; after the
    // panel is detached nothing does.
    const Context* other = nullptr;
    // A change naming another context (here null) is ignored by the panel, so the combo keeps
    // "500".
    root.emit(choice_signal("st_combo"), Value(int64_t{90}), other);
    root.emit(choice_signal("st_slider"), Value(int64_t{2}), static_cast<const Context*>(&root));
    EXPECT_TRUE(s.wait_for([&] { return dynamic_cast<wxSlider*>(f.panel->control("st_slider"))->GetValue() == 2; }));
    EXPECT_EQ(f.control<wxComboBox>("st_combo")->GetValue(), "500");
    // detach stops the panel from following signals, so the slider stays at 2 and the combo at
    // "500" below.
    s.on_gui([&] { f.panel->detach(); });
    root.emit(choice_signal("st_slider"), Value(int64_t{9}), static_cast<const Context*>(&root));
    root.emit(choice_signal("st_combo"), Value(int64_t{100}), static_cast<const Context*>(&root));
    // Waiting for the third combo signal (the commit, the null-context change, then this one)
    // makes sure both later emits were delivered before the controls are read.
    EXPECT_TRUE(s.wait_for([&] { return spy.of("st_combo") == 3; }));
    std::string combo_text;
    int slider_at = 0;
    s.on_gui([&] {
      combo_text = f.control<wxComboBox>("st_combo")->GetValue().utf8_string();
      slider_at = dynamic_cast<wxSlider*>(f.panel->control("st_slider"))->GetValue();
    });
    EXPECT_EQ(combo_text, "500");
    EXPECT_EQ(slider_at, 2);
  });
}
