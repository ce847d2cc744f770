#pragma once
// PEAK trace, version 2.1 (.trc), CR LF line endings. The header's $STARTTIME (days since
// 1899-12-30, local time) is written and flushed with the first frame; each line holds the message
// number from 1, the offset from the start in milliseconds with three decimals, the type (DT data,
// RR remote, ER error), the 1-based bus, the identifier (%08X for 29-bit, %04X for 11-bit), Rx/Tx,
// the DLC and the data bytes.
#include <cstdint>

#include "canio/trace/file_sink.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class TrcWriter final : public TraceWriter {
public:
  explicit TrcWriter(const std::string& path);
  ~TrcWriter() override { stop_quietly(); }

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override { m_file.flush(); }
  void stop_locked() override;

private:
  void write_header(int64_t start_micros);

  FileSink m_file;
  int64_t m_opened_micros;   // start of a file that gets no frame
  int64_t m_start_micros = 0;
  uint64_t m_number = 0;     // last message number written
  bool m_started = false;    // header written
};

}  // namespace corvel::canio
