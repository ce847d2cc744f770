/*
 * Reads a plain-text trace file back into ReadFrame values, one per line, by taking
 * whitespace-separated columns in a fixed order. The order is timestamp, identifier, frame kind,
 * direction, flag words up to "DL:", the DLC, hex data words up to "Channel:", and then the
 * channel name. A line that does not start with "Timestamp:" fails the test and is skipped.
 */
#include "txt_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvel::canio::testing {

std::vector<ReadFrame> read_plain_text(const std::string& path) {
  std::ifstream in(path);
  std::vector<ReadFrame> frames;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string label, ts, id, kind, direction, word, channel;
    ReadFrame f;
    words >> label >> ts;
    if (label != "Timestamp:") {
      ADD_FAILURE() << "not a frame line: " << line;
      continue;
    }
    words >> label >> id >> kind >> direction;
    // Flag words set the remote flag for "R" and the error flag for "E"; any other word is
    // ignored.
    while (words >> word && word != "DL:") {
      f.is_remote_frame |= word == "R";
      f.is_error_frame |= word == "E";
    }
    words >> f.dlc;
    while (words >> word && word != "Channel:") f.data_hex += word;
    words >> channel;
    f.timestamp_text = ts;
    f.timestamp = std::stod(ts);
    f.arbitration_id = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
    f.is_extended_id = kind == "X";
    f.is_rx = direction == "Rx";
    // A channel of "-" leaves the channel unset.
    if (channel != "-") f.channel = channel;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace corvel::canio::testing
