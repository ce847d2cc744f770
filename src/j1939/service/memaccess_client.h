#pragma once
// The memory-access client the J1939 service hosts: a queue of requested accesses served strictly
// one at a time in queue order, across devices. The service's job sends the next DM14 and gives up
// an access whose time has passed (a DM14 OPERATION_FAILED to the device; an empty result for a
// read); the service's receive dispatch hands over the DM15 and DM16 the device answers with.
//
//   read:  DM14 read (user level 7) -> [DM15 proceed + seed -> DM14 read with the key]
//          -> DM15 proceed (length) -> DM16 data (published) -> DM15 completed -> DM14 complete
//   write: the same, with the tool sending its DM16 after the device's proceed
//
// Every proceed and every data transfer from the device moves the access's expiry 0.5 s later.
//
// Threads: request() from any thread. Everything ending in _locked runs with the service's lock
// held (the job on the scheduler thread, the dispatch on the signal thread), which serialises them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "j1939/memaccess/dm15.h"
#include "j1939/memaccess/key_derivation.h"
#include "j1939/pdu.h"
#include "j1939/service/memory_access.h"
#include "j1939/service/pending_queue.h"

namespace corvel::j1939 {

// What the client needs of its service.
class MemoryAccessPort {
 public:
  virtual ~MemoryAccessPort() = default;
  virtual void send_pdu(const PDU& pdu) = 0;
  virtual int tool_address() const = 0;
  virtual KeyConstants key_constants() const = 0;
  // "<device>;<space>;<object>;<hex data>" on the read channel.
  virtual void publish_read(std::string_view text) = 0;
  virtual void write_completed(int device, int space, uint32_t object, const MemoryValue& value) = 0;
};

class MemoryAccessClient {
 public:
  static constexpr double EXTENSION = 0.5;  // seconds added by every proceed and data transfer
  static constexpr int USER_LEVEL = 7;

  explicit MemoryAccessClient(MemoryAccessPort& port) : m_port(port) {}

  // Queues an access (checked first: ValueError); returns at once.
  void request(MemoryAccess access);
  std::size_t queued() const { return m_queue.size(); }

  // Step 4 of the job: gives up the outstanding access once `now` has passed its expiry.
  void expire_locked(double now);
  // Step 5 of the job: sends the next queued access when none is outstanding.
  void dispatch_locked(double now);
  // A DM15 / DM16 addressed to the tool. A DM15 that finishes the outstanding access sends the
  // next queued one at once (its expiry counted from `now`).
  void on_dm15_locked(const DM15& dm15, double now);
  void on_dm16_locked(const PDU& pdu);

  bool busy_locked() const { return m_outstanding.has_value(); }
  std::optional<double> expiry_locked() const {
    return m_outstanding ? std::optional<double>(m_outstanding->expiry) : std::nullopt;
  }

 private:
  struct Outstanding {
    MemoryAccess access;
    std::optional<MemoryValue> value;
    double expiry;
  };

  void send_dm14(const MemoryAccess& access, DM14Command command, int key, int length);
  void send_write_data(const Outstanding& outstanding);
  std::string result_prefix(const MemoryAccess& access) const;

  MemoryAccessPort& m_port;
  PendingQueue<MemoryAccess> m_queue;
  std::optional<Outstanding> m_outstanding;  // under the service's lock
};

}  // namespace corvel::j1939
