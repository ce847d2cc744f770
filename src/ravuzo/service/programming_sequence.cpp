/*
 * Carries out one device update: it loads the image and turns it into binary Intel HEX records,
 * erases the flash, sends the records in chunks, tells the device to jump to its application,
 * waits for that address to claim itself on J1939 again and compares the software version the
 * device reports with the image's. Every wait shares the stop token stored by run and ends at a
 * deadline taken from SequenceTimes. Loader exchanges go through the service's shared Awaited
 * response, armed before each request, and the service learns through sequence_ending that the
 * update is over.
 */
#include "ravuzo/service/programming_sequence.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "engine/channel.h"
#include "engine/engine.h"
#include "j1939/protocol.h"
#include "j1939/service/j1939_service.h"
#include "j1939/service/j1939_signals.h"
#include "ravuzo/service/awaited.h"
#include "ravuzo/service/download_records.h"
#include "ravuzo/service/ravuzo_service.h"
#include "ravuzo/service/signals.h"
#include "ravuzo/service/software_version.h"
#include "ravuzo/service/texts.h"

namespace corvel::ravuzo {

namespace {

// Waits until the deadline or a stop request.
void pause_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  // Nothing notifies this condition variable and the predicate is always false, so the wait ends
  // only at the deadline or when a stop request wakes it.
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_until(lock, stop, deadline, [] { return false; });
}

}  // namespace

ProgrammingSequence::ProgrammingSequence(std::shared_ptr<RAVuzoService> service, int address, std::string path,
                                         std::shared_ptr<Channel> channel, SequenceTimes times)
    : m_service(std::move(service)),
      m_address(address),
      m_path(std::move(path)),
      m_channel(std::move(channel)),
      m_times(times) {}

void ProgrammingSequence::print(const std::string& line) const {
  if (m_channel) m_channel->send(line);
}

void ProgrammingSequence::print_last(const std::string& line) const {
  // Whoever reads this line may start the next update at once.
  m_service->sequence_ending();
  print(line);
}

void ProgrammingSequence::progress(int64_t value, const std::string& text) const {
  m_service->emit(ravuzo_progress, value, text);
}

double ProgrammingSequence::seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns fractional seconds into the clock's duration; duration_cast drops any part finer than one
// tick.
ProgrammingSequence::Clock::time_point ProgrammingSequence::after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void ProgrammingSequence::run(std::stop_token stop) {
  m_stop = stop;
  // Also on the ways out without a last line (a stop request, an error).
  struct Ending {
    RAVuzoService& service;
    ~Ending() { service.sequence_ending(); }
  } ending{*m_service};
  // load prints its own last line on failure, as does erase unless it was stopped; the Ending
  // guard still tells the service on these returns.
  if (!load() || !erase()) return;
  program();
  if (m_stop.stop_requested()) return;
  complete();
}

bool ProgrammingSequence::load() {
  try {
    // A file-system error is reported by its error code's message, any other load or record error
    // by what(); a throwing construction leaves m_image empty.
    m_image.emplace(std::filesystem::path(m_path));
    m_records = binary_records(m_image->hexdata());
  } catch (const std::filesystem::filesystem_error& e) {
    print_last(texts::could_not_load(m_path, e.code().message() + "."));
    return false;
  } catch (const std::exception& e) {
    print_last(texts::could_not_load(m_path, e.what()));
    return false;
  }
  print(texts::loaded_image(std::filesystem::path(m_path).filename().string(), m_image->image_size(),
                            m_image->version()));
  return true;
}

bool ProgrammingSequence::exchange(RAVuzoCommand command, std::vector<uint8_t> payload, double timeout) {
  auto& awaited = m_service->awaited_response();
  const int address = m_address;
  // Arming before request_now keeps an answer that arrives before wait_until starts; the filter
  // takes only this device's reply to this command.
  awaited.arm([address, command](const Response& r) { return r.address == address && r.command == command; });
  m_service->request_now(address, command, std::move(payload));
  const bool answered = awaited.wait_until(after(timeout), m_stop).has_value();
  awaited.disarm();
  return answered;
}

bool ProgrammingSequence::erase() {
  progress(-1, texts::erasing);
  print(texts::device_erasing(m_address));
  const auto start = Clock::now();
  if (!exchange(RAVuzoCommand::ERASE_FLASH, RAVuzoService::erase_all(), m_times.erase)) {
    // A stop request ends silently; otherwise the time-out is the last line.
    if (!m_stop.stop_requested()) print_last(texts::erase_timeout);
    return false;
  }
  print(texts::flash_erased(m_address, seconds_since(start)));
  return true;
}

bool ProgrammingSequence::program() {
  progress(0, texts::programming);
  print(texts::device_programming(m_address, m_image->size()));
  const auto start = Clock::now();
  const std::size_t count = m_records.size();
  std::vector<uint8_t> chunk;
  std::size_t in_chunk = 0;
  uint64_t total = 0;
  bool failed = false;
  // Records are joined and sent 16 at a time: with 40 records, chunks go out after indexes 15 and
  // 31 with progress 38 and 78, and the last 8 records after the loop, with no progress report.
  for (std::size_t i = 0; i < count && !failed; ++i) {
    chunk.insert(chunk.end(), m_records[i].begin(), m_records[i].end());
    if (++in_chunk < records_per_chunk) continue;
    total += chunk.size();
    // The size is added to `total` before the move, and chunk.clear() afterwards gives the
    // moved-from buffer a known empty state for the next chunk.
    if (!exchange(RAVuzoCommand::PROGRAM_FLASH, std::move(chunk), m_times.chunk)) {
      failed = true;
      break;
    }
    progress(chunk_progress(i, count), texts::speed(static_cast<double>(total) / 1024.0 / seconds_since(start)));
    chunk.clear();
    in_chunk = 0;
  }
  if (!failed && in_chunk > 0) {
    total += chunk.size();
    failed = !exchange(RAVuzoCommand::PROGRAM_FLASH, std::move(chunk), m_times.chunk);
  }
  if (m_stop.stop_requested()) return false;
  if (failed) {
    progress(100, texts::failed);
    print(texts::programming_failed(m_address));
  } else {
    progress(-1, texts::completing);
    print(texts::programmed(m_address, seconds_since(start)));
  }
  return !failed;
}

void ProgrammingSequence::complete() {
  Engine& engine = m_service->engine();
  const int address = m_address;

  // The claim listener is in place before the jump, so the quickest application is seen too.
  auto claimed = std::make_shared<Awaited<int>>();
  // Held by shared pointer so the listener's captured copy stays valid whenever the engine calls
  // it.
  claimed->arm([address](int source) { return source == address; });
  auto claims = engine.listen(j1939::j1939_claim, this, [claimed](const std::string&, const j1939::NAME&, int source) {
    claimed->offer(source);
  });
  m_service->request_now(address, RAVuzoCommand::JUMP_TO_APP);
  print(texts::device_completing(address));

  const bool rejoined = claimed->wait_until(after(m_times.claim), m_stop).has_value();
  claims.disconnect();
  // A stop ends the sequence without a last line; the Ending guard in run still informs the
  // service.
  if (m_stop.stop_requested()) return;
  if (!rejoined) {
    print_last(texts::device_update_failed(address));
    progress(-1, texts::update_failed);
    return;
  }
  progress(-1, texts::verifying);
  print(texts::update_complete(address));

  const std::string expected = m_image->version();
  const auto reported = await_version();
  if (m_stop.stop_requested()) return;
  // An empty optional compares unequal to any string, so no answer counts as a failed check and is
  // shown as got_nothing.
  if (reported != expected) {
    progress(-1, texts::version_failed_status(expected));
    print_last(texts::version_failed(address, expected, reported.value_or(texts::got_nothing)));
  } else {
    progress(100, texts::version_complete_status(expected));
    print_last(texts::updated(address, expected));
  }
}

std::optional<std::string> ProgrammingSequence::await_version() {
  Engine& engine = m_service->engine();
  const int address = m_address;
  auto answer = std::make_shared<Awaited<std::string>>();
  // Any text is accepted here because the listener already filters by PGN and source address.
  answer->arm([](const std::string&) { return true; });
  auto listening = engine.listen(j1939::j1939_pdu_rx, this, [answer, address](const std::string&, const j1939::PDU& pdu) {
    if (pdu.pgn() == j1939::J1939_PGN_SOFT && pdu.sa() == address) answer->offer(reported_version(pdu.data()));
  });
  // The version is requested only after version_delay and only when the active j1939 service is a
  // J1939; otherwise the wait depends on the device sending it unprompted.
  pause_until(after(m_times.version_delay), m_stop);
  if (m_stop.stop_requested()) return std::nullopt;
  if (auto j1939 = std::dynamic_pointer_cast<j1939::J1939>(engine.active_service("j1939")))
    j1939->request_pgn(j1939::J1939_PGN_SOFT, address);
  return answer->wait_until(after(m_times.version), m_stop);
}

}  // namespace corvel::ravuzo
