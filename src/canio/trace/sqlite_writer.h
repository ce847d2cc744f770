#pragma once
// SQLite trace (.db): rows of the table `messages` (ts REAL, arbitration_id INTEGER, extended
// INTEGER, remote INTEGER, error INTEGER, dlc INTEGER, data BLOB), created when missing and appended
// to when present. Rows are gathered `rows_per_insert` at a time and inserted by one prepared
// statement (re-binding only the values that changed), inside transactions committed every
// `batch_rows` rows, on `sync_locked` and at stop. The file is in write-ahead mode with normal
// sync from the open on and stays so; at stop the log is folded into the file and removed.
// The format has no channel and no direction.
#include <array>
#include <cstdint>

#include "canio/trace/trace_writer.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvel::canio {

class SqliteWriter final : public TraceWriter {
public:
  static constexpr uint32_t rows_per_insert = 64;
  static constexpr uint32_t batch_rows = 20000;

  // Throws CanTraceError when the file cannot be opened or is not a usable trace database.
  explicit SqliteWriter(const std::string& path);
  ~SqliteWriter() override;

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override;
  void stop_locked() override;

private:
  struct Row {
    double timestamp;
    uint32_t id;
    bool extended, remote, error;
    uint8_t dlc;
    int size;  // bytes of data stored
    std::array<uint8_t, Message::max_data> data;
  };

  void insert_rows();
  void commit();
  // What a slot of the many-row statement has bound (-1: nothing yet); the blob always points at
  // the slot's own row buffer.
  struct BoundRow {
    int64_t id = -1;
    int extended = -1, remote = -1, error = -1, dlc = -1, size = -1;
  };

  void bind_row(sqlite3_stmt* statement, int first, const Row& row);
  void bind_changed(int first, const Row& row, BoundRow& bound);
  void step(sqlite3_stmt* statement);
  void exec(const char* sql, const char* what);
  [[noreturn]] void fail(const char* what);
  void finalize_statements() noexcept;
  void close_quietly() noexcept;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert_one = nullptr;
  sqlite3_stmt* m_insert_many = nullptr;   // rows_per_insert rows
  std::array<Row, rows_per_insert> m_rows;  // frames not yet handed to SQLite
  std::array<BoundRow, rows_per_insert> m_bound;
  uint32_t m_row_count = 0;
  uint32_t m_pending = 0;        // rows in the open transaction
  bool m_in_transaction = false;
};

}  // namespace corvel::canio
