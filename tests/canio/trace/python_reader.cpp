/*
 * Runs read_trace.py under the system python with the trace path and reads its standard output as
 * one JSON object per line, each becoming one ReadFrame. Exit code 3 ends the call with no frames.
 * Any other nonzero exit or a timeout records a failure, but the output printed so far is still
 * parsed.
 */
#include "python_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"

namespace corvel::canio::testing {

std::vector<ReadFrame> read_with_python_can(const std::string& path, bool asc_absolute) {
  std::string script = std::string(CORVEL_SOURCE_DIR) + "/tests/canio/trace/read_trace.py";
  std::vector<std::string> argv = {debian_python, script, path};
  // The flag goes before the path, giving python, script, --asc-absolute, path.
  if (asc_absolute) argv.insert(argv.begin() + 2, "--asc-absolute");
  auto result = corvel::testing::run_process(argv, "", {}, std::chrono::seconds(120));
  std::vector<ReadFrame> frames;
  if (result.exit_code == 3) {
    ADD_FAILURE() << "python-can is required for the trace round trips and is missing: "
                  << result.err << "(scripts/install-deps.sh installs python3-can)";
    return frames;
  }
  // No early return here, so the frames printed before the failure still reach the caller.
  if (result.exit_code != 0 || result.timed_out) {
    ADD_FAILURE() << "python-can reader failed on " << path << " (exit " << result.exit_code
                  << (result.timed_out ? ", timed out" : "") << "): " << result.err;
  }
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto j = nlohmann::json::parse(line);
    ReadFrame f;
    f.timestamp_text = j["timestamp"].get<std::string>();
    // The number is parsed from the kept text, so the two fields always agree.
    f.timestamp = std::stod(f.timestamp_text);
    f.arbitration_id = j["arbitration_id"].get<uint32_t>();
    f.is_extended_id = j["is_extended_id"].get<bool>();
    f.is_remote_frame = j["is_remote_frame"].get<bool>();
    f.is_error_frame = j["is_error_frame"].get<bool>();
    f.is_rx = j["is_rx"].get<bool>();
    f.dlc = j["dlc"].get<int>();
    f.data_hex = j["data"].get<std::string>();
    const auto& channel = j["channel"];
    // A string is kept as is, an integer becomes decimal text (1 gives "1"), any other non-null
    // value is kept as its JSON text, and null leaves the channel empty.
    if (channel.is_string()) f.channel = channel.get<std::string>();
    else if (channel.is_number_integer()) f.channel = std::to_string(channel.get<long long>());
    else if (!channel.is_null()) f.channel = channel.dump();
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace corvel::canio::testing
