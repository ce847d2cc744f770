// The profile reader over arbitrary bytes. Whatever it keeps must write out as a file that reads
// back to the same store (a second write equals the first), and every value that reads as a
// literal must read the same again from its own literal form.
#include "engine/literal.h"
#include "engine/settings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool holds_nan(const corvel::Value& v) {
  if (v.is_real()) return std::isnan(v.as_real());
  if (v.is_list())
    for (const auto& item : v.as_list().items)
      if (holds_nan(item)) return true;
  return false;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "profile_fuzz: %s\n", what);
  std::abort();
}

void check_literal(std::string_view text) {
  using corvel::Value;
  for (auto kind : {Value::Kind::Int, Value::Kind::Real, Value::Kind::Bool, Value::Kind::List,
                    Value::Kind::Bytes, Value::Kind::Text})
    (void)corvel::read_as(kind, text, Value());
  auto v = corvel::parse_literal(text);
  if (!v || holds_nan(*v)) return;
  std::string again = v->is_text() ? v->repr() : corvel::written_form(*v);
  auto w = corvel::parse_literal(again);
  check(w.has_value(), "a literal's own form does not read back");
  check(*w == *v, "a literal's own form reads back as another value");
}

const std::filesystem::path& unused_profile() {
  // Never read or written: the target works on text only.
  static const std::filesystem::path path = std::filesystem::temp_directory_path() / "corvel-profile-fuzz.cfg";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_literal(text);

  corvel::Settings first(unused_profile(), true);
  first.read_configuration_text(text);
  const std::string written = first.configuration_text();

  corvel::Settings second(unused_profile(), true);
  check(second.read_configuration_text(written), "written profile not read");
  check(second.configuration_text() == written, "second write differs from the first");

  for (const auto& section : first.sections())
    for (const auto& key : first.keylist(section)) check_literal(*first.read_raw(section, key));
  return 0;
}
