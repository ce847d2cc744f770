// Secret settings: a context attribute marked secret is persisted like any other, but never shown:
// `set` lists it as "(secret)", the echo of a line that sets it hides the value, and an export of
// the settings leaves it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/settings.h"
#include "support/process.h"

using namespace corvel;

namespace {

// Each test gets its own engine with its settings file in a temporary folder and ANSI output off.
// The engine also holds a "vault" context with a secret password and a plain colour attribute.
struct SecretEngine {
  corvel::testing::TempDir dir;
  std::unique_ptr<Engine> engine;
  std::vector<std::string> lines;
  ContextPtr vault;

  SecretEngine() {
    EngineConfig config;
    config.settings_file = dir.path() + "/Corvel.cfg";
    config.ansi = false;
    engine = std::make_unique<Engine>(std::move(config));
    engine->set_engine_lifecycle(EngineLifecycle::PreBoot);  // the built-in commands
    // Every console line from here on is collected, so has() can search echoes and command output.
    engine->console_channel().watch([this](std::string_view text) { lines.emplace_back(text); });
    vault = engine->get_context("vault");
    vault->set_attr("password", Value("swordfish"));
    vault->set_attr("colour", Value("blue"));
    // The password is marked secret only after it is set, so the value already held is hidden too.
    vault->mark_secret("password");
  }
  // Returns true when any collected line contains text anywhere within it, so a match on part of a
  // line is enough.
  bool has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SecretSettings, EchoHidesTheValueInEveryFormOfTheLine) {
  struct Case {
    std::string line;
    std::string echoed;
  };
  // Only a set line that names the vault path and the password key, in any case, loses the rest of
  // the line, with the spacing before it kept. Other keys, a line without a value and other
  // commands are echoed as typed.
  const std::vector<Case> cases = {
      {"set -p vault password hunter2", "set -p vault password (secret)"},
      {"set --path vault password hunter2", "set --path vault password (secret)"},
      {"set --path=vault   password   hunter2 more words", "set --path=vault   password   (secret)"},
      {"set -pvault password hunter2", "set -pvault password (secret)"},
      {"SET -p vault PASSWORD hunter2", "SET -p vault PASSWORD (secret)"},
      {"set -p vault colour green", "set -p vault colour green"},
      {"set -p vault password", "set -p vault password"},
      {"echo password hunter2", "echo password hunter2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SecretEngine t;
    // echo_text gives the echo without running the line. The console run must then print that same
    // text and, when the value is hidden, never the value itself.
    EXPECT_EQ(t.engine->echo_text(c.line), c.echoed);
    t.engine->console(c.line + "\n");
    EXPECT_TRUE(t.has(c.echoed));
    if (c.echoed.find("(secret)") != std::string::npos) EXPECT_FALSE(t.has("hunter2"));
  }
}

TEST(SecretSettings, SetStillSetsAndListsTheValueAsSecret) {
  SecretEngine t;
  // The set line stores the value, and ".set -p vault" lists the context, showing the secret as
  // (secret) and the plain colour with its value.
  t.engine->console("set -p vault password hunter2\n.set -p vault\n");
  EXPECT_EQ(t.vault->attr<std::string>("password"), "hunter2");
  EXPECT_TRUE(t.has("\"password\" := (secret)"));
  EXPECT_TRUE(t.has("\"colour\" := blue"));
  EXPECT_FALSE(t.has("hunter2"));
  EXPECT_TRUE(t.vault->is_secret("password"));
  EXPECT_FALSE(t.vault->is_secret("colour"));
  EXPECT_EQ(t.vault->secret_names(), std::vector<std::string>{"password"});
}

TEST(SecretSettings, TheProfileKeepsThemAndAnExportLeavesThemOut) {
  SecretEngine t;
  // ".flush" writes the profile, which keeps the secret's value like any other setting.
  t.engine->console(".flush\n");
  EXPECT_NE(read_file(t.engine->settings().file()).find("password = swordfish"), std::string::npos);

  corvel::testing::TempDir out;
  // The export names the secrets it left out, as "context: key", on the console.
  t.engine->console(".setting_export " + out.path() + "\n");
  EXPECT_TRUE(t.has("Secret settings left out of the export: vault: password"));
  std::string exported;
  // The export folder is fresh, so the loop reads the single file the export wrote.
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) exported = read_file(entry.path());
  EXPECT_NE(exported.find("[vault]\ncolour = blue"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("swordfish"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("password"), std::string::npos) << exported;
}

TEST(SecretSettings, ConfigurationTextWithoutSomeKeys) {
  corvel::testing::TempDir dir;
  Settings settings(dir.path() + "/p.cfg", true);
  settings.write_persistent("a", "keep", Value(1));
  settings.write_persistent("a", "hide", Value(2));
  settings.write_persistent("b", "hide", Value(3));
  // Each listed section and key pair is left out of the text, and a pair naming nothing is
  // ignored. Section b loses its only key and is not written at all.
  EXPECT_EQ(settings.configuration_text({{"a", "hide"}, {"b", "hide"}, {"c", "none"}}), "[a]\nkeep = 1\n\n");
  // The store itself is untouched.
  EXPECT_EQ(settings.keylist("a"), (std::vector<std::string>{"keep", "hide"}));
}
