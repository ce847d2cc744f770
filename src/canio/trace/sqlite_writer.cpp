#include "canio/trace/sqlite_writer.h"

#include <sqlite3.h>

#include "canio/trace/errors.h"
#include "canio/trace/trace_text.h"

namespace corvel::canio {

SqliteWriter::SqliteWriter(const std::string& path) : TraceWriter(path) {
  int rc = sqlite3_open_v2(path.c_str(), &m_db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    int os_error = m_db ? sqlite3_system_errno(m_db) : 0;
    std::string reason = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    close_quietly();
    if (os_error) throw CanTraceError(trace_errors::cannot_create(path, os_error));
    throw CanTraceError(trace_errors::database_failed(path, "open", reason));
  }
  try {
    // Write-ahead logging with normal sync: a commit costs no fsync (only checkpoints do), about
    // 2.5 times faster here, and an interrupted trace (the file and its "-wal" beside it) still
    // opens with every committed row. The modes are set before anything is written, so a new
    // file takes a single rollback-journal transaction (the switch itself, at normal sync) and
    // the table goes straight into the log: fewer fsyncs before the first frame.
    exec("PRAGMA synchronous=NORMAL", "open");
    exec("PRAGMA journal_mode=WAL", "open");
    exec("CREATE TABLE IF NOT EXISTS messages (ts REAL, arbitration_id INTEGER, extended INTEGER, "
         "remote INTEGER, error INTEGER, dlc INTEGER, data BLOB)",
         "open");
    // One statement for a single row and one that inserts a whole buffer of rows at once, which
    // costs SQLite far less per row.
    std::string insert =
        "INSERT INTO messages (ts, arbitration_id, extended, remote, error, dlc, data) VALUES ";
    std::string values = "(?, ?, ?, ?, ?, ?, ?)";
    std::string many = insert + values;
    for (uint32_t i = 1; i < rows_per_insert; ++i) many += ", " + values;
    if (sqlite3_prepare_v3(m_db, (insert + values).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &m_insert_one, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(m_db, many.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_insert_many,
                           nullptr) != SQLITE_OK)
      fail("open");
  } catch (...) {
    close_quietly();
    throw;
  }
}

SqliteWriter::~SqliteWriter() {
  stop_quietly();
  close_quietly();
}

void SqliteWriter::finalize_statements() noexcept {
  sqlite3_finalize(m_insert_one);
  sqlite3_finalize(m_insert_many);
  m_insert_one = m_insert_many = nullptr;
}

void SqliteWriter::close_quietly() noexcept {
  finalize_statements();
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

void SqliteWriter::fail(const char* what) {
  throw CanTraceError(trace_errors::database_failed(path(), what, sqlite3_errmsg(m_db)));
}

void SqliteWriter::exec(const char* sql, const char* what) {
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
}

void SqliteWriter::write_locked(const Message& m) {
  Row& row = m_rows[m_row_count++];
  row.timestamp = m.timestamp;
  row.id = trace_text::frame_id(m);
  row.extended = m.is_extended_id;
  row.remote = m.is_remote_frame;
  row.error = m.is_error_frame;
  row.dlc = trace_text::frame_dlc(m);
  // A remote frame carries no data.
  row.size = m.is_remote_frame ? 0 : row.dlc;
  row.data = m.data;
  if (m_row_count == rows_per_insert) insert_rows();
}

void SqliteWriter::bind_row(sqlite3_stmt* statement, int first, const Row& row) {
  sqlite3_bind_double(statement, first, row.timestamp);
  sqlite3_bind_int64(statement, first + 1, row.id);
  sqlite3_bind_int(statement, first + 2, row.extended);
  sqlite3_bind_int(statement, first + 3, row.remote);
  sqlite3_bind_int(statement, first + 4, row.error);
  sqlite3_bind_int(statement, first + 5, row.dlc);
  // Never a null pointer: that would store NULL instead of an empty blob.
  sqlite3_bind_blob(statement, first + 6, row.data.data(), row.size, SQLITE_STATIC);
}

// A binding stays with the statement across steps, and a static blob is read from its buffer
// when the statement runs: only values that differ from the slot's last ones are bound again.
// On a busy bus the flags, the DLC and the data length rarely change, which saves SQLite more
// than half of its binding work.
void SqliteWriter::bind_changed(int first, const Row& row, BoundRow& bound) {
  sqlite3_stmt* statement = m_insert_many;
  sqlite3_bind_double(statement, first, row.timestamp);
  if (bound.id != row.id) sqlite3_bind_int64(statement, first + 1, bound.id = row.id);
  if (bound.extended != row.extended) sqlite3_bind_int(statement, first + 2, bound.extended = row.extended);
  if (bound.remote != row.remote) sqlite3_bind_int(statement, first + 3, bound.remote = row.remote);
  if (bound.error != row.error) sqlite3_bind_int(statement, first + 4, bound.error = row.error);
  if (bound.dlc != row.dlc) sqlite3_bind_int(statement, first + 5, bound.dlc = row.dlc);
  if (bound.size != row.size)
    sqlite3_bind_blob(statement, first + 6, row.data.data(), bound.size = row.size, SQLITE_STATIC);
}

void SqliteWriter::step(sqlite3_stmt* statement) {
  int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE) fail("write");
}

void SqliteWriter::insert_rows() {
  if (m_row_count == 0) return;
  if (!m_in_transaction) {
    exec("BEGIN", "write");
    m_in_transaction = true;
  }
  // The rows leave the buffer whether or not SQLite takes them: a failure is reported once.
  uint32_t count = m_row_count;
  m_row_count = 0;
  if (count == rows_per_insert) {
    for (uint32_t i = 0; i < count; ++i) bind_changed(1 + 7 * static_cast<int>(i), m_rows[i], m_bound[i]);
    step(m_insert_many);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      bind_row(m_insert_one, 1, m_rows[i]);
      step(m_insert_one);
    }
  }
  m_pending += count;
  if (m_pending >= batch_rows) commit();
}

void SqliteWriter::commit() {
  if (!m_in_transaction) return;
  exec("COMMIT", "write");
  m_in_transaction = false;
  m_pending = 0;
}

void SqliteWriter::sync_locked() {
  insert_rows();
  commit();
}

void SqliteWriter::stop_locked() {
  try {
    sync_locked();
  } catch (...) {
    close_quietly();
    throw;
  }
  finalize_statements();
  // Every row is committed by now. Closing the last connection checkpoints the log into the file
  // and removes it: one self-contained file, still in write-ahead mode (which every SQLite reader
  // handles), so a later append costs no switch.
  int rc = sqlite3_close_v2(m_db);
  m_db = nullptr;
  if (rc != SQLITE_OK)
    throw CanTraceError(trace_errors::database_failed(path(), "close", sqlite3_errstr(rc)));
}

}  // namespace corvel::canio
