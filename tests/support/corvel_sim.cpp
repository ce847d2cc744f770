/*
 * Starts corvel-sim as a child with standard output and standard error on one pipe. A reader
 * thread appends everything to m_log under m_mutex and signals m_changed. The constructor waits on
 * that signal for the "Listening on" line to learn the port. log, count_in_log and wait_for_log
 * read the same buffer, and m_eof, set when the pipe reaches end of file, tells waiters that the
 * daemon has ended. stop signals the daemon, waits for m_eof, escalates to SIGKILL and reaps once;
 * the destructor stops and then joins the reader.
 */
#include "support/corvel_sim.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/process.h"

extern char** environ;

namespace corvel::testing {

namespace {

constexpr const char* listening = "INFO:corv.sim:Listening on ";

// Counts non-overlapping matches, so "aa" occurs once in "aaa". An empty needle returns 0 instead
// of matching forever.
int count_of(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size()))
    ++n;
  return n;
}

}  // namespace

CorvelSim::CorvelSim(std::vector<std::string> args, std::chrono::milliseconds start_timeout) {
  std::vector<std::string> argv{bin_path("corvel-sim")};
  bool has_listen = false;
  for (const auto& a : args)
    has_listen = has_listen || a == "--listen" || a.rfind("--listen=", 0) == 0;
  if (!has_listen) argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
  argv.insert(argv.end(), args.begin(), args.end());

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the daemon except as the dup2'd descriptors 1 and 2,
  // which do not inherit the flag. End of file then comes when the daemon's copies close.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so the daemon never waits on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> argp;
  for (auto& s : argv) argp.push_back(s.data());
  argp.push_back(nullptr);
  const int rc = ::posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // The thread captures this, so the destructor must join it before members go away.
  m_reader = std::thread([this, fd = out[0]] { read_output(fd); });

  std::string port_text;
  {
    std::unique_lock lock(m_mutex);
    // Ready once the listening line is complete up to its newline, or as soon as the daemon has
    // ended.
    const bool ready = m_changed.wait_for(lock, start_timeout, [&] {
      const auto at = m_log.find(listening);
      return m_eof || (at != std::string::npos && m_log.find('\n', at) != std::string::npos);
    });
    const auto at = m_log.find(listening);
    if (ready && at != std::string::npos) {
      const std::string line = m_log.substr(at, m_log.find('\n', at) - at);
      // The port is the text after the last ':', so "[::1]:40123" also gives "40123".
      port_text = line.substr(line.rfind(':') + 1);
    }
  }
  if (!port_text.empty()) m_port = static_cast<uint16_t>(std::stoi(port_text));
  // m_port stays 0 after a timeout or an early exit. The child is killed before throwing, and the
  // log so far is put in the message.
  if (m_port == 0) {
    stop(SIGKILL);
    throw std::runtime_error("corvel-sim did not start listening:\n" + log());
  }
}

CorvelSim::~CorvelSim() {
  // stop ends the daemon, which closes the pipe and lets the reader loop finish, so the join does
  // not hang.
  stop();
  if (m_reader.joinable()) m_reader.join();
}

std::string CorvelSim::channel(const std::string& bus) const {
  return bus + "@127.0.0.1:" + std::to_string(m_port);
}

void CorvelSim::read_output(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried without taking the lock.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(m_mutex);
    if (n <= 0) {
      m_eof = true;  // the daemon has ended (it held the only write end)
      m_changed.notify_all();
      break;
    }
    m_log.append(buffer, static_cast<std::size_t>(n));
    m_changed.notify_all();
  }
  ::close(fd);
}

std::string CorvelSim::log() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

int CorvelSim::count_in_log(const std::string& text) const {
  std::lock_guard lock(m_mutex);
  return count_of(m_log, text);
}

bool CorvelSim::wait_for_log(const std::string& text, int count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // The count is taken again after waiting, so text that arrived just before the daemon ended
  // still counts.
  m_changed.wait_for(lock, timeout, [&] { return m_eof || count_of(m_log, text) >= count; });
  return count_of(m_log, text) >= count;
}

bool CorvelSim::running() const {
  std::lock_guard lock(m_mutex);
  return !m_eof;
}

int CorvelSim::stop(int signal, std::chrono::milliseconds timeout) {
  // Later calls return the cached status. With no child ever started, the status is -1.
  if (m_reaped || m_pid <= 0) return m_status;
  ::kill(m_pid, signal);
  bool ended;
  {
    std::unique_lock lock(m_mutex);
    // m_eof serves as the sign that the process ended, because its only write end closes at exit.
    ended = m_changed.wait_for(lock, timeout, [&] { return m_eof; });
  }
  if (!ended) ::kill(m_pid, SIGKILL);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_reaped = true;
  // A daemon killed after the timeout reports -1 even though it was reaped. A signal gives 128
  // plus its number, e.g. SIGTERM 15 gives 143.
  if (!ended)
    m_status = -1;
  else if (WIFEXITED(status))
    m_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    m_status = 128 + WTERMSIG(status);
  return m_status;
}

}  // namespace corvel::testing
