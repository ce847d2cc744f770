/*
 * Builds the `memaccess` plug-in that wires the memory-access commands to their read results. At
 * Register it creates the shared read waiters first, because the commands are registered with a
 * reference to them, then watches the memory-read channel and passes each published text to those
 * waiters. At Shutdown it removes that watch if the channel still holds it.
 */
#include "j1939/service/memaccess_plugin.h"

#include "engine/engine.h"
#include "j1939/service/j1939_signals.h"
#include "j1939/service/memaccess_commands.h"
#include "j1939/service/read_waiters.h"

namespace corvel::j1939 {

namespace {

class MemAccessPlugin final : public Plugin {
public:
  std::string name() const override { return "memaccess"; }

  void engine_stage(Engine& engine, EngineLifecycle stage) override {
    switch (stage) {
      case EngineLifecycle::Register: {
        m_waiters = std::make_unique<ReadWaiters>(engine);
        register_memaccess_commands(engine, *m_waiters);
        m_channel = engine.channel(ma_read_channel_name);
        // The watcher keeps only the raw pointer while the plug-in keeps ownership, so the waiters
        // must outlive this watch, which Shutdown removes.
        m_token = m_channel->watch([waiters = m_waiters.get()](std::string_view text) { waiters->result(text); });
        break;
      }
      case EngineLifecycle::Shutdown:
        // The channel is null if Register never ran, and the token is checked so a watch that is
        // already gone is not removed twice.
        if (m_channel && m_channel->is_watching(m_token)) m_channel->unwatch(m_token);
        break;
      default:
        break;
    }
  }

private:
  // Lives as long as the plug-in, which the engine keeps until it is gone; the commands refer to it.
  std::unique_ptr<ReadWaiters> m_waiters;
  ChannelPtr m_channel;
  // Zero until Register obtains a real token from the channel.
  WatchToken m_token = 0;
};

}  // namespace

PluginPtr make_memaccess_plugin() { return std::make_shared<MemAccessPlugin>(); }

}  // namespace corvel::j1939
