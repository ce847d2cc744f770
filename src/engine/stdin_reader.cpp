/*
 * Reads a descriptor on a thread of its own, cuts the bytes into lines and queues them under
 * m_lock for a consumer blocked in next() on the condition variable. The destructor writes to an
 * eventfd that read_loop polls alongside the input, which is the only way the reader thread leaves
 * its poll() and can be joined. A read of zero bytes, a read error or a failed poll all count as
 * end of input and set m_end. next() hands out the remaining lines before it reports End, and a
 * pending wake() takes precedence over both.
 */
#include "engine/stdin_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace corvel {

// The eventfd exists before the thread starts, so read_loop always polls a valid descriptor; on
// failure the constructor throws before any thread is started.
StdinReader::StdinReader(int fd) : m_fd(fd), m_stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_stop_fd < 0) throw std::system_error(errno, std::generic_category(), "standard input reader");
  m_thread = std::thread([this] { read_loop(); });
}

StdinReader::~StdinReader() {
  const uint64_t one = 1;
  // Adding 1 to the eventfd counter makes it readable, which ends read_loop so the join below can
  // return; the write's result is ignored.
  [[maybe_unused]] auto n = ::write(m_stop_fd, &one, sizeof one);
  m_thread.join();
  ::close(m_stop_fd);
}

StdinReader::Next StdinReader::next(std::string& line) {
  std::unique_lock lock(m_lock);
  // Checked in this order, a wake() returns Woken even while lines are queued.
  m_cv.wait(lock, [&] { return m_woken || !m_lines.empty() || m_end; });
  if (m_woken) {
    m_woken = false;
    return Next::Woken;
  }
  if (m_lines.empty()) return Next::End;
  line = std::move(m_lines.front());
  m_lines.pop_front();
  return Next::Line;
}

void StdinReader::wake() {
  {
    std::lock_guard lock(m_lock);
    m_woken = true;
  }
  m_cv.notify_all();
}

void StdinReader::read_loop() {
  std::string pending;
  char buf[4096];
  bool ended = false;
  while (!ended) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      ended = true;
    } else if (fds[1].revents) {
      return;
    }
    ssize_t n = 0;
    if (!ended) {
      n = ::read(m_fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      ended = n <= 0;
    }
    std::lock_guard lock(m_lock);
    if (ended) {
      if (!pending.empty()) m_lines.push_back(std::move(pending));
      m_end = true;
    } else {
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, end;
      // For example, pending "ab\ncd" queues "ab", leaves start at 3 and keeps "cd" for the next
      // read.
      while ((end = pending.find('\n', start)) != std::string::npos) {
        m_lines.push_back(pending.substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
    }
    m_cv.notify_all();
  }
}

}  // namespace corvel
