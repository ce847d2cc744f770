/*
 * Serves memory access as the device. on_pdu passes PDU1 messages addressed to this node to
 * on_dm14 for single-frame DM14 requests and to on_dm16 for written data. on_dm14 applies faults
 * and checks the user level against the space rules. It then either issues a seed and keeps the
 * access in m_access until a matching keyed DM14 reaches check_key, or goes straight to carry_out.
 * carry_out performs the command on m_objects and answers with DM15. A write waiting for data and
 * a read whose DM16 needs transport stay in m_access until on_dm16 or on_tp_sent finishes them.
 */
#include "sim/sim_memory_server.h"

#include <algorithm>

#include "j1939/errors.h"
#include "j1939/memaccess/dm16.h"

namespace corvel::sim {

using namespace corvel::j1939;

namespace {

// This is the PDU1 group with its destination byte zero; send_pgn puts the tool's address into PS.
constexpr uint32_t PGN_DM16 = J1939_PF_DM16 << 8;

// Used for the "failed" fault and for commands carry_out does not perform.
DM15ErrorIndicator process_error(DM14Command command) {
  switch (command) {
    case DM14Command::ERASE:
      return DM15ErrorIndicator::PROCESS_ERASE;
    case DM14Command::READ:
      return DM15ErrorIndicator::PROCESS_READ;
    case DM14Command::WRITE:
      return DM15ErrorIndicator::PROCESS_WRITE;
    case DM14Command::STATUS_REQUEST:
      return DM15ErrorIndicator::PROCESS_STATUS;
    case DM14Command::BOOT_LOAD:
      return DM15ErrorIndicator::PROCESS_BOOT_LOAD;
    case DM14Command::EDCP_GENERATION:
      return DM15ErrorIndicator::PROCESS_EDCP;
    default:
      return DM15ErrorIndicator::PROCESS_UNSPECIFIED;
  }
}

}  // namespace

// The seed sequence depends only on the address, so runs repeat; address 0 seeds with 1.
SimMemoryServer::SimMemoryServer(std::string name, int address, NAME j1939_name, std::string kind)
    : SimJ1939Node(std::move(name), address, j1939_name, std::move(kind)),
      m_seeds(static_cast<std::minstd_rand::result_type>(address) + 1) {}

void SimMemoryServer::set_space_access(int space, SpaceAccess access) {
  std::lock_guard lock(m_config_mutex);
  m_spaces[space] = access;
}

void SimMemoryServer::set_key_constants(const KeyConstants& constants) {
  std::lock_guard lock(m_config_mutex);
  m_constants = constants;
}

SpaceAccess SimMemoryServer::space_access(int space) const {
  std::lock_guard lock(m_config_mutex);
  auto it = m_spaces.find(space);
  // A space without rules gets level 0 and OPEN.
  return it == m_spaces.end() ? SpaceAccess{} : it->second;
}

void SimMemoryServer::on_pdu(const PDU& pdu) {
  // PDU2 groups and messages to all are ignored.
  if (!pdu.is_pdu1() || pdu.ps() != address()) return;  // memory access is never sent to all
  if (pdu.pf() == J1939_PF_DM16) {
    on_dm16(pdu);
    return;
  }
  // A DM14 that arrives by transport is ignored.
  if (pdu.pf() != J1939_PF_DM14 || pdu.is_tp()) return;
  try {
    on_dm14(DM14::from_pdu(pdu));
  } catch (const ValueError&) {
    // not a DM14 this server can read: no answer
  }
}

void SimMemoryServer::reply(int tool, DM15Status status, int length, DM15ErrorIndicator error,
                            int seed) {
  send(DM15({.tool_address = tool,
             .device_address = address(),
             .status = status,
             .length = length,
             .error_indicator = static_cast<int64_t>(error),
             .seed = seed,
             .priority = Priority::LOWER})
           .to_can_frame());
}

void SimMemoryServer::fail(int tool, DM15ErrorIndicator error) {
  reply(tool, DM15Status::OPERATION_FAILED, 0, error);
  // A pending access of another tool is left in place.
  if (m_access && m_access->tool == tool) m_access.reset();
}

void SimMemoryServer::on_dm14(const DM14& dm14) {
  // While silent, even the closing DM14s are ignored, so a pending access stays.
  if (fault_is("silent")) return;
  const int tool = dm14.tool_address();
  const DM14Command command = dm14.command();
  if (command == DM14Command::OPERATION_COMPLETE || command == DM14Command::OPERATION_FAILED) {
    // The tool closes the exchange, or gives up on it.
    if (m_access && m_access->tool == tool) m_access.reset();
    return;
  }
  if (fault_is("busy")) {
    reply(tool, DM15Status::BUSY, 0, DM15ErrorIndicator::BUSY);
    return;
  }
  if (fault_is("failed")) {
    fail(tool, process_error(command));
    return;
  }
  // A repeat of the pending request from the same tool, with the same command, pointer and space,
  // is taken as the key answer. Anything else starts a new access.
  if (m_access && m_access->tool == tool && m_access->stage == Stage::WAIT_KEY &&
      m_access->command == command && m_access->pointer == dm14.pointer() &&
      m_access->space == dm14.pointer_extension()) {
    check_key(dm14);
    return;
  }
  // A new access; one the same tool left unfinished is forgotten.
  Access access{.tool = tool,
                .command = command,
                .pointer = dm14.pointer(),
                .space = dm14.pointer_extension(),
                .length = dm14.length(),
                .level = dm14.key(),
                .seed = 65535,
                .stage = Stage::WAIT_KEY};
  const SpaceAccess rules = space_access(access.space);
  // The first DM14 carries the level in its key field. For example, a space with min_level 3
  // refuses a tool at level 2, and levels above 7 are always refused.
  if (access.level > 7 || access.level < rules.min_level) {
    fail(tool, DM15ErrorIndicator::SECURITY_INVALID_USERLEVEL);
    return;
  }
  if (rules.lock == SpaceLock::SEED_AND_KEY || fault_is("reject-key")) {
    // Seeds fall in 0..65534.
    access.seed = static_cast<int>(m_seeds() % 65535);  // 65535 would mean "no seed"
    m_access = access;
    reply(tool, DM15Status::PROCEED, 0, DM15ErrorIndicator::NO_INFO, access.seed);
    return;
  }
  carry_out(access);
}

void SimMemoryServer::check_key(const DM14& dm14) {
  KeyConstants constants;
  {
    std::lock_guard lock(m_config_mutex);
    constants = m_constants;
  }
  // It is copied because carry_out and fail clear m_access.
  const Access access = *m_access;
  // The "reject-key" fault refuses even the right key.
  const bool right = !fault_is("reject-key") &&
                     dm14.key() == derive_key(static_cast<uint32_t>(access.seed),
                                              static_cast<uint32_t>(access.level), constants);
  if (!right) {
    fail(access.tool, DM15ErrorIndicator::SECURITY_INVALID_KEY);
    return;
  }
  carry_out(access);
}

void SimMemoryServer::carry_out(Access access) {
  const int tool = access.tool;
  // The pending access is cleared whichever tool it belonged to. Write and read-by-transport set
  // it again below.
  m_access.reset();
  switch (access.command) {
    case DM14Command::READ: {
      const auto value = m_objects.get(access.space, access.pointer);
      if (!value) {
        fail(tool, DM15ErrorIndicator::ADDRESS_NOMEM);
        return;
      }
      const auto payload = dm16_data_payload(*value);
      reply(tool, DM15Status::PROCEED,
            static_cast<int>(std::min<std::size_t>(value->size(), 2047)));
      send_pgn(PGN_DM16, payload, tool, Priority::LOWEST);
      // A payload of up to 8 bytes went as one frame, so completion follows at once; a longer one
      // waits for on_tp_sent.
      if (payload.size() > 8) {
        access.stage = Stage::SENDING_DATA;  // completed once the transport session has ended
        m_access = access;
        return;
      }
      reply(tool, DM15Status::OPERATION_COMPLETED);
      return;
    }
    case DM14Command::WRITE:
      access.stage = Stage::WAIT_DATA;
      m_access = access;
      // A length of 0 is answered as 1.
      reply(tool, DM15Status::PROCEED, std::max(access.length, 1));
      return;
    case DM14Command::ERASE:
      // This removes the objects with pointers from pointer to pointer+length-1 in the space. For
      // example, 0x100 with length 4 clears 0x100 through 0x103.
      m_objects.erase(access.space, access.pointer, std::max(access.length, 1));
      reply(tool, DM15Status::PROCEED, std::max(access.length, 1));
      reply(tool, DM15Status::OPERATION_COMPLETED);
      return;
    case DM14Command::BOOT_LOAD:
      reply(tool, DM15Status::PROCEED, 1);
      reply(tool, DM15Status::OPERATION_COMPLETED);
      // The counter rises before the hook runs, so the hook already sees it.
      ++m_boot_requests;
      on_boot_load(access.space, access.pointer);
      return;
    case DM14Command::STATUS_REQUEST:
      reply(tool, DM15Status::OPERATION_COMPLETED);
      return;
    default:
      fail(tool, process_error(access.command));
      return;
  }
}

void SimMemoryServer::on_dm16(const PDU& pdu) {
  if (fault_is("silent")) return;
  // Only the tool whose write waits for data is heard; other DM16s are dropped.
  if (!m_access || m_access->stage != Stage::WAIT_DATA || m_access->tool != pdu.sa()) return;
  const Access access = *m_access;
  m_access.reset();
  const auto value = dm16_written_value(
      pdu.data(), pdu.is_tp() ? DM16Framing::MULTI_PACKET : DM16Framing::SINGLE_FRAME);
  m_objects.put(access.space, access.pointer, value);
  reply(access.tool, DM15Status::OPERATION_COMPLETED);
  on_written(access.space, access.pointer, value);
}

void SimMemoryServer::on_tp_sent(const Connection& session) {
  // The sending session's responder is the tool, since the DM16 was sent to it.
  if (!m_access || m_access->stage != Stage::SENDING_DATA || m_access->tool != session.responder)
    return;
  const int tool = m_access->tool;
  m_access.reset();
  // An aborted transport ends the read with TP_NOT_COMPLETE.
  if (session.abort_code == TP_CMAbortReason::OK)
    reply(tool, DM15Status::OPERATION_COMPLETED);
  else
    reply(tool, DM15Status::OPERATION_FAILED, 0, DM15ErrorIndicator::TP_NOT_COMPLETE);
}

}  // namespace corvel::sim
