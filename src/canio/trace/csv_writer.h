#pragma once
// Comma-separated trace (.csv): a header line, then
// "timestamp,arbitration_id,extended,remote,error,dlc,data" per frame with the epoch time as the
// shortest decimal that reads back as the same double, the identifier as lower-case "0x…", flags
// as 1/0 and the data in standard base64. The format has no channel and no direction.
#include "canio/trace/file_sink.h"
#include "canio/trace/trace_text.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class CsvWriter final : public TraceWriter {
public:
  explicit CsvWriter(const std::string& path);
  ~CsvWriter() override { stop_quietly(); }

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override { m_file.flush(); }
  void stop_locked() override { m_file.close(); }

private:
  FileSink m_file;
  trace_text::EpochText m_epoch;
};

}  // namespace corvel::canio
