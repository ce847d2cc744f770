#pragma once
// A trace file opened for writing with one fixed output block in memory. Writers format their lines
// straight into the block (`reserve` + `commit`), so a frame costs no allocation and no system
// call; the block goes to the file when it is full, on `flush` and on `close`. A crash therefore
// loses at most the block in memory. `write_at` rewrites bytes already in the file (the binary
// log's header totals). Not thread-safe: the owning writer's lock guards it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvel::canio {

class FileSink {
public:
  static constexpr std::size_t block_size = 256 * 1024;
  // Largest single reservation; lines and records are far shorter.
  static constexpr std::size_t max_reserve = 64 * 1024;

  // Creates or truncates the file. Throws CanTraceError naming the path and the OS reason.
  explicit FileSink(std::string path);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Room for at least `n` (<= max_reserve) bytes; write them and hand the end to `commit`.
  char* reserve(std::size_t n) {
    if (block_size - m_used < n) make_room(n);
    return m_block.get() + m_used;
  }
  void commit(const char* end) { m_used = static_cast<std::size_t>(end - m_block.get()); }

  void append(std::string_view text);
  void append(std::span<const uint8_t> bytes);

  // Writes the block to the file. Throws CanTraceError; bytes not written stay in the block.
  void flush();
  // Overwrites bytes at `offset` in the file (after a flush, so they are not in the block).
  void write_at(uint64_t offset, std::span<const uint8_t> bytes);
  // Flushes and closes; the file is closed even when the flush fails (which then throws).
  void close();

  // Bytes in the file once the block is flushed.
  uint64_t size() const { return m_flushed + m_used; }
  const std::string& path() const { return m_path; }

private:
  void make_room(std::size_t n);

  std::string m_path;
  int m_fd = -1;
  std::unique_ptr<char[]> m_block;
  std::size_t m_used = 0;   // bytes waiting in m_block
  uint64_t m_flushed = 0;   // bytes already handed to the file
};

}  // namespace corvel::canio
