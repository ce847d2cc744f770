#pragma once
// StdinReader: standard input for the console loop, read line by line on a thread of its own.
//
// Both sides sleep while nothing happens, so an idle console wakes nobody: the reader sits in
// poll() without a time-out until input arrives or the reader is destroyed, and the loop's thread
// sits in next() until a line, the end of input or a wake() (a shutdown from another thread)
// comes. Lines are handed over without their line end ("\n"; a "\r" before it stays).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace corvel {

class StdinReader {
public:
  enum class Next { Line, End, Woken };

  // Starts reading `fd` (not owned; left open). Throws std::system_error when no wake-up
  // descriptor can be made.
  explicit StdinReader(int fd);
  // Stops the reader thread and waits for it; unread input stays unread.
  ~StdinReader();
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;

  // Waits for the next line. End once the input has ended and every line was taken (a last line
  // without a line end is still a line); Woken after wake(), once per call of wake().
  Next next(std::string& line);
  // Makes the waiting (or the next) call of next() return Woken; from any thread.
  void wake();

private:
  void read_loop();

  const int m_fd;
  int m_stop_fd = -1;  // an eventfd written by the destructor

  std::mutex m_lock;  // guards m_lines, m_end and m_woken
  std::condition_variable m_cv;
  std::deque<std::string> m_lines;
  bool m_end = false;
  bool m_woken = false;

  std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace corvel
