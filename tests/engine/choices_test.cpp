// Choice descriptors: the typed builder, the merge rule of the engine's sheets, service sheets and
// the settings a sheet declares.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/settings.h"
#include "engine/test_engine.h"

using namespace corvel;
using corvel::testing::TestEngine;

namespace {

// Gives a descriptor on page "Options" with no section, so its identity is "Options/None/<label>";
// two calls with the same label collide in a merge.
ChoicePtr labelled(const char* label, const char* attr) {
  return choice(nullptr, attr).page("Options").label(label);
}

}  // namespace

// Each builder call sets one field of the descriptor, and the checks read each field back.
TEST(Choices, TheBuilderFillsOneFieldPerKey) {
  int64_t calls = 0;
  ChoicePtr d = choice(nullptr, "bitrate")
                    .integer(250000)
                    .option(std::vector<int64_t>{125000, 250000}, {"125 kbps", "250 kbps"})
                    .label("Bitrate")
                    .tip("Communication bitrate")
                    .page("CAN")
                    .section("Interface")
                    .subsection("Row")
                    .priority("A")
                    .width(80)
                    .weight(2)
                    .trailer("bit/s")
                    .signals({"can;settings"})
                    .hidden()
                    .min(0)
                    .max(1e6)
                    .dynamic([&](ChoiceDescriptor&) { ++calls; });
  EXPECT_EQ(d->attr, "bitrate");
  EXPECT_EQ(d->type, ChoiceType::Integer);
  EXPECT_EQ(d->default_value, Value(250000));
  EXPECT_EQ(d->style, ChoiceStyle::Option);
  EXPECT_EQ(d->choices, (std::vector<Value>{125000, 250000}));
  EXPECT_EQ(d->display, (std::vector<std::string>{"125 kbps", "250 kbps"}));
  // The identity joins page, section and label with '/'; subsection and priority play no part in
  // it.
  EXPECT_EQ(d->identity(), "CAN/Interface/Bitrate");
  EXPECT_EQ(d->value_kind(), Value::Kind::Int);
  EXPECT_EQ(*d->trailer, "bit/s");
  EXPECT_TRUE(d->hidden);
  EXPECT_EQ(*d->max, 1e6);
  // The dynamic callback is only stored; calling it by hand runs it once.
  d->dynamic(*d);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(choice_style_name(*d->style), "option");
  EXPECT_EQ(choice_type_name(ChoiceType::Floating), "floating point");

  // A bare descriptor is text-valued, and each part of its identity that is missing shows as
  // "None".
  ChoicePtr bare = choice(nullptr, "x");
  EXPECT_EQ(bare->identity(), "None/None/None");
  EXPECT_EQ(bare->value_kind(), Value::Kind::Text);
  EXPECT_EQ(static_cast<ChoicePtr>(choice(nullptr, "r").floating(1.5))->value_kind(), Value::Kind::Real);
}

TEST(Choices, MergeReplacesByIdentityInPlace) {
  // Same-identity entries from the second list replace in place: A keeps slot 0 with a2. New
  // identities are appended, and a later duplicate in the second list wins, so C ends as c2.
  auto merged = merge_options({labelled("A", "a1"), labelled("B", "b1")},
                              {labelled("A", "a2"), labelled("C", "c1"), labelled("C", "c2")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]->attr, "a2");
  EXPECT_EQ(merged[1]->attr, "b1");
  EXPECT_EQ(merged[2]->attr, "c2");
  // Both bare descriptors share "None/None/None", so only one survives.
  EXPECT_EQ(merge_options({}, {choice(nullptr, "x"), choice(nullptr, "y")}).size(), 1u)
      << "three absent identity keys collapse into one";
  // Only an underscore-number-underscore prefix is removed; "_plain" has no number and stays as it
  // is.
  EXPECT_EQ(strip_order_prefix("_30_Communication"), "Communication");
  EXPECT_EQ(strip_order_prefix("_plain"), "_plain");
}

TEST(Choices, TheDescriptorsDefaultIsTheSettingsOneDefault) {
  TestEngine e;
  // A persisted value written before registration must win over the descriptor's default of 3.
  e->settings().write_persistent("/", "stored", Value(7));
  auto& root = e->root();
  e->register_choices("preferences", {choice(&root, "stored").integer(3).label("Stored"),
                                      choice(&root, "fresh").floating(2).label("Fresh"),
                                      choice(&root, "flag").boolean(true).label("Flag")});
  EXPECT_EQ(root.attr<int64_t>("stored"), 7) << "the persisted value wins over the default";
  EXPECT_EQ(root.attr_value("fresh"), Value(2.0)) << "the default, of the descriptor's type";
  EXPECT_TRUE(root.attr<bool>("flag"));
  auto sheet = e->lookup_as<ChoiceSheet>("choices/preferences");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->entries().size(), 3u);
  // "stored2" has the label "Stored", so it has the same identity as "stored"; it takes index 0
  // and the count stays at 3.
  e->register_choices("preferences", {choice(&root, "stored2").integer(1).label("Stored")});
  sheet = e->lookup_as<ChoiceSheet>("choices/preferences");
  EXPECT_EQ(sheet->entries().size(), 3u) << "same identity: replaced in place";
  EXPECT_EQ(sheet->entries()[0]->attr, "stored2");
}

namespace {

// The smallest concrete Service, through which choices are registered on a service instead of on
// the engine.
class SheetService : public Service {
public:
  using Service::Service;
};

}  // namespace

TEST(Choices, ServiceSheetsAppendAndDeclareSettings) {
  TestEngine e;
  auto svc = std::make_shared<SheetService>(*e.engine, "can/0");
  e->add_service("can", svc);
  ChoicePtr d = choice(svc.get(), "bitrate").integer(250000).label("Bitrate");
  // Registering the same descriptor twice through a service appends both, unlike the engine's
  // sheet, which replaced by identity.
  svc->register_choices("j1939", {d});
  svc->register_choices("j1939", {d});
  auto sheet = e->lookup_as<ChoiceSheet>("choices/j1939");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->entries().size(), 2u) << "a service sheet keeps duplicates";
  EXPECT_EQ(svc->attr<int64_t>("bitrate"), 250000);
  EXPECT_TRUE(e->has_context("can/0"));
  // A descriptor with no owner cannot be registered through the service and throws KeyError.
  EXPECT_THROW(svc->register_choices("j1939", {choice(nullptr, "orphan")}), KeyError);
  EXPECT_FALSE(e->lookup("choices/J1939")) << "sheet names are case-sensitive";
}
