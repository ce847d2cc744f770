#pragma once
// LookupListeners: the table of registry lookup listeners (pattern → handlers) and the paths
// changed since the last clean run. The engine records every registry change here and runs the
// clean job ("engine.lookup.clean", a main-thread job), which tells each listener whose pattern
// matches a changed path about the new matches — once per burst, and only when they differ.
//
// Threads: every operation takes m_lock; a clean run holds it while calling the handlers, so
// handlers must not add or remove lookup listeners (they run on the main-jobs thread).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/lifecycle.h"

namespace corvel {

class Channel;

class LookupListeners {
public:
  using Find = std::function<Matches(const std::string& pattern)>;

  void add(const std::string& pattern, Listeners::LookupHandler handler, Owner owner);
  void remove(Owner owner);
  // Records changed paths; true when none were waiting (the clean job is to be scheduled).
  bool changed(const std::vector<std::string>& paths);
  // One clean run, reporting on `say` when given. What a handler throws ends the run and reaches
  // the caller; the changed paths are then kept for the next run.
  void process(const Find& find, Channel* say);

private:
  std::mutex m_lock;  // guards the three tables below
  std::vector<std::pair<std::string, std::vector<std::pair<Listeners::LookupHandler, Owner>>>> m_listeners;
  std::map<std::string, Matches> m_previous;
  std::vector<std::string> m_dirty;
};

}  // namespace corvel
