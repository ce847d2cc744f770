#pragma once
// Vector ASCII trace (.asc). The header ("date …", "Begin Triggerblock …") carries the start time,
// so it is written and flushed with the first frame; frame lines hold seconds since that start
// with six decimals, the 1-based bus number, the identifier in hex with an `x` for 29-bit frames,
// the direction, `d`/`r` and the DLC. Error frames are "ErrorFrame" lines.
#include <cstdint>

#include "canio/trace/file_sink.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class AscWriter final : public TraceWriter {
public:
  explicit AscWriter(const std::string& path);
  ~AscWriter() override { stop_quietly(); }

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override { m_file.flush(); }
  void stop_locked() override;

private:
  void write_header(int64_t start_micros);

  FileSink m_file;
  int64_t m_opened_micros;   // start of a file that gets no frame
  int64_t m_start_micros = 0;
  bool m_started = false;    // header written
};

}  // namespace corvel::canio
