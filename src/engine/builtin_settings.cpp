// Console commands for settings: set, flush, setting_export, setting_import.
#include <fmt/format.h>

#include <ctime>
#include <filesystem>

#include "engine/builtin_commands.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/settings.h"
#include "engine/text.h"

namespace corvel {

namespace {

// Shown in place of a secret value, both in the echoed `set` line and in the attribute listing.
constexpr const char* secret_text = "(secret)";

// Whether any context keeps a secret setting of this name.
bool secret_anywhere(Engine& engine, const std::string& name) {
  // The echo filter does not resolve the path option to one context, so a name counts as secret if
  // any context marks it.
  for (const auto& [path, ctx] : engine.contexts())
    if (ctx->is_secret(name)) return true;
  return false;
}

// The words of a `set` line with its value hidden when the name is a secret setting. The path
// option is passed over in the forms the parser reads ("-p x", "-px", "--path x", "--path=x"); the
// first other word is the name, and everything from the second on is hidden.
std::string hide_secret_value(Engine& engine, const std::string& rest) {
  // plain counts the words that are neither the path option nor its value. For example, "-p can0
  // password x1" skips "-p" and "can0", takes "password" as the name, and cuts at "x1", giving "-p
  // can0 password (secret)".
  size_t pos = 0;
  int plain = 0;
  bool skip_next = false;
  std::string name;
  while (pos < rest.size()) {
    while (pos < rest.size() && is_blank(rest[pos])) ++pos;
    if (pos >= rest.size()) break;
    size_t end = pos;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string word = rest.substr(pos, end - pos);
    if (skip_next) {
      skip_next = false;
    } else if (word == "-p" || word == "--path") {
      skip_next = true;
    } else if (word.starts_with("-p") || word.starts_with("--path=")) {
    } else if (++plain == 1) {
      // The name is lowercased before the secrecy lookups.
      name = to_lower(word);
    } else {
      // Reached on the second plain word. A non-secret name returns the whole line untouched.
      if (!secret_anywhere(engine, name)) return rest;
      return rest.substr(0, pos) + secret_text;
    }
    pos = end;
  }
  // Fewer than two plain words means there is no value to hide.
  return rest;
}

// "j1939/0: key_secret, key_seed_multiplier; other/0: password"
std::string secret_list(const Settings::TextEntries& entries) {
  // Groups runs of entries with the same path. (a,x),(a,y),(b,z) gives "a: x, y; b: z". A path
  // that comes back after another one starts a new group.
  std::string out;
  std::string section;
  for (const auto& [path, name] : entries) {
    if (path != section) {
      if (!out.empty()) out += "; ";
      out += path + ": " + name;
      section = path;
    } else {
      out += ", " + name;
    }
  }
  return out;
}

}  // namespace

// Every handler captures engine by reference, so the engine must stay alive while these commands
// can run.
void register_settings_commands(Engine& engine) {
  Context& root = engine.root();
  root.console_command("set")
      .help("set [<key> <value>]")
      .option("path", 'p', type::text(), "Path of variables to set")
      .default_value("/")
      .echo_filter([&engine](const std::string& rest) { return hide_secret_value(engine, rest); })
      .handler([&engine](CommandCall& call) {
        std::string p = call.get<std::string>("path");
        // "/" means the root; otherwise a leading slash is dropped, so "/can" and "can" name the
        // same context.
        auto ctx = p == "/" ? engine.root_ptr() : engine.get_context(p.starts_with("/") ? p.substr(1) : p);
        if (call.args().empty()) {
          std::vector<std::pair<std::string, Value>> attrs = ctx->attributes();
          // The context's path is added so it is listed and sorted with the attributes.
          attrs.emplace_back("path", Value(ctx->path()));
          std::sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          for (const auto& [name, v] : attrs) {
            // Names starting with an underscore, and values that are not text, numbers or
            // booleans, are left out of the listing.
            if (name.starts_with("_")) continue;
            if (!(v.is_text() || v.is_number() || v.is_bool())) continue;
            call.print(fmt::format("\"{}\" := {}", name, ctx->is_secret(name) ? secret_text : v.str()));
          }
          return;
        }
        // A name without a value does nothing and prints nothing.
        if (call.args().size() < 2) return;
        const std::string& name = call.args()[0];
        const std::string& text = call.args()[1];
        // Unknown names are ignored; `set` never creates an attribute.
        if (!ctx->has_attr(name)) return;
        Value current = ctx->attr_value(name);
        try {
          Value next;
          // The new value takes the current value's kind. For a boolean, anything but "false"
          // (ignoring case and surrounding blanks) is true, so "0" gives true.
          if (current.is_bool()) {
            next = Value(to_lower(strip(text)) != "false");
          } else if (current.is_int()) {
            size_t used = 0;
            // stoll must use the whole text. "12abc" stops after 2 characters and is rejected; a
            // number too large for long long throws out_of_range.
            long long n = std::stoll(text, &used, 10);
            if (used != text.size()) throw std::invalid_argument("not a whole number");
            next = Value(static_cast<int64_t>(n));
          } else if (current.is_real()) {
            next = type::real().one(Value(text));
          } else if (current.is_text() || current.is_none()) {
            next = Value(text);
          } else {
            call.print("Could not set value due to attribute error");
            return;
          }
          ctx->set_attr(name, next);
        } catch (const std::invalid_argument&) {
          call.print("Could not set value due to value error");
        } catch (const std::out_of_range&) {
          call.print("Could not set value due to value error");
        } catch (const ConversionError&) {
          call.print("Could not set value due to value error");
        }
      });

  root.console_command("flush").help("Flush settings to disk").handler([&engine](CommandCall& call) {
    // Every context is flushed before the profile is saved; the message appears only when the save
    // reports success.
    for (const auto& [path, ctx] : engine.contexts()) ctx->flush();
    if (engine.save_profile(ProfileSave::OnRequest)) call.print("Persistent settings force saved");
  });

  root.console_command("setting_export").help("Save a copy of the settings").handler([&engine](CommandCall& call) {
    if (!call.has_remainder()) {
      call.print("You must specify a target directy for exporting settings");
      return;
    }
    std::string folder = strip(*call.remainder());
    Settings::TextEntries left_out;
    for (const auto& [path, ctx] : engine.contexts()) {
      // Each context is flushed, and its secret names are collected with its path for
      // write_configuration to leave out.
      ctx->flush();
      for (const auto& name : ctx->secret_names()) left_out.emplace_back(ctx->path(), name);
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The name is "corv_" plus the local time: a four-digit year, then two digits each for month,
    // day, hour, minute and second. tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    auto file = std::filesystem::path(folder) /
                fmt::format("corv_{:04}{:02}{:02}{:02}{:02}{:02}.cfg", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (engine.settings().write_configuration(file, left_out)) {
      call.print(fmt::format("Persistent settings exported to {}", file.string()));
      // The list of left-out secrets is printed only when there were any.
      if (!left_out.empty())
        call.print(fmt::format("Secret settings left out of the export: {}", secret_list(left_out)));
    } else
      call.error(fmt::format("Could not export settings to {}", file.string()));
  });

  root.console_command("setting_import").help("Import settings from a file").handler([&engine](CommandCall& call) {
    if (!call.has_remainder()) {
      call.print("You must specify a file to import");
      return;
    }
    std::string file = strip(*call.remainder());
    // A missing path is reported as a plain message, not as an error.
    if (!std::filesystem::exists(file)) {
      call.print("The file does not exist");
      return;
    }
    // A folder or a file that cannot be read imports nothing, and must not say otherwise.
    if (!engine.settings().read_configuration(file)) {
      call.error(fmt::format("Could not import settings from {}", file));
      return;
    }
    call.print(fmt::format("Persistent settings imported from {}", file));
  });
}

}  // namespace corvel
