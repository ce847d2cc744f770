#pragma once
// can-utils' compact log (.log, `candump -L`): "(<epoch seconds>.<6 digits>) <interface>
// <id>#<data> <R|T>". Identifiers are 8 hex digits for 29-bit frames and 3 for 11-bit; remote
// frames are "#R" followed by their DLC; error frames carry CAN_ERR_FLAG and CAN_ERR_BUSERROR in
// the identifier (readers recognise them by those bits) with the frame's own identifier bits and
// data kept. The interface is the frame's channel ("can0" when it has none).
#include <string>

#include "canio/trace/file_sink.h"
#include "canio/trace/trace_text.h"
#include "canio/trace/trace_writer.h"

namespace corvel::canio {

class CandumpWriter final : public TraceWriter {
public:
  explicit CandumpWriter(const std::string& path) : TraceWriter(path), m_file(path) {}
  ~CandumpWriter() override { stop_quietly(); }

protected:
  void write_locked(const Message& message) override;
  void sync_locked() override { m_file.flush(); }
  void stop_locked() override { m_file.close(); }

private:
  FileSink m_file;
  trace_text::EpochText m_epoch;
  // The interface name of the last channel seen, as written: a bus's frames all carry the same.
  std::string m_channel;
  char m_interface[trace_text::max_interface_name] = {};
  std::size_t m_interface_length = 0;
};

}  // namespace corvel::canio
