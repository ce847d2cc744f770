/*
 * Serialises frame writes against stopping for every trace writer and chooses the concrete writer
 * for a path. write and stop share one lock and the stopped flag, so each frame is either written
 * before stop_locked runs or refused after it; write also schedules sync_locked by frame time.
 * open_trace_writer matches the lower-cased extension against the formats table, each entry of
 * which constructs one writer type.
 */
#include "canio/trace/trace_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "canio/trace/asc_writer.h"
#include "canio/trace/blf_writer.h"
#include "canio/trace/candump_writer.h"
#include "canio/trace/csv_writer.h"
#include "canio/trace/errors.h"
#include "canio/trace/sqlite_writer.h"
#include "canio/trace/trc_writer.h"
#include "canio/trace/txt_writer.h"

namespace corvel::canio {

bool TraceWriter::write(const Message& message) {
  // A stop under way wins: the writing thread stops taking the lock at once instead of racing it.
  if (m_stop_requested.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(m_mutex);
  if (m_stopped) return false;
  write_locked(message);
  double t = message.timestamp;
  // A frame with a non-finite time is still written; it only takes no part in sync scheduling.
  if (!std::isfinite(t)) return true;
  // Example: a first timed frame at 100.2 sets the next sync to 101.2; a frame at 101.5 then syncs
  // and sets 102.5.
  if (!m_sync_armed) {
    m_sync_armed = true;
    m_next_sync = t + sync_interval;
  } else if (t >= m_next_sync) {
    sync_locked();
    m_next_sync = t + sync_interval;
  }
  return true;
}

void TraceWriter::stop() {
  m_stop_requested.store(true, std::memory_order_release);
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  // Set before stop_locked runs, so a stop_locked that throws is not run again and later writes
  // stay refused.
  m_stopped = true;
  stop_locked();
}

bool TraceWriter::stopped() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}

void TraceWriter::stop_quietly() noexcept {
  try {
    stop();
  } catch (...) {
    // Nothing can report from a destructor; an explicit stop() reports the same failure.
  }
}

namespace {

template <class Writer>
std::unique_ptr<TraceWriter> open_as(const std::string& path) {
  return std::make_unique<Writer>(path);
}

constexpr std::array<TraceFormat, 7> formats{{
    {".asc", "Vector ASC file", &open_as<AscWriter>},
    {".blf", "Vector BLF", &open_as<BlfWriter>},
    {".csv", "CSV", &open_as<CsvWriter>},
    {".db", "SQLite database", &open_as<SqliteWriter>},
    {".log", "Log file", &open_as<CandumpWriter>},
    {".trc", "PEAK trace file", &open_as<TrcWriter>},
    {".txt", "Plain text", &open_as<TxtWriter>},
}};

}  // namespace

std::span<const TraceFormat> trace_formats() { return formats; }

std::unique_ptr<TraceWriter> open_trace_writer(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty() || extension == ".") throw CanTraceError(trace_errors::missing_extension(path));
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const TraceFormat& format : formats)
    if (format.extension == lower) return format.open(path);
  throw CanTraceError(trace_errors::unknown_extension(path, extension));
}

}  // namespace corvel::canio
