// The parameter database reader against real SQLite files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "hbridge/errors.h"
#include "hbridge/parameter_reader.h"
#include "support/process.h"

namespace corvel::hbridge {
namespace {

// `space` has no declared type, so SQLite keeps text such as '129' or 'two' as text and the reader
// must convert it. REAL affinity turns the text '0' in `offset` into 0.0.
constexpr const char* schema =
    "CREATE TABLE parameter (friendly_name TEXT, name TEXT, persistent INTEGER, type TEXT, space, "
    "object INTEGER, read_access INTEGER, write_access INTEGER, datadefault INTEGER, datamin INTEGER, "
    "datamax INTEGER, scale REAL, offset REAL, units TEXT, choices TEXT, description TEXT, supported INTEGER);";

// Every helper writes a fresh SQLite file, so no case sees rows from another.
class ParameterDatabase : public ::testing::Test {
protected:
  // A database file made of `sql`; returns its path.
  std::string make(const std::string& sql) {
    // The counter makes each path unique: p1.db, p2.db and so on.
    const std::string path = m_dir.path() + "/p" + std::to_string(++m_count) + ".db";
    sqlite3* db = nullptr;
    // sqlite3_open creates the file here. EXPECT rather than ASSERT lets the helper still return a
    // path.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // The SQLite error text, if any, is added to the failure message. sqlite3_free of a null
    // pointer does nothing.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return path;
  }
  std::string with_rows(const std::string& rows) { return make(std::string(schema) + rows); }

  // A reader error must be a ParameterFileError whose message is the path followed by `what`.
  // Returning normally fails the test.
  void expect_error(const std::string& path, const std::string& what) {
    try {
      read_parameters_from_database(path);
      FAIL() << "read " << path;
    } catch (const ParameterFileError& e) {
      EXPECT_EQ(std::string(e.what()), path + what);
    }
  }

  corvel::testing::TempDir m_dir;
  int m_count = 0;
};

// 'Hidden' has supported 0 and is dropped, so 3 of the 4 rows remain. They come back sorted by
// numeric space, then object. Read level 7 maps to ENG_DEV and 6 to MANUFACTURER. The JSON keys of
// `choices` are strings, read as integers, with blanks around the object ignored.
TEST_F(ParameterDatabase, ReadsSupportedRowsInSpaceAndObjectOrder) {
  const auto path = with_rows(
      "INSERT INTO parameter VALUES ('Label', 'label', 1, 'STRING16', 128, 7, 0, 0, 'none', NULL, NULL, NULL, NULL, NULL, '{}', 'Free text', 1);"
      "INSERT INTO parameter VALUES ('Mode', 'mode', 0, 'UINT8', '129', 1, 5, 255, 1, 0, 3, 1.0, 0, 'x', ' { \"1\" : \"On\", \"0\": \"Off\" } ', NULL, 1);"
      "INSERT INTO parameter VALUES ('Hidden', 'hidden', 0, 'UINT8', 128, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0);"
      "INSERT INTO parameter VALUES ('Limit', 'limit', 0, 'UINT16', 9, 3, 7, 6, 2.0, 1.5, NULL, 0.01, '0', 'A', NULL, NULL, 1);");
  const auto list = read_parameters_from_database(path);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Limit");  // space 9 sorts before 128 and the text '129'
  EXPECT_EQ(list[0].datadefault, 2);
  EXPECT_FALSE(list[0].datamin.has_value());  // 1.5 is no integer
  EXPECT_EQ(list[0].offset, 0.0);             // the text '0' is a number
  EXPECT_TRUE(list[0].choices.empty());       // NULL: no value list
  EXPECT_EQ(list[0].read_access, UserLevel::ENG_DEV);
  EXPECT_EQ(list[0].write_access, UserLevel::MANUFACTURER);
  EXPECT_EQ(list[1].name, "Label");
  EXPECT_TRUE(list[1].persistent);
  EXPECT_FALSE(list[1].datadefault.has_value());  // 'none' counts as NULL
  EXPECT_EQ(list[1].description, "Free text");
  EXPECT_EQ(list[2].name, "Mode");
  EXPECT_EQ(list[2].space, 129);
  EXPECT_EQ(list[2].write_access, UserLevel::NOBODY);
  // The map is ordered by key, so its insertion order does not matter.
  EXPECT_EQ(list[2].choices, (std::map<int64_t, std::string>{{0, "Off"}, {1, "On"}}));
  for (const auto& p : list) {
    EXPECT_TRUE(p.supported);
    EXPECT_FALSE(p.notes.has_value());
  }
}

// Row numbers count rows of the table from 1, so the bad space in the second insert is reported as
// row 2. SQLite's own messages follow the path unchanged.
TEST_F(ParameterDatabase, FailuresNameTheFileAndRow) {
  // This prefix stops before `choices`, so each case appends choices, description and supported
  // itself.
  const std::string row = "INSERT INTO parameter VALUES ('A', 'a', 0, 'UINT8', 1, 1, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, ";
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"malformed JSON", with_rows(row + "'{\"1\": \"On\"', NULL, 1);"), ": row 1: choices: malformed JSON"},
      {"not an object", with_rows(row + "'[1, 2]', NULL, 1);"), ": row 1: choices: not a JSON object"},
      {"key not a number", with_rows(row + "'{\"on\": \"On\"}', NULL, 1);"), ": row 1: choices: key \"on\" is not an integer"},
      {"label not a text", with_rows(row + "'{\"1\": 5}', NULL, 1);"), ": row 1: choices: the label of 1 is not a text"},
      {"bad access level",
       with_rows("INSERT INTO parameter VALUES ('A', 'a', 0, 'UINT8', 1, 1, 0, 9, NULL, NULL, NULL, NULL, NULL, NULL, '{}', NULL, 1);"),
       ": row 1: write_access: 9 is not a user level"},
      {"space not a number",
       with_rows(row + "'{}', NULL, 1);" +
                 "INSERT INTO parameter VALUES ('B', 'b', 0, 'UINT8', 'two', 1, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, '{}', NULL, 1);"),
       ": row 2: space 'two' is not an integer"},
      {"missing name",
       with_rows("INSERT INTO parameter VALUES (NULL, 'a', 0, 'UINT8', 1, 1, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, '{}', NULL, 1);"),
       ": row 1: friendly_name is NULL"},
      {"missing table", make("CREATE TABLE other (x);"), ": no such table: parameter"},
      {"missing column", make("CREATE TABLE parameter (friendly_name, supported);"), ": no such column: name"},
      {"not a database", [&] {
         // Plain text long enough to fill a header makes SQLite refuse the file rather than read
         // it as empty.
         const std::string path = m_dir.path() + "/text.db";
         FILE* f = std::fopen(path.c_str(), "w");
         std::fputs("this is no database, just some text that is long enough to look like a header\n", f);
         std::fclose(f);
         return path;
       }(), ": file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(c.path, c.error);
  }
}

// The reader opens without creating, so a missing path gives SQLite's open error and leaves no
// file behind.
TEST_F(ParameterDatabase, MissingFileIsAnErrorAndIsNotCreated) {
  const std::string path = m_dir.path() + "/absent.db";
  expect_error(path, ": unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace corvel::hbridge
