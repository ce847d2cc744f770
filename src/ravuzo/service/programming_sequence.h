#pragma once
// ProgrammingSequence: one firmware update of one device, run on the thread "ravuzo-flash".
//
//  1. Load the image; a file that is missing or fails to load for any reason ends the update with
//     "[red]Could not load <path>. [normal]<reason>" before anything is sent.
//  2. Erase (ERASE_FLASH, answer within `erase` s, else the erase time-out line and the end).
//  3. Program: the image's Intel HEX records in binary form, 16 to a PROGRAM_FLASH request, each
//     answered within `chunk` s, with a progress signal per full chunk; a missing answer marks the
//     update failed and ends the loop.
//  4. Whether or not programming failed: JUMP_TO_APP (not awaited), wait up to `claim` s for the
//     device's J1939 address claim ("Update failed" without one), then, `version_delay` s after
//     it, request its software identification through the J1939 service and compare the version
//     it reports with the image's ("got nothing" after `version` s without an answer).
//
// Every line goes to the channel of the command that started the update; the progress goes out as
// `ravuzo;progress`. The sequence sends its requests itself (RAVuzoService::request_now), not
// through the transmit thread, so a round trip wakes no thread but the device's and this one.
// Each wait is armed before its request is sent, so an answer is never missed.
// A stop request (shutdown) ends the sequence at its next wait without further requests.
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ravuzo/command.h"
#include "ravuzo/image.h"
#include "ravuzo/service/sequence_times.h"

namespace corvel {
class Channel;
}

namespace corvel::ravuzo {

class RAVuzoService;

class ProgrammingSequence {
public:
  ProgrammingSequence(std::shared_ptr<RAVuzoService> service, int address, std::string path,
                      std::shared_ptr<Channel> channel, SequenceTimes times);

  void run(std::stop_token stop);

private:
  using Clock = std::chrono::steady_clock;

  bool load();
  bool erase();
  bool program();
  void complete();
  std::optional<std::string> await_version();

  // Arms the wait, sends the request, waits; whether the answer came within `timeout` seconds.
  bool exchange(RAVuzoCommand command, std::vector<uint8_t> payload, double timeout);
  void print(const std::string& line) const;
  // The sequence's last line: the service takes a new `program` from here on.
  void print_last(const std::string& line) const;
  void progress(int64_t value, const std::string& text) const;
  static double seconds_since(Clock::time_point start);
  static Clock::time_point after(double seconds);

  std::shared_ptr<RAVuzoService> m_service;
  const int m_address;
  const std::string m_path;
  std::shared_ptr<Channel> m_channel;
  const SequenceTimes m_times;
  std::stop_token m_stop;
  std::optional<Image> m_image;
  std::vector<std::vector<uint8_t>> m_records;
};

}  // namespace corvel::ravuzo
