#pragma once
// The compressing half of the binary log writer: takes filled buffers of inner objects, compresses
// each into one LOG_CONTAINER (zlib stream by libdeflate) and appends it to the file, on a thread
// of its own, so that the thread recording frames (a bus's reader thread) only copies frames into
// a buffer. A few buffers circulate between the two; when all are waiting to be compressed,
// `take_buffer` waits, which bounds the memory a burst can take. After a container the file's
// header can be rewritten with the new totals (`submit` with a header).
//
// Thread-safety: one producer (the binary log writer, under its own lock) calls take_buffer,
// submit and drain. The file belongs to the compressing thread from construction until `drain`
// returns; the producer touches it again only after that.
// Failures of the thread (a full disk) are kept and thrown as CanTraceError by the producer's
// next call; later buffers are then dropped.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "canio/trace/file_sink.h"

struct libdeflate_compressor;

namespace corvel::canio {

class BlfContainerWriter {
public:
  static constexpr std::size_t header_size = 144;
  // Buffers in circulation: one being filled, the rest queued or being compressed.
  static constexpr std::size_t buffer_count = 8;
  // When every buffer is taken, the producer sleeps until this many are free again rather than
  // waking for each one: on a burst the two threads hand over in runs, not a context switch per
  // container.
  static constexpr std::size_t refill_free = buffer_count / 2;
  // libdeflate's fastest level: on CAN objects within 1 % of zlib's default level at about a
  // seventh of its time (level 2 saves another 3 % for 1.6 times the time).
  static constexpr int compression_level = 1;
  using Header = std::array<uint8_t, header_size>;

  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t used = 0;
  };

  // `capacity`: bytes of each buffer; `uncompressed` the header's uncompressed total so far.
  BlfContainerWriter(FileSink& file, std::size_t capacity, uint64_t uncompressed);
  ~BlfContainerWriter();  // drops what is queued and ends the thread; call drain() first to keep it
  BlfContainerWriter(const BlfContainerWriter&) = delete;
  BlfContainerWriter& operator=(const BlfContainerWriter&) = delete;

  // An empty buffer of `capacity` bytes; waits while every buffer is queued.
  Buffer take_buffer();
  // Queues the buffer's bytes as one container (none when it is empty). With a header, the
  // header is then rewritten at the start of the file with the file size (bytes 16..23) and the
  // uncompressed total (bytes 24..31) filled in.
  void submit(Buffer buffer, std::optional<Header> header = std::nullopt);
  // Waits until everything queued is in the file.
  void drain();

private:
  struct Job {
    Buffer buffer;
    std::optional<Header> header;
  };

  void run();
  void write_container(const Buffer& buffer);
  void write_header(Header header);
  void rethrow_failure_locked();

  FileSink& m_file;
  const std::size_t m_capacity;
  libdeflate_compressor* m_compressor = nullptr;
  std::vector<uint8_t> m_compressed;  // the compressing thread's output buffer
  uint64_t m_uncompressed;            // the compressing thread's total

  std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_work;    // to the compressing thread: a job or the end
  std::condition_variable m_done;    // to the producer: a buffer is free or the queue is empty
  std::deque<Job> m_jobs;
  std::vector<Buffer> m_free;
  std::size_t m_allocated = 0;  // buffers made so far, at most buffer_count
  bool m_busy = false;     // the thread is working on a job taken off m_jobs
  bool m_stopping = false;
  std::exception_ptr m_failure;

  std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace corvel::canio
