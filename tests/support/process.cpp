/*
 * Runs child programs for tests with standard input, output and error on pipes. spawn_child does
 * the shared setup: it makes three pipes, overlays the given variables on the parent's
 * environment, and leaves the parent's ends nonblocking. run_process drives one child to
 * completion in a poll loop that feeds input and collects both outputs under a deadline.
 * ChildProcess keeps the pipes so a test can write, wait for output and finish later, with pump as
 * its single read step. bin_path, strip_ansi and TempDir are small helpers used alongside.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace corvel::testing {

namespace {

// With O_NONBLOCK, a read or write that would block returns EAGAIN, so the poll loops never stall
// on one pipe.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Spawned {
  pid_t pid;
  int in, out, err;
};

Spawned spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // After the dup2s the child closes all six originals. A stray copy of in_pipe[1] would keep the
  // child from ever seeing end of file on its input.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);

  // Passed variables override inherited ones of the same name, and entries without '=' are
  // dropped. The map also sorts the final environment by name.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const char*, so the arguments are copied into mutable strings.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so end of file on out and err arrives only when the child
  // closes them.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  set_nonblocking(in_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);
  // SIGPIPE is ignored for the whole test process, so writing to an exited child fails with an
  // error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// Exit code as is, 128 plus the signal number when a signal ended the child, otherwise -1.
int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds timeout) {
  Spawned child = spawn_child(argv, env);
  pid_t pid = child.pid;
  int in_pipe[2] = {-1, child.in};
  int out_pipe[2] = {child.out, -1};
  int err_pipe[2] = {child.err, -1};
  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes standard input at once, so the child sees end of file immediately.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only the two outputs keep the loop going; input still unwritten when both close is dropped.
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout the child is killed; the wait below reaps it, and the partial output is kept.
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // Polls for at most 100 ms or the time left, whichever is smaller, so the deadline is checked
    // often.
    poll(fds, n, static_cast<int>(std::min<long>(left.count(), 100)));
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A partial write just advances written. A write error, or the whole input having been
        // sent, closes standard input.
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      if (r > 0) {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (is_out ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  result.exit_code = wait_status(pid);
  return result;
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Spawned child = spawn_child(argv, env);
  m_pid = child.pid;
  m_in = child.in;
  m_out = child.out;
  m_err = child.err;
}

// A child that was never finished is killed outright and then reaped by finish.
ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    finish(std::chrono::seconds(5));
  }
}

// Returns false only when both outputs are already closed; otherwise it returns true even if
// nothing was read, meaning "still worth waiting".
bool ChildProcess::pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  int n = 0;
  if (m_out >= 0) fds[n++] = {m_out, POLLIN, 0};
  if (m_err >= 0) fds[n++] = {m_err, POLLIN, 0};
  if (n == 0) return false;
  poll(fds, n, static_cast<int>(wait.count()));
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    char buf[65536];
    ssize_t r = read(fds[i].fd, buf, sizeof buf);
    bool is_out = fds[i].fd == m_out;
    if (r > 0) {
      (is_out ? m_result.out : m_result.err).append(buf, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(fds[i].fd);
      (is_out ? m_out : m_err) = -1;
    }
  }
  return true;
}

void ChildProcess::write(const std::string& text) {
  size_t written = 0;
  while (m_in >= 0 && written < text.size()) {
    ssize_t w = ::write(m_in, text.data() + written, text.size() - written);
    if (w > 0) written += static_cast<size_t>(w);
    else if (w < 0 && errno != EAGAIN && errno != EINTR) break;
    else pump(std::chrono::milliseconds(10));  // the child may be waiting for us to read
  }
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only standard output is searched, and only after ANSI codes are stripped.
  while (strip_ansi(m_result.out).find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Gives up at the deadline or once both outputs have closed.
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) return false;
  }
  return true;
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  // Closing input first gives the child end of file, so it can finish before the outputs are
  // drained.
  if (m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_out >= 0 || m_err >= 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      m_result.timed_out = true;
      kill(m_pid, SIGKILL);
      break;
    }
    pump(std::chrono::milliseconds(100));
  }
  for (int* fd : {&m_out, &m_err})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  if (m_pid > 0) m_result.exit_code = wait_status(m_pid);
  // Clearing m_pid makes later finish calls, and the destructor, skip signalling and reaping
  // again.
  m_pid = -1;
  return m_result;
}

std::string bin_path(const std::string& name) {
  const char* dir = std::getenv("CORVEL_BIN_DIR");
  // The CORVEL_BIN_DIR environment variable overrides the compiled-in directory of the same name.
  return std::string(dir ? dir : CORVEL_BIN_DIR) + "/" + name;
}

std::string strip_ansi(const std::string& text) {
  // Matches sequences such as "\x1b[1;32m": ESC, '[', digits or semicolons, then one letter. Other
  // escape forms are left in place.
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, ansi, "");
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvel-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the created path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace corvel::testing
