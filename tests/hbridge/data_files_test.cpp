// Our copies of the module's parameter list: the database built from 58207.sql and the text form
// 58207.csv describe the same module.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "candb/errors.h"
#include "hbridge/data_paths.h"
#include "hbridge/module_dbc.h"
#include "hbridge/parameter_property.h"
#include "hbridge/parameter_reader.h"

namespace corvel::hbridge {
namespace {

// CORVEL_DATA_DIR is a string-literal macro joined to "/hbridge" at compile time.
const std::string data_dir = CORVEL_DATA_DIR "/hbridge";

TEST(ModuleParameterFiles, DatabaseAndTextFormGiveTheSameList) {
  // Both files go through the same reader, and the two lists must match element by element, in
  // order.
  const auto from_db = read_parameters_from_file(data_dir + "/58207.db");
  auto from_text = read_parameters_from_file(data_dir + "/58207.csv");
  ASSERT_EQ(from_db.size(), from_text.size());
  bool any_notes = false;
  for (auto& p : from_text) {
    any_notes = any_notes || p.notes.has_value();
    p.notes.reset();  // the database has no notes
  }
  // Confirms the text form really carried notes, so clearing them above was not vacuous.
  EXPECT_TRUE(any_notes);
  for (size_t i = 0; i < from_db.size(); ++i) EXPECT_EQ(from_db[i], from_text[i]) << property_name(from_db[i]);
}

TEST(ModuleParameterFiles, DescribeAPlausibleModule) {
  const auto list = read_parameters_from_database(data_dir + "/58207.db");
  std::set<int64_t> spaces;
  std::set<PropertyKind> kinds;
  std::set<int64_t> fault_objects;
  std::set<double> real_scales;
  int read_only = 0;
  for (const auto& p : list) {
    spaces.insert(p.space);
    kinds.insert(property_kind(p));
    // Space 130 holds the fault objects, and each of them must have datatype FAULT.
    if (p.space == 130) {
      EXPECT_EQ(p.datatype, "FAULT");
      fault_objects.insert(p.obj);
    }
    // Dereferences scale, so every real-kind parameter is expected to carry one.
    if (property_kind(p) == PropertyKind::real) real_scales.insert(*p.scale);
    read_only += property_read_only(p);
    // Space 128, object 8 must not appear in the loaded list.
    EXPECT_FALSE(p.space == 128 && p.obj == 8) << "unsupported object loaded";
  }
  EXPECT_EQ(spaces, (std::set<int64_t>{0, 128, 129, 130, 201, 202, 203, 204, 255}));
  EXPECT_EQ(kinds.size(), 7u);  // every kind of property
  // 35 distinct fault objects, the highest being 34.
  EXPECT_EQ(fault_objects.size(), 35u);
  EXPECT_EQ(*fault_objects.rbegin(), 34);
  EXPECT_TRUE(real_scales.count(0.1) && real_scales.count(0.01) && real_scales.count(0.001));
  EXPECT_GT(read_only, 0);
  // A value list over a BOOL object, as the port pages have for the stop action.
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const Parameter& p) {
    return p.datatype == "BOOL" && property_kind(p) == PropertyKind::enumeration;
  }));
}

TEST(ModuleParameterFiles, AreFoundBesideTheExecutable) {
  // build/tests/<test> → build/share/corvel, as build/bin/corvel finds it.
  EXPECT_TRUE(std::filesystem::exists(hbridge_data_file("58207.db")));
  // Compares weakly canonical forms so that ".." segments or symlinks in either path do not break
  // equality.
  EXPECT_EQ(std::filesystem::weakly_canonical(hbridge_data_file("58207.dbc")),
            std::filesystem::weakly_canonical(data_dir + "/58207.dbc"));
}

TEST(ModuleCanDatabase, LoadsStrictlyWithTheModuleMask) {
  const auto db = load_module_dbc(data_dir + "/58207.dbc");
  EXPECT_TRUE(db.warnings().empty());
  // The loaded database must carry the module's identifier mask, and a strict load must raise no
  // warnings.
  EXPECT_EQ(db.frame_id_mask(), module_frame_id_mask);
  EXPECT_NE(db.find_message("QNSTAT"), nullptr);
}

TEST(ModuleCanDatabase, AnOddityInOurOwnFileIsAnError) {
  const auto path = std::filesystem::temp_directory_path() / "corvel_module_dbc_test.dbc";
  {
    std::ofstream out(path);
    out << "BO_ 2566852816 QNSTAT: 8 Device\nCM_ BO_ 1 \"no such message\";\n";
  }
  try {
    load_module_dbc(path);
    FAIL() << "loaded";
  } catch (const candb::DbcError& e) {
    EXPECT_EQ(e.what(), path.string() + ":2: no message with identifier 1");
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace corvel::hbridge
