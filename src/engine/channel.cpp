/*
 * Implements Channel's send path and its list of watchers. send escapes control characters.
 * send_escaped then adds indentation and an optional time stamp, and turns markup into ANSI
 * sequences or plain text. deliver appends the formatted text to the buffer and passes the message
 * on to each watcher. Every method that reads or changes m_watchers or m_buffer holds m_mutex.
 * send_bytes and deliver copy the watcher list under that lock and call the watchers after
 * releasing it, so a watcher may call back into this channel. New watchers first receive the
 * buffered lines through replay.
 */
#include "engine/channel.h"

#include <fmt/format.h>
#include <sys/time.h>

#include <ctime>

#include "engine/errors.h"
#include "engine/markup.h"
#include "engine/text.h"

namespace corvel {

WatchToken next_watch_token() {
  // A static atomic counter starting at 1, so 0 is never handed out; printer_token() relies on 0
  // meaning no printer is set.
  static std::atomic<WatchToken> next{1};
  return next++;
}

std::string time_of_day_stamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  // The six-digit field is the microseconds of the current second, taken from the same
  // gettimeofday reading as the seconds.
  return fmt::format("[{:02}:{:02}:{:02}.{:06}]", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<long>(tv.tv_usec));
}

Channel::Channel(std::string name, size_t buffer_size, bool timestamp, bool ansi)
    : m_name(std::move(name)), m_buffer_size(buffer_size), m_timestamp(timestamp), m_ansi(ansi) {}

void Channel::send(std::string_view message, Indent indent, Colour colour) {
  // Messages carry outside text (a peer's words, file contents); only markup may colour them.
  send_escaped(escape_control(message, LineEnds::Keep), indent, colour);
}

void Channel::send_escaped(std::string_view message, Indent indent, Colour colour) {
  bool markup = has_markup(message);
  std::string text;
  // Each line gets the prefix. For example, "a\nb\n" becomes prefix+"a\n"+prefix+"b\n", and "a"
  // becomes prefix+"a". An empty message skips this and is passed on as it is.
  if (indent == Indent::Lines && !message.empty()) {
    std::string prefix = "    ";
    // The stamp is read once per call, so every line of one message carries the same time.
    if (m_timestamp) prefix += "[dim]" + time_of_day_stamp() + "[/dim]";
    prefix += ' ';
    text.reserve(message.size() + prefix.size() * 2);
    size_t start = 0;
    while (start <= message.size()) {
      size_t end = message.find('\n', start);
      if (end == std::string_view::npos) {
        if (start < message.size() || start == 0) {
          text += prefix;
          text += message.substr(start);
        }
        break;
      }
      text += prefix;
      text += message.substr(start, end - start);
      text += '\n';
      start = end + 1;
      if (start == message.size()) break;  // a trailing line end keeps no extra prefix
    }
  } else {
    text.assign(message);
  }
  // Colour needs all three: the caller allows it, the channel was built with ansi, and the text
  // contains markup. Otherwise the markup is stripped, and watchers are told Stripped.
  bool use_ansi = colour == Colour::Allowed && m_ansi && markup;
  std::string formatted = use_ansi ? markup_to_ansi(text) : markup_to_plain(text);
  // Passes on both the escaped, unindented text (for watching channels) and the laid-out text (for
  // the buffer and function watchers).
  deliver(message, formatted, indent, use_ansi ? Colour::Allowed : Colour::Stripped);
}

void Channel::send_bytes(std::string_view bytes) {
  std::vector<Watcher> watchers;
  {
    std::lock_guard lock(m_mutex);
    watchers = m_watchers;
    // The buffer keeps only the newest m_buffer_size entries; a size of 0 keeps none.
    if (m_buffer_size) {
      m_buffer.emplace_back(bytes);
      while (m_buffer.size() > m_buffer_size) m_buffer.pop_front();
    }
  }
  for (const auto& w : watchers) {
    // Watching channels get the bytes through their own send_bytes, unformatted, and so also in
    // their own buffers.
    if (w.fn) w.fn(bytes);
    else if (auto ch = w.channel.lock()) ch->send_bytes(bytes);
  }
}

void Channel::deliver(std::string_view raw, std::string_view formatted, Indent indent, Colour colour) {
  std::vector<Watcher> watchers;
  {
    std::lock_guard lock(m_mutex);
    watchers = m_watchers;
    if (m_buffer_size) {
      m_buffer.emplace_back(formatted);
      while (m_buffer.size() > m_buffer_size) m_buffer.pop_front();
    }
  }
  for (const auto& w : watchers) {
    if (w.fn) {
      w.fn(formatted);
    } else if (auto ch = w.channel.lock()) {
      // The skip needs all three conditions: the watcher is named "console", its printer token is
      // set, and that token is still watching it.
      if (ch->name() == "console" && ch->printer_token() && ch->is_watching(ch->printer_token()))
        continue;
      // The watching channel lays out the raw text again with its own timestamp and ansi settings.
      // It uses this message's indent and the colour decision already made here.
      ch->send_escaped(raw, indent, colour);
    }
  }
}

void Channel::replay(const Watcher& w) {
  // A copy taken under the lock, so the replay runs without holding m_mutex.
  std::vector<std::string> lines = buffered_lines();
  for (const auto& line : lines) {
    if (w.fn) w.fn(line);
    else if (auto ch = w.channel.lock()) ch->send_escaped(line, Indent::None, Colour::Stripped);
  }
}

WatchToken Channel::watch(TextWatcher watcher) {
  // Function watchers are never compared, so each call adds one more watcher with a new token.
  Watcher w{next_watch_token(), std::move(watcher), {}, nullptr};
  {
    std::lock_guard lock(m_mutex);
    m_watchers.push_back(w);
    // m_watcher_count mirrors the list size so that listened() can read it without the mutex.
    m_watcher_count = m_watchers.size();
  }
  replay(w);
  return w.token;
}

WatchToken Channel::watch(const std::shared_ptr<Channel>& channel) {
  // channel_id keeps the address for identity checks; the weak_ptr only decides whether the
  // channel can still be reached.
  Watcher w{next_watch_token(), {}, channel, channel.get()};
  {
    std::lock_guard lock(m_mutex);
    for (const auto& existing : m_watchers)
      if (existing.channel_id == channel.get()) return existing.token;
    m_watchers.push_back(w);
    m_watcher_count = m_watchers.size();
  }
  replay(w);
  return w.token;
}

void Channel::unwatch(WatchToken token) {
  std::lock_guard lock(m_mutex);
  // Only the first matching entry is removed; a token that is not found throws ValueError.
  for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
    if (it->token == token) {
      m_watchers.erase(it);
      m_watcher_count = m_watchers.size();
      return;
    }
  }
  throw ValueError(fmt::format("Channel.unwatch(x): x not in list of {}", m_name));
}

void Channel::unwatch(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
    if (it->channel_id == channel.get()) {
      m_watchers.erase(it);
      m_watcher_count = m_watchers.size();
      return;
    }
  }
  throw ValueError(fmt::format("Channel.unwatch(x): x not in list of {}", m_name));
}

bool Channel::is_watching(WatchToken token) const {
  std::lock_guard lock(m_mutex);
  for (const auto& w : m_watchers)
    if (w.token == token) return true;
  return false;
}

// Compares addresses, so only that exact Channel object counts.
bool Channel::is_watched_by(const Channel& channel) const {
  std::lock_guard lock(m_mutex);
  for (const auto& w : m_watchers)
    if (w.channel_id == &channel) return true;
  return false;
}

std::vector<std::string> Channel::buffered_lines() const {
  std::lock_guard lock(m_mutex);
  return {m_buffer.begin(), m_buffer.end()};
}

}  // namespace corvel
