#pragma once
// What a simulated boot loader starts once it has jumped to the application: the device's
// presence on the J1939 network. The application claims the device's address and answers requests
// for software identification (PGN 65242) with the bytes it was started with.
//
// Both calls may come from the device host's worker or from another thread (a test putting the
// device back into boot mode), so implementations must be safe for either.
#include <cstdint>
#include <vector>

namespace corvel::sim {

class SimApplication {
public:
  virtual ~SimApplication() = default;
  // The application runs from now on; `software_id` is the whole answer to a software
  // identification request, e.g. "VER 1.4.2+17*".
  virtual void start(uint8_t address, const std::vector<uint8_t>& software_id) = 0;
  // The device went back to its boot loader: the application is gone from the network.
  virtual void stop() = 0;
};

}  // namespace corvel::sim
