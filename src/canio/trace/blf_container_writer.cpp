/*
 * Runs one compressing thread that takes filled buffers off a queue, zlib-compresses each into a
 * LOBJ container appended to the file, and can then rewrite the file header with the new totals.
 * The producer and the thread share one mutex. take_buffer, submit and drain hand work in and wait
 * on m_done, while run waits on m_work. The thread's first failure is stored and rethrown by the
 * producer's next call.
 */
#include "canio/trace/blf_container_writer.h"

#include <libdeflate.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "canio/trace/errors.h"
#include "canio/trace/little_endian.h"

namespace corvel::canio {

namespace {

constexpr uint32_t type_log_container = 10;
constexpr uint16_t zlib_compression = 2;

using little_endian::put16;
using little_endian::put32;
using little_endian::put64;

}  // namespace

BlfContainerWriter::BlfContainerWriter(FileSink& file, std::size_t capacity, uint64_t uncompressed)
    : m_file(file), m_capacity(capacity), m_uncompressed(uncompressed) {
  m_compressor = libdeflate_alloc_compressor(compression_level);
  if (!m_compressor) throw CanTraceError(trace_errors::cannot_write(m_file.path(), ENOMEM));
  // The output buffer is sized to libdeflate's worst case for a full buffer, so any buffer up to
  // capacity fits.
  m_compressed.resize(libdeflate_zlib_compress_bound(m_compressor, capacity));
  m_thread = std::thread([this] { run(); });
}

BlfContainerWriter::~BlfContainerWriter() {
  {
    std::lock_guard lock(m_mutex);
    // run returns as soon as it sees m_stopping, so queued jobs are dropped, while a job already
    // in progress finishes before join returns.
    m_stopping = true;
    m_jobs.clear();
  }
  m_work.notify_all();
  m_thread.join();
  libdeflate_free_compressor(m_compressor);
}

void BlfContainerWriter::rethrow_failure_locked() {
  if (m_failure) std::rethrow_exception(m_failure);
}

BlfContainerWriter::Buffer BlfContainerWriter::take_buffer() {
  std::unique_lock lock(m_mutex);
  // Buffers are made lazily up to buffer_count (8). Once all exist and none is free, the producer
  // sleeps until refill_free (4) are back or the thread has failed.
  if (m_free.empty() && m_allocated == buffer_count)
    m_done.wait(lock, [&] { return m_free.size() >= refill_free || m_failure; });
  rethrow_failure_locked();
  if (!m_free.empty()) {
    Buffer buffer = std::move(m_free.back());
    m_free.pop_back();
    buffer.used = 0;
    return buffer;
  }
  ++m_allocated;
  return Buffer{std::make_unique_for_overwrite<uint8_t[]>(m_capacity), 0};
}

void BlfContainerWriter::submit(Buffer buffer, std::optional<Header> header) {
  {
    std::lock_guard lock(m_mutex);
    rethrow_failure_locked();
    m_jobs.push_back(Job{std::move(buffer), header});
  }
  m_work.notify_one();
}

void BlfContainerWriter::drain() {
  std::unique_lock lock(m_mutex);
  // m_busy covers the job already taken off the queue, so an empty queue alone does not mean the
  // file has been written.
  m_done.wait(lock, [&] { return (m_jobs.empty() && !m_busy) || m_failure; });
  rethrow_failure_locked();
}

void BlfContainerWriter::run() {
  pthread_setname_np(pthread_self(), "blf compress");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
    if (m_stopping) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    // The lock is released during compression and file writes so the producer can keep filling and
    // submitting buffers.
    lock.unlock();
    std::exception_ptr failure;
    try {
      write_container(job.buffer);
      if (job.header) write_header(*job.header);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    m_busy = false;
    if (failure && !m_failure) m_failure = failure;
    job.buffer.used = 0;
    m_free.push_back(std::move(job.buffer));
    if (m_failure) m_jobs.clear();  // nothing more reaches a file that failed
    // The producer waits either for a run of free buffers or for an empty queue.
    if (m_free.size() >= refill_free || m_jobs.empty() || m_failure) m_done.notify_all();
  }
}

void BlfContainerWriter::write_container(const Buffer& buffer) {
  if (buffer.used == 0) return;
  const std::size_t compressed = libdeflate_zlib_compress(m_compressor, buffer.bytes.get(), buffer.used,
                                                          m_compressed.data(), m_compressed.size());
  if (compressed == 0) throw CanTraceError(trace_errors::cannot_write(m_file.path(), EOVERFLOW));

  uint8_t head[32] = {};
  const uint32_t object_size = static_cast<uint32_t>(32 + compressed);
  std::memcpy(head, "LOBJ", 4);
  put16(head + 4, 16);  // header size
  put16(head + 6, 1);   // header version
  put32(head + 8, object_size);
  put32(head + 12, type_log_container);
  put16(head + 16, zlib_compression);
  put32(head + 24, static_cast<uint32_t>(buffer.used));
  m_file.append(std::span<const uint8_t>(head));
  m_file.append(std::span<const uint8_t>(m_compressed.data(), compressed));
  static constexpr uint8_t zeros[4] = {};
  m_file.append(std::span<const uint8_t>(zeros, object_size % 4));
  // The total grows by the 32-byte container head plus the raw payload; a 131,072-byte buffer adds
  // 131,104.
  m_uncompressed += 32 + buffer.used;
}

void BlfContainerWriter::write_header(Header header) {
  // Flushed first so that size() counts every container appended so far.
  m_file.flush();
  put64(&header[16], m_file.size());
  put64(&header[24], m_uncompressed);
  m_file.write_at(0, header);
}

}  // namespace corvel::canio
