// The parameter database reader. SQLite is used through prepared statements only; `choices` is
// normalised by SQLite's json() and then parsed with nlohmann-json. Column names are bracketed:
// SQLite would read a double-quoted name that matches no column as a text literal.
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "hbridge/errors.h"
#include "hbridge/parameter_reader.h"
#include "hbridge/text_format.h"

namespace corvel::hbridge {

namespace {

// Column order of the query below.
enum Column {
  // These indexes must match the order of the SELECT list in `query`; adding a column means
  // changing both.
  c_rowid, c_friendly_name, c_name, c_persistent, c_type, c_space, c_object, c_read_access,
  c_write_access, c_datadefault, c_datamin, c_datamax, c_scale, c_offset, c_units, c_choices,
  c_choices_malformed, c_description
};

// choices is delivered twice: as normalised JSON (NULL when absent or invalid), and as a flag that
// is true only when the text is present but invalid. This makes bad JSON an error instead of an
// empty list. The CASTs in ORDER BY sort numbers stored as text numerically. SQLite itself drops
// rows whose supported is not 1.
constexpr const char* query =
    "SELECT rowid, [friendly_name], [name], [persistent], [type], [space], [object], "
    "[read_access], [write_access], [datadefault], [datamin], [datamax], [scale], "
    "[offset], [units], "
    "CASE WHEN [choices] IS NULL OR NOT json_valid([choices]) THEN NULL ELSE json([choices]) END, "
    "[choices] IS NOT NULL AND NOT json_valid([choices]), [description] "
    "FROM [parameter] WHERE [supported] = 1 "
    "ORDER BY CAST([space] AS INTEGER), CAST([object] AS INTEGER)";

// With these deleters, unique_ptr closes the connection and finalizes the statement on every throw
// path.
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Reads typed columns of the row the statement has just stepped to. It keeps a reference to the
// caller's file name, which must outlive it. The rowid is captured once so that every error text
// can name the row.
class RowReader {
public:
  RowReader(sqlite3_stmt* stmt, const std::string& file) : m_stmt(stmt), m_file(file) {
    m_row = sqlite3_column_int64(stmt, c_rowid);
  }

  [[noreturn]] void fail(std::string_view what) const {
    throw ParameterFileError(fmt::format("{}: row {}: {}", m_file, m_row, what));
  }
  int type(int col) const { return sqlite3_column_type(m_stmt, col); }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(m_stmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
             : std::string();
  }
  std::string required_text(int col, std::string_view column) const {
    if (type(col) == SQLITE_NULL) fail(fmt::format("{} is NULL", column));
    return text(col);
  }
  std::optional<std::string> optional_text(int col) const {
    if (type(col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  // Integers, also written as text; reals only when whole.
  std::optional<int64_t> integer(int col) const {
    // Example: 5.0 gives 5, while 5.5 gives nothing. The 9e18 bound keeps the cast inside the
    // int64 range. NULL and blobs give nothing.
    switch (type(col)) {
      case SQLITE_INTEGER: return sqlite3_column_int64(m_stmt, col);
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(m_stmt, col);
        if (d == std::floor(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
        return std::nullopt;
      }
      case SQLITE_TEXT: return parse_integer(text(col));
      default: return std::nullopt;
    }
  }
  int64_t required_integer(int col, std::string_view column) const {
    if (auto v = integer(col)) return *v;
    // The message quotes the column's text form, or says NULL, so a value like 'abc' or 2.5 shows
    // up in the error.
    fail(fmt::format("{} {} is not an integer", column, type(col) == SQLITE_NULL ? "NULL" : "'" + text(col) + "'"));
  }
  std::optional<double> real(int col) const {
    switch (type(col)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(m_stmt, col);
        // Infinities and NaN are refused like unreadable text.
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
      }
      case SQLITE_TEXT: return parse_real(text(col));
      default: return std::nullopt;
    }
  }
  UserLevel level(int col, std::string_view column) const {
    const int64_t v = required_integer(col, column);
    try {
      return user_level_from_int(v);
    } catch (const UserLevelError& e) {
      // UserLevelError is rethrown as ParameterFileError with the file, row and column prepended.
      fail(fmt::format("{}: {}", column, e.what()));
    }
  }
  std::map<int64_t, std::string> choices() const {
    // The malformed flag is tested first, because an invalid text already reads as NULL in
    // c_choices and would otherwise pass as no list.
    if (sqlite3_column_int(m_stmt, c_choices_malformed)) fail("choices: malformed JSON");
    std::map<int64_t, std::string> result;
    if (type(c_choices) == SQLITE_NULL) return result;
    // Parsed without exceptions; a failed parse yields a discarded value, which is not an object
    // and so fails on the next line.
    const auto json = nlohmann::json::parse(text(c_choices), nullptr, false);
    if (!json.is_object()) fail("choices: not a JSON object");
    for (const auto& [key, value] : json.items()) {
      const auto raw = parse_integer(key);
      // Besides parsing as an integer, the key must equal its trimmed form, so keys with
      // surrounding blanks are refused.
      if (!raw || trim(key).size() != key.size()) fail(fmt::format("choices: key \"{}\" is not an integer", key));
      if (!value.is_string()) fail(fmt::format("choices: the label of {} is not a text", key));
      // If two keys parse to the same number, the later label replaces the earlier one.
      result[*raw] = value.get<std::string>();
    }
    return result;
  }

private:
  sqlite3_stmt* m_stmt;
  const std::string& m_file;
  int64_t m_row = 0;
};

}  // namespace

std::vector<Parameter> read_parameters_from_database(const std::filesystem::path& path) {
  const std::string file = path.string();
  sqlite3* raw_db = nullptr;
  // Read-only and without SQLITE_OPEN_CREATE, so a missing file fails to open instead of being
  // created empty.
  const int rc_open = sqlite3_open_v2(file.c_str(), &raw_db, SQLITE_OPEN_READONLY, nullptr);
  // Wrapped at once because SQLite may hand back a connection even when the open fails. The error
  // text comes from that connection if there is one, else from the result code.
  std::unique_ptr<sqlite3, DbClose> db(raw_db);
  if (rc_open != SQLITE_OK)
    throw ParameterFileError(fmt::format("{}: {}", file, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc_open)));

  sqlite3_stmt* raw_stmt = nullptr;
  // Fails, for example, when the table or one of the selected columns is missing; SQLite's message
  // names the cause.
  if (sqlite3_prepare_v2(db.get(), query, -1, &raw_stmt, nullptr) != SQLITE_OK)
    throw ParameterFileError(fmt::format("{}: {}", file, sqlite3_errmsg(db.get())));
  std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(raw_stmt);

  std::vector<Parameter> parameters;
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    // Any step error throws and discards the rows gathered so far, so no partial list escapes.
    if (rc != SQLITE_ROW) throw ParameterFileError(fmt::format("{}: {}", file, sqlite3_errmsg(db.get())));
    const RowReader row(stmt.get(), file);
    Parameter p;
    p.name = row.required_text(c_friendly_name, "friendly_name");
    // Read without checks: NULL or non-numeric text gives 0, so the parameter is not persistent.
    p.persistent = sqlite3_column_int64(stmt.get(), c_persistent) != 0;
    p.datatype = row.required_text(c_type, "type");
    p.space = row.required_integer(c_space, "space");
    p.obj = row.required_integer(c_object, "object");
    p.read_access = row.level(c_read_access, "read_access");
    p.write_access = row.level(c_write_access, "write_access");
    // Unlike the required columns, optional numbers that do not parse become absent without an
    // error.
    p.datadefault = row.integer(c_datadefault);
    p.datamin = row.integer(c_datamin);
    p.datamax = row.integer(c_datamax);
    p.scale = row.real(c_scale);
    p.offset = row.real(c_offset);
    p.units = row.optional_text(c_units);
    p.choices = row.choices();
    p.description = row.optional_text(c_description);
    // Always true, because the query already keeps only rows with supported = 1.
    p.supported = true;
    parameters.push_back(std::move(p));
  }
  return parameters;
}

std::vector<Parameter> read_parameters_from_file(const std::filesystem::path& path) {
  // The suffix test is case-sensitive, so a ".CSV" path is opened as a database.
  if (path.string().ends_with(".csv")) return read_parameters_from_text_file(path);
  return read_parameters_from_database(path);
}

}  // namespace corvel::hbridge
