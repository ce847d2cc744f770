#pragma once
// Channel: a named output stream. Writers send text; watchers (functions or other channels)
// receive each formatted line. A channel with no watcher and no buffer is "not listened to", and
// reporting code skips building its texts. Watchers are called on the sending thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

class Channel;
using TextWatcher = std::function<void(std::string_view)>;
using WatchToken = uint64_t;

// How send() lays a message out: each line prefixed with four spaces, the time stamp and a blank,
// or as it is.
enum class Indent { Lines, None };
// Whether the message may be coloured with ANSI sequences (the channel's own flag and the presence
// of markup decide too) or is sent with its markup stripped.
enum class Colour { Allowed, Stripped };

class Channel : public std::enable_shared_from_this<Channel> {
public:
  Channel(std::string name, size_t buffer_size = 0, bool timestamp = false, bool ansi = false);

  const std::string& name() const { return m_name; }
  size_t buffer_size() const { return m_buffer_size; }
  bool timestamp() const { return m_timestamp; }
  void set_timestamp(bool on) { m_timestamp = on; }
  bool ansi() const { return m_ansi; }

  // Listened to: at least one watcher or a buffer.
  bool listened() const { return m_buffer_size > 0 || m_watcher_count.load() > 0; }

  // Control characters in the message (but line feeds and tabs) are shown escaped (text.h:
  // escape_control), so text from outside cannot drive the terminal; markup still colours.
  void send(std::string_view message, Indent indent = Indent::Lines, Colour colour = Colour::Allowed);
  void operator()(std::string_view message, Indent indent = Indent::Lines, Colour colour = Colour::Allowed) {
    send(message, indent, colour);
  }
  // Bytes pass unchanged to every watcher and into the buffer.
  void send_bytes(std::string_view bytes);

  // Adds a function watcher and replays the buffer to it. Returns its token.
  WatchToken watch(TextWatcher watcher);
  // Adds another channel as a watcher (once); replays the buffer. Returns its token.
  WatchToken watch(const std::shared_ptr<Channel>& channel);
  // Removes a watcher; throws ValueError when the token is not watching.
  void unwatch(WatchToken token);
  // Removes a channel watcher; throws ValueError when that channel is not watching.
  void unwatch(const std::shared_ptr<Channel>& channel);
  bool is_watching(WatchToken token) const;
  bool is_watched_by(const Channel& channel) const;

  std::vector<std::string> buffered_lines() const;

  // Set on the console channel: while the standard-output printer watches it, channel watchers
  // named "console" are skipped (their text already reaches standard output).
  void set_printer_token(WatchToken token) { m_printer_token = token; }
  WatchToken printer_token() const { return m_printer_token; }

private:
  struct Watcher {
    WatchToken token;
    TextWatcher fn;
    std::weak_ptr<Channel> channel;  // set for channel watchers
    const Channel* channel_id = nullptr;
  };
  // send() after the escaping; also what watching channels get (already escaped, or formatted).
  void send_escaped(std::string_view message, Indent indent, Colour colour);
  void deliver(std::string_view raw, std::string_view formatted, Indent indent, Colour colour);
  void replay(const Watcher& w);

  const std::string m_name;
  const size_t m_buffer_size;
  std::atomic<bool> m_timestamp;
  const bool m_ansi;

  mutable std::mutex m_mutex;  // guards m_watchers and m_buffer
  std::vector<Watcher> m_watchers;
  std::deque<std::string> m_buffer;
  std::atomic<size_t> m_watcher_count{0};
  std::atomic<WatchToken> m_printer_token{0};
};

using ChannelPtr = std::shared_ptr<Channel>;

// Time-of-day stamp "[HH:MM:SS.uuuuuu]" in local time.
std::string time_of_day_stamp();

// A process-wide token source so tokens are unique across channels.
WatchToken next_watch_token();

}  // namespace corvel
