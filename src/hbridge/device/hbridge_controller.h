#pragma once
// HBridgeController: the H-bridge device service's controller delegate. It follows the service's
// lifecycle and holds a state text ("unknown" at first); its operations are the places later
// device-side sequences hook into and do nothing more yet. Port commands are not its business:
// they are the cyclic control frame's (control_sender.h).
#include <string>

#include "engine/lifecycle.h"

namespace corvel::hbridge {

class HBridgeController final : public LifecycleObject {
 public:
  const std::string& state() const { return m_state; }

  void start() {}
  void stop() {}
  void abort() {}
  void reset() {}
  void added() { start(); }
  void shutdown() {}

  void service_added(const HookArgs&) override { added(); }
  void service_detach(const HookArgs&) override {}
  void service_shutdown(const HookArgs&) override { shutdown(); }
  std::string lifecycle_name() const override { return "HBridgeController"; }

 private:
  std::string m_state = "unknown";
};

}  // namespace corvel::hbridge
