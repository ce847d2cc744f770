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
    exec("CREATE TABLE IF NOT EXISTS messages (ts REAL, arbitration_id INTEGER, extended INTEGER, "
         "remote INTEGER, error INTEGER, dlc INTEGER, data BLOB)",
         "open");
    if (sqlite3_prepare_v3(m_db,
                           "INSERT INTO messages (ts, arbitration_id, extended, remote, error, dlc, "
                           "data) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, SQLITE_PREPARE_PERSISTENT, &m_insert, nullptr) != SQLITE_OK)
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

void SqliteWriter::close_quietly() noexcept {
  if (m_insert) sqlite3_finalize(m_insert);
  m_insert = nullptr;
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
  if (!m_in_transaction) {
    exec("BEGIN", "write");
    m_in_transaction = true;
  }
  uint8_t dlc = trace_text::frame_dlc(m);
  sqlite3_bind_double(m_insert, 1, m.timestamp);
  sqlite3_bind_int64(m_insert, 2, trace_text::frame_id(m));
  sqlite3_bind_int(m_insert, 3, m.is_extended_id);
  sqlite3_bind_int(m_insert, 4, m.is_remote_frame);
  sqlite3_bind_int(m_insert, 5, m.is_error_frame);
  sqlite3_bind_int(m_insert, 6, dlc);
  // A remote frame carries no data; an empty blob (not NULL) keeps the column's type.
  sqlite3_bind_blob(m_insert, 7, m.data.data(), m.is_remote_frame ? 0 : dlc, SQLITE_STATIC);
  int rc = sqlite3_step(m_insert);
  sqlite3_reset(m_insert);
  if (rc != SQLITE_DONE) fail("write");
  if (++m_pending >= batch_rows) sync_locked();
}

void SqliteWriter::sync_locked() {
  if (!m_in_transaction) return;
  exec("COMMIT", "write");
  m_in_transaction = false;
  m_pending = 0;
}

void SqliteWriter::stop_locked() {
  try {
    sync_locked();
  } catch (...) {
    close_quietly();
    throw;
  }
  if (m_insert) sqlite3_finalize(m_insert);
  m_insert = nullptr;
  int rc = sqlite3_close_v2(m_db);
  m_db = nullptr;
  if (rc != SQLITE_OK)
    throw CanTraceError(trace_errors::database_failed(path(), "close", sqlite3_errstr(rc)));
}

}  // namespace corvel::canio
