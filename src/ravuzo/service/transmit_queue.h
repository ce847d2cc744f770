#pragma once
// TransmitQueue: the loader's requests on their way to the bus, first in first out. Any thread may
// push; the transmit thread pops, waiting a bounded time so it can notice that it is to stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "ravuzo/command.h"

namespace corvel::ravuzo {

struct Request {
  uint8_t address = 0;
  RAVuzoCommand command = RAVuzoCommand::GET_FEATURES;
  std::vector<uint8_t> payload;  // empty: none (the frame is the same)
};

class TransmitQueue {
public:
  void push(Request request);
  // The oldest request, or nothing once `timeout` has passed without one.
  std::optional<Request> pop(std::chrono::duration<double> timeout);
  // Drops every queued request.
  void clear();
  std::size_t size() const;

private:
  mutable std::mutex m_mutex;  // guards m_requests
  std::condition_variable m_ready;
  std::deque<Request> m_requests;
};

}  // namespace corvel::ravuzo
