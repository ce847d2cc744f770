/*
 * Simulates a device's boot loader without I/O. receive takes frames addressed to this device in
 * boot mode, collects their data per tool, decodes complete requests and passes them to handle.
 * handle refuses the request under the nak fault or carries it out against m_flash. emit then
 * encodes the answer, applies bad_crc and split_eot, and cuts it into CAN frames in the returned
 * BootReaction. A successful JUMP_TO_APP switches to application mode, where frames are ignored
 * until reset_to_boot; reported_version and software_identification describe the running
 * application.
 */
#include "sim/boot_loader_core.h"

#include <algorithm>

#include "ravuzo/command.h"
#include "ravuzo/errors.h"
#include "ravuzo/protocol.h"

namespace corvel::sim {

namespace {

using ravuzo::RAVuzoCommand;

constexpr uint8_t code(RAVuzoCommand command) {
  return static_cast<uint8_t>(command);
}

void put_le(Bytes& out, uint32_t value, int bytes) {
  // Little-endian: the value 0x0102 with 2 bytes gives 02 01.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool erases_everything(std::span<const uint8_t> payload) {
  // Whole-area erase means no payload or exactly eight 0xFF bytes; any other payload is refused.
  return payload.empty() ||
         (payload.size() == 8 &&
          std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace

BootLoaderCore::BootLoaderCore(BootLoaderConfig config) : m_config(std::move(config)) {}

BootReaction BootLoaderCore::receive(const canio::Message& frame) {
  BootReaction reaction;
  // In application mode every frame is ignored.
  if (m_mode != BootMode::boot || !frame.is_extended_id || frame.is_remote_frame ||
      frame.is_error_frame || !is_loader_frame_to(frame.arbitration_id, m_config.address))
    return reaction;
  // The identifier's low byte is the source, so each tool has its own collection.
  const auto tool = static_cast<uint8_t>(frame.arbitration_id & 0xFF);
  const auto data = frame.payload();
  // Returning here keeps buffer.front() below from reading an empty buffer.
  if (data.empty()) return reaction;
  // Cleared rather than erased once used, so a tool's next request needs no allocation.
  Bytes& buffer = m_buffers[tool];
  buffer.insert(buffer.end(), data.begin(), data.end());

  // Most CAN frames of a request end inside it; only a frame ending in EOT can finish one, so the
  // decoder (which reports the other ones by exception) runs only then.
  if (buffer.front() == ravuzo::SOH && buffer.back() != ravuzo::EOT) {
    if (buffer.size() > receive_limit) buffer.clear();
    return reaction;
  }
  Bytes decoded;
  try {
    decoded = ravuzo::decode(buffer);
  } catch (const ravuzo::IncompleteFrameError&) {
    if (buffer.size() > receive_limit) buffer.clear();
    return reaction;
  } catch (const ravuzo::RavuzoError&) {
    // No SOH at the start or a CRC that does not match: the device drops the bytes unanswered.
    buffer.clear();
    return reaction;
  }
  // Cleared before handle runs, so a request is never decoded twice.
  buffer.clear();
  handle(tool, decoded, reaction);
  return reaction;
}

void BootLoaderCore::handle(uint8_t tool, std::span<const uint8_t> frame, BootReaction& reaction) {
  // Counts every decoded request, refused and unanswered ones included.
  ++m_requests;
  const uint8_t command = ravuzo::frame_command(frame);
  const auto payload = ravuzo::frame_payload(frame);
  // The answer echoes the request's command unless refuse replaces it with NAK.
  uint8_t answer_command = command;
  Bytes answer;
  BootEvent event = BootEvent::none;
  if (has_fault(BootFault::nak))
    refuse(command, "NAK fault", answer_command, answer);
  else
    carry_out(command, payload, answer_command, answer, event);
  // When muted, the command has still been carried out and the event is still reported.
  if (!answers_muted()) emit(tool, answer_command, std::move(answer), reaction);
  reaction.event = event;
}

void BootLoaderCore::carry_out(uint8_t command, std::span<const uint8_t> payload,
                               uint8_t& answer_command, Bytes& answer, BootEvent& event) {
  // Unknown codes become NAK, which lands in default and is refused as not supported, as is a NAK
  // request itself.
  switch (ravuzo::to_command(command).value_or(RAVuzoCommand::NAK)) {
    case RAVuzoCommand::READ_BOOT_INFO:
      answer = {m_config.protocol_major, m_config.protocol_minor};
      return;
    case RAVuzoCommand::READ_OEM_INFO:
      answer = m_config.oem_info;
      return;
    case RAVuzoCommand::READ_APP_INFO:
      // When flash holds no version, the answer is empty.
      if (const auto version = m_flash.header_version()) {
        // Eight bytes: major, minor, revision as 2 and build as 4 little-endian bytes. Revision 3
        // and build 5 give 03 00 05 00 00 00 after the first two.
        answer = {version->major, version->minor};
        put_le(answer, version->revision, 2);
        put_le(answer, version->build, 4);
      }
      return;
    case RAVuzoCommand::ERASE_FLASH:
      if (!erases_everything(payload))
        return refuse(command, "Only the whole application area can be erased", answer_command,
                      answer);
      m_flash.erase();
      // Resets the counter, so stop_after_chunks counts from this erase; the erase's own answer is
      // still given.
      m_chunks = 0;
      return;
    case RAVuzoCommand::PROGRAM_FLASH:
      // Counted before programming, so a refused chunk counts too.
      ++m_chunks;
      try {
        m_flash.program(payload);
      } catch (const FlashError& e) {
        refuse(command, e.what(), answer_command, answer);
      }
      return;
    case RAVuzoCommand::JUMP_TO_APP:
      // m_running is written even when empty; a refused jump leaves the device in boot mode.
      m_running = m_flash.startable_version(m_config.app_check);
      if (!m_running) return refuse(command, "No application to start", answer_command, answer);
      m_mode = BootMode::application;
      // Partial requests from every tool are dropped with the switch.
      m_buffers.clear();
      event = BootEvent::jumped;
      return;
    default:
      return refuse(command, "Command not supported", answer_command, answer);
  }
}

void BootLoaderCore::refuse(uint8_t command, std::string reason, uint8_t& answer_command,
                            Bytes& answer) {
  m_last_refusal = std::move(reason);
  answer_command = code(RAVuzoCommand::NAK);
  // The NAK payload is the refused command code.
  answer = {command};
}

bool BootLoaderCore::answers_muted() const {
  return has_fault(BootFault::silent) ||
         (has_fault(BootFault::stop_after_chunks) && m_chunks > m_chunk_limit);
}

void BootLoaderCore::emit(uint8_t tool, uint8_t command, Bytes payload,
                          BootReaction& reaction) const {
  // A copy, so the configured cuts stay unchanged in this const method.
  std::vector<std::size_t> cuts = m_cuts;
  // EOT is appended only when none is present, so every answer has a 0x04 to cut after.
  if (has_fault(BootFault::split_eot) &&
      std::find(payload.begin(), payload.end(), ravuzo::EOT) == payload.end())
    payload.push_back(ravuzo::EOT);
  const Bytes stuffed = has_fault(BootFault::bad_crc) ? encode_with_bad_crc(command, payload)
                                                      : ravuzo::encode(command, payload);
  if (has_fault(BootFault::split_eot)) {
    const auto ends = escaped_eot_ends(stuffed);
    cuts.insert(cuts.end(), ends.begin(), ends.end());
  }
  // The configured cuts and the fault's cuts are merged, so they are sorted into one ascending
  // list.
  std::sort(cuts.begin(), cuts.end());
  canio::Message frame;
  // Addressed to the tool that sent the request, with this device as the source.
  frame.arbitration_id = loader_frame_id(tool, m_config.address);
  frame.is_extended_id = true;
  frame.is_rx = false;
  // One frame per data field; the same message is reused with only its payload changed.
  for (const auto field : split_data_fields(stuffed, cuts)) {
    frame.set_payload(field);
    reaction.frames.push_back(frame);
  }
}

void BootLoaderCore::reset_to_boot() {
  m_mode = BootMode::boot;
  // No application is running after a reset.
  m_running.reset();
  m_buffers.clear();
  m_chunks = 0;
}

std::optional<std::string> BootLoaderCore::reported_version() const {
  if (m_mode != BootMode::application || !m_running) return std::nullopt;
  if (!has_fault(BootFault::wrong_version)) return m_running->text();
  // A configured wrong version takes precedence; otherwise the build is raised by one, so 1.4.2+17
  // would report +18.
  if (m_wrong_version) return *m_wrong_version;
  AppVersion other = *m_running;
  ++other.build;
  return other.text();
}

std::optional<Bytes> BootLoaderCore::software_identification() const {
  const auto version = reported_version();
  if (!version) return std::nullopt;
  // Label, version and a star: the tool's reported_version recovers the version when the label is
  // four characters long.
  std::string text = m_config.version_label + *version + "*";
  return Bytes(text.begin(), text.end());
}

void BootLoaderCore::set_fault(BootFault fault) {
  // The bit position is the enum value, matching the order of boot_fault_count and the names
  // table.
  m_faults.set(static_cast<std::size_t>(fault));
}

void BootLoaderCore::clear_fault(BootFault fault) {
  m_faults.reset(static_cast<std::size_t>(fault));
}

void BootLoaderCore::clear_faults() {
  m_faults.reset();
}

}  // namespace corvel::sim
