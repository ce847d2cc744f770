#pragma once
// Vector binary logging format (.blf), little-endian. A 144-byte file header, then LOG_CONTAINER
// objects holding zlib-compressed runs of inner objects (CAN_MESSAGE for data and remote frames,
// CAN_ERROR_EXT for error frames); an inner object may continue from one container into the next.
// The header is written and flushed with the first frame, its start time being that frame's time
// truncated to the millisecond; object times are nanoseconds from that start. Frames are copied
// into a buffer under the writer's lock; full buffers are compressed and written by a thread of
// their own (BlfContainerWriter); a sync (once per second of frame time) and stop wait until the
// thread has written everything. The header's totals (file size, uncompressed size, object count,
// stop time) are rewritten after the container of every sync and at stop.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "canio/trace/blf_container_writer.h"
#include "canio/trace/file_sink.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class BlfWriter final : public TraceWriter {
public:
  static constexpr std::size_t header_size = BlfContainerWriter::header_size;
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
  BlfContainerWriter::Header header() const;
  // Hands the buffer to the compressing thread, `n` bytes of it as one container, and carries
  // what lies beyond `n` (the start of an object crossing the boundary) over to a fresh buffer.
  void emit_container(std::size_t n, bool with_header);

  FileSink m_file;
  std::unique_ptr<BlfContainerWriter> m_containers;  // from the first frame on
  BlfContainerWriter::Buffer m_raw;  // inner objects not yet in a container
  int64_t m_opened_micros;        // start of a file that gets no frame
  int64_t m_start_micros = 0;     // header start time (whole milliseconds)
  int64_t m_last_micros = 0;      // latest frame time, for the header's stop time
  uint32_t m_objects = 0;         // inner objects written
  std::string m_channel;          // the last frame's channel and its 1-based bus number
  uint16_t m_channel_number = 0;  // (0: none seen yet)
  bool m_started = false;         // header written
};

}  // namespace corvel::canio
