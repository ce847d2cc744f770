#pragma once
// Trace recording: a TraceWriter takes the frames of one bus and writes them to one file whose
// format follows the file name's extension (`open_trace_writer`, table in `trace_formats`).
//
// Contract of every writer:
//   - `write` may be called from the bus's reader thread while another thread calls `stop`; one
//     lock per writer serialises them (a light one: taking it costs one atomic exchange, and a
//     caller finding it held yields until it is free, which only `stop` racing a frame ever does;
//     once `stop` is called, `write` returns false without waiting for the lock). A frame whose `write` returned true is in the file after
//     `stop`; `write` after `stop` returns false and writes nothing.
//   - `stop` flushes, commits and closes the file; it is idempotent, and the destructor stops a
//     writer that was not stopped (swallowing errors).
//   - The file's header is complete on disk once the first frame is written (for most formats
//     already when the writer is opened); a crash loses at most the last buffered block, and on a
//     quiet bus at most about one second of frame time (the writer syncs once per second of it).
//   - Output is buffered: no allocation and no system call per frame.
//   - The caller keeps the writer alive while any thread may still call `write` (stop first,
//     then release it once the reader thread can no longer reach it).
//   - Failures are CanTraceError (errors.h) naming the file and the reason.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <string_view>

#include "canio/message.h"

namespace corvel::canio {

class TraceWriter {
public:
  virtual ~TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Writes one frame; false when the writer is already stopped. Throws CanTraceError when the file
  // cannot be written.
  bool write(const Message& message);
  // Flushes and closes the file. Throws CanTraceError when the last data cannot be written (the
  // file is closed all the same).
  void stop();

  bool stopped() const;
  const std::string& path() const { return m_path; }

protected:
  explicit TraceWriter(std::string path) : m_path(std::move(path)) {}

  // Called with the writer's lock held; `stop_locked` runs at most once and never after a failed open.
  virtual void write_locked(const Message& message) = 0;
  virtual void stop_locked() = 0;
  // Puts what is buffered into the file (commits a database transaction). Called with the lock
  // held whenever frame time has moved on by `sync_interval` since the last call, so a slow bus
  // still reaches the disk often while a busy one is written in whole blocks.
  virtual void sync_locked() = 0;

  static constexpr double sync_interval = 1.0;  // seconds of frame time

  // For the destructors of concrete writers: a virtual hook cannot be reached from ~TraceWriter.
  void stop_quietly() noexcept;

private:
  // A spin lock that yields: the per-frame path costs one atomic exchange and one store, where a
  // mutex costs two atomic read-modify-writes; waiting is rare and short (see the contract).
  class Lock {
  public:
    void lock() {
      while (m_held.exchange(true, std::memory_order_acquire))
        while (m_held.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> m_held{false};
  };

  const std::string m_path;
  mutable Lock m_mutex;  // guards m_stopped and every field of the concrete writer
  std::atomic<bool> m_stop_requested{false};  // set by stop() before it takes the lock
  bool m_stopped = false;
  bool m_sync_armed = false;   // m_next_sync set (by the first frame with a finite time)
  double m_next_sync = 0.0;    // frame time at which sync_locked runs next
};

using TraceWriterFactory = std::unique_ptr<TraceWriter> (*)(const std::string& path);

struct TraceFormat {
  std::string_view extension;    // ".asc", lower case
  std::string_view description;  // for file pickers and help texts
  TraceWriterFactory open;
};

// The formats by extension, in the order the file picker offers them.
std::span<const TraceFormat> trace_formats();

// Creates (or truncates; a .db file is appended to) the trace file `path` with the writer its
// extension selects, compared without regard to case. Throws CanTraceError for an unknown or
// missing extension and for a file that cannot be created.
std::unique_ptr<TraceWriter> open_trace_writer(const std::string& path);

}  // namespace corvel::canio
