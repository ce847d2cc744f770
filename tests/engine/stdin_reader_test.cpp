// StdinReader over a real pipe: lines split across reads, an overlong line cut to max_line + 1
// bytes without holding more of it, the end of input and a wake-up from another thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "engine/stdin_reader.h"

using corvel::StdinReader;

namespace {

class Pipe {
public:
  Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
  ~Pipe() {
    close_write();
    ::close(m_fds[0]);
  }
  int read_end() const { return m_fds[0]; }
  // Writes everything, even past the pipe's buffer (the reader drains it meanwhile).
  void write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(m_fds[1], text.data() + done, text.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  void close_write() {
    if (m_fds[1] >= 0) ::close(m_fds[1]);
    m_fds[1] = -1;
  }

private:
  int m_fds[2] = {-1, -1};
};

std::string next_line(StdinReader& reader) {
  std::string line;
  EXPECT_EQ(reader.next(line), StdinReader::Next::Line);
  return line;
}

}  // namespace

TEST(StdinReader, LinesAcrossReadsAndALastLineWithoutItsEnd) {
  Pipe pipe;
  StdinReader reader(pipe.read_end(), 64);
  pipe.write("one\ntw");
  EXPECT_EQ(next_line(reader), "one");
  pipe.write("o\r\n\nthree");
  EXPECT_EQ(next_line(reader), "two\r") << "a carriage return stays for the console to strip";
  EXPECT_EQ(next_line(reader), "");
  pipe.close_write();
  EXPECT_EQ(next_line(reader), "three");
  std::string line;
  EXPECT_EQ(reader.next(line), StdinReader::Next::End);
  EXPECT_EQ(reader.next(line), StdinReader::Next::End);
}

TEST(StdinReader, AnOverlongLineKeepsMaxLinePlusOneBytesWhetherItEndsOrNot) {
  constexpr size_t max = 100;
  Pipe pipe;
  StdinReader reader(pipe.read_end(), max);
  // Longer than one read of the reader, so its end arrives while the start was already cut.
  const std::string long_line(3 * 4096 + 17, 'x');
  pipe.write("a\n" + long_line + "\nb\n" + std::string(max, 'y') + "\n" + long_line);
  EXPECT_EQ(next_line(reader), "a");
  EXPECT_EQ(next_line(reader), std::string(max + 1, 'x'));
  EXPECT_EQ(next_line(reader), "b");
  EXPECT_EQ(next_line(reader), std::string(max, 'y')) << "a line of exactly the limit is whole";
  pipe.close_write();
  EXPECT_EQ(next_line(reader), std::string(max + 1, 'x')) << "also without a line end";
}

TEST(StdinReader, WakeReturnsWokenOncePerCall) {
  Pipe pipe;
  StdinReader reader(pipe.read_end(), 64);
  std::thread waker([&] { reader.wake(); });
  std::string line;
  EXPECT_EQ(reader.next(line), StdinReader::Next::Woken);
  waker.join();
  pipe.write("after\n");
  EXPECT_EQ(next_line(reader), "after");
}
