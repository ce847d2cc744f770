#pragma once
// Vector binary logging format (.blf), little-endian. A 144-byte file header, then LOG_CONTAINER
// objects holding zlib-compressed runs (streams from deflate_records) of inner objects
// (CAN_MESSAGE for data and remote frames, CAN_ERROR_EXT for error frames); an inner object may
// continue from one container into the next. The header is written and flushed with the first
// frame, its start time being that frame's time truncated to the millisecond; object times are
// nanoseconds from that start. The header's totals (file size, uncompressed size, object count, stop time) are rewritten on every
// sync and at stop.
#include <array>
#include <cstdint>
#include <memory>

#include "canio/trace/file_sink.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class BlfWriter final : public TraceWriter {
public:
  static constexpr std::size_t header_size = 144;
  // Uncompressed bytes per container.
  static constexpr std::size_t container_payload = 128 * 1024;

  explicit BlfWriter(const std::string& path);
  ~BlfWriter() override;

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override;
  void stop_locked() override;

private:
  void start(int64_t start_micros);
  void write_header();
  // Compresses the first `n` bytes of m_raw into one container and keeps the rest.
  void emit_container(std::size_t n);

  FileSink m_file;
  std::unique_ptr<uint8_t[]> m_raw;        // inner objects not yet in a container
  std::size_t m_raw_used = 0;
  std::unique_ptr<uint8_t[]> m_compressed;  // output of one container's compression
  int64_t m_opened_micros;        // start of a file that gets no frame
  int64_t m_start_micros = 0;     // header start time (whole milliseconds)
  int64_t m_last_micros = 0;      // latest frame time, for the header's stop time
  uint64_t m_uncompressed = header_size;  // header + Σ(container header + payload)
  uint32_t m_objects = 0;         // inner objects written
  bool m_started = false;         // header written
};

}  // namespace corvel::canio
