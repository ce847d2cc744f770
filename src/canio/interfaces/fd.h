#pragma once
// Small POSIX helpers shared by the socket-based interfaces: an owning file descriptor, and a
// wake-up descriptor that lets `shutdown` interrupt a thread waiting in poll().
#include <chrono>
#include <utility>

namespace corvel::canio::detail {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void reset();

private:
  int m_fd = -1;
};

// An eventfd that becomes readable once `wake` was called, and stays so.
class Waker {
public:
  Waker();  // throws CanInitializationError when the descriptor cannot be made
  void wake();
  int fd() const { return m_fd.get(); }

private:
  UniqueFd m_fd;
};

enum class Ready { Data, Woken, Timeout };

// Waits until `fd` has the `events` (POLLIN/POLLOUT) or the waker fired or the time ran out.
// Restarts after EINTR with the time left. Throws CanOperationError on a poll failure.
Ready wait_ready(int fd, short events, const Waker& waker, std::chrono::duration<double> timeout);

}  // namespace corvel::canio::detail
