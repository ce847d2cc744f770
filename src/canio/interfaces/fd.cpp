/*
 * Implements an owning descriptor, a one-shot eventfd waker, and a poll-based wait that watches
 * one descriptor and the waker together against a single deadline.
 */
#include "canio/interfaces/fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "canio/errors.h"

namespace corvel::canio::detail {

void UniqueFd::reset() {
  // Skipped for -1, so an empty or moved-from holder closes nothing.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

Waker::Waker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!m_fd) throw os_initialization_error("Could not create a wake-up descriptor", errno);
}

void Waker::wake() {
  const uint64_t one = 1;
  // Adds 1 to the eventfd counter. The counter is never read here, so the descriptor stays
  // readable and every later wait returns Woken.
  [[maybe_unused]] auto n = ::write(m_fd.get(), &one, sizeof one);
}

Ready wait_ready(int fd, short events, const Waker& waker, std::chrono::duration<double> timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {waker.fd(), POLLIN, 0}};
    // Rounding up keeps poll from returning just before the deadline: 0.3 ms left becomes 1 ms. A
    // negative remainder becomes 0, and very long waits are capped at 2^30 ms per poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ms = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    const int n = ::poll(fds, 2, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_operation_error("poll failed", errno);
    }
    // Checked first, so a shutdown wins even when data is also ready.
    if (fds[1].revents) return Ready::Woken;
    if (fds[0].revents) return Ready::Data;  // also POLLERR/POLLHUP: the read or write will tell
    // A poll that returned early with nothing loops again with the time left.
    if (Clock::now() >= deadline) return Ready::Timeout;
  }
}

}  // namespace corvel::canio::detail
