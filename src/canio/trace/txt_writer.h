#pragma once
// Plain-text trace (.txt): one readable line per frame, for people rather than tools —
// "Timestamp: 1700000000.000000    ID: 18fef100    X Rx       DL:  8    00 11 22 …    Channel: can0"
// with X/S for 29/11-bit, Rx/Tx, R for remote and E for error frames.
#include "canio/trace/file_sink.h"
#include "canio/trace/trace_text.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class TxtWriter final : public TraceWriter {
public:
  explicit TxtWriter(const std::string& path) : TraceWriter(path), m_file(path) {}
  ~TxtWriter() override { stop_quietly(); }

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override { m_file.flush(); }
  void stop_locked() override { m_file.close(); }

private:
  FileSink m_file;
  trace_text::EpochText m_epoch;
};

}  // namespace corvel::canio
