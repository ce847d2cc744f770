#pragma once
// A simulated J1939 node that serves memory access, the device side of DM14, DM15 and DM16: read,
// write, erase and boot load on the objects of its SimObjectStore, with user levels and the seed
// and key exchange per space, one access at a time.
//
//   read:  DM14 read -> [DM15 proceed + seed -> DM14 with key] -> DM15 proceed (length) -> DM16
//   data
//          -> DM15 operation completed (after the transport session when the data is long)
//   write: DM14 write -> [seed and key] -> DM15 proceed -> the tool's DM16 -> DM15 completed
//   erase, boot load: DM14 -> [seed and key] -> DM15 proceed -> DM15 completed
//
// The first DM14 of an access carries the tool's user level in its key field; a space may ask for a
// lowest level (else OPERATION_FAILED, SECURITY_INVALID_USERLEVEL) and for a key, which is checked
// against the key derivation with this server's constants (else OPERATION_FAILED,
// SECURITY_INVALID_KEY). Reading an object that does not exist fails with ADDRESS_NOMEM.
//
// Faults: "silent" answers no DM14, "busy" answers every one with BUSY, "failed" with
// OPERATION_FAILED, "reject-key" asks for a key on every access and refuses whatever comes, as a
// device whose constants differ from the tool's.
//
// Derived devices (the H-bridge module, the boot loader) hear of writes and boot requests through
// on_written() and on_boot_load(), and may override on_pdu() for their own messages, passing the
// rest on to this class.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>

#include "j1939/memaccess/dm14.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/memaccess/key_derivation.h"
#include "sim/sim_j1939_node.h"
#include "sim/sim_object_store.h"

namespace corvel::sim {

enum class SpaceLock { OPEN, SEED_AND_KEY };

struct SpaceAccess {
  int min_level = 0;  // lowest user level (0-7) that may access the space
  SpaceLock lock = SpaceLock::OPEN;
};

class SimMemoryServer : public SimJ1939Node {
 public:
  SimMemoryServer(std::string name, int address, j1939::NAME j1939_name = j1939::NAME{},
                  std::string kind = "memory-server");

  std::vector<std::string> faults() const override {
    return {"silent", "busy", "failed", "reject-key"};
  }

  SimObjectStore& objects() { return m_objects; }
  // Access rules of `space`; spaces without rules are open to every level. Any thread.
  void set_space_access(int space, SpaceAccess access);
  // The nine constants keys are checked with (placeholders until set). Any thread.
  void set_key_constants(const j1939::KeyConstants& constants);
  // Boot-load requests carried out so far.
  int boot_requests() const { return m_boot_requests.load(); }

 protected:
  void on_pdu(const j1939::PDU& pdu) override;
  void on_tp_sent(const j1939::Connection& session) override;
  virtual void on_written(int space, uint32_t pointer, std::span<const uint8_t> value) {}
  virtual void on_boot_load(int space, uint32_t pointer) {}

 private:
  enum class Stage { WAIT_KEY, WAIT_DATA, SENDING_DATA };
  struct Access {
    int tool;
    j1939::DM14Command command;
    uint32_t pointer;
    int space;
    int length;
    int level;
    int seed;
    Stage stage;
  };

  void on_dm14(const j1939::DM14& dm14);
  void on_dm16(const j1939::PDU& pdu);
  void check_key(const j1939::DM14& dm14);
  void carry_out(Access access);
  void reply(int tool, j1939::DM15Status status, int length = 0,
             j1939::DM15ErrorIndicator error = j1939::DM15ErrorIndicator::NO_INFO,
             int seed = 65535);
  void fail(int tool, j1939::DM15ErrorIndicator error);
  SpaceAccess space_access(int space) const;

  SimObjectStore m_objects;
  std::atomic<int> m_boot_requests{0};

  mutable std::mutex m_config_mutex;  // guards m_spaces and m_constants
  std::map<int, SpaceAccess> m_spaces;
  j1939::KeyConstants m_constants;

  // Worker thread only.
  std::optional<Access> m_access;  // the access in progress
  std::minstd_rand m_seeds;
};

}  // namespace corvel::sim
