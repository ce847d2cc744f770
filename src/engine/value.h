#pragma once
// Value: the one open-typed value of the kernel. Context attributes (settings), parsed command
// values and choice-descriptor defaults are Values. A small variant: none, bool, whole number,
// real, text, bytes, list (or tuple). Typed access goes through get<T>() / as<T>(); conversions
// between forms (profile file text, the `set` command) live in settings/literal code, not here.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvel {

class Value;

struct Bytes {
  std::string data;  // raw octets
  bool operator==(const Bytes&) const = default;
};

struct ValueList {
  std::vector<Value> items;
  bool tuple = false;  // written with parentheses in the profile file
  bool operator==(const ValueList&) const;
};

class Value {
public:
  enum class Kind { None, Bool, Int, Real, Text, Bytes, List };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : m_v(v) {}
  Value(int v) : m_v(static_cast<int64_t>(v)) {}
  Value(unsigned v) : m_v(static_cast<int64_t>(v)) {}
  Value(long v) : m_v(static_cast<int64_t>(v)) {}
  Value(long long v) : m_v(static_cast<int64_t>(v)) {}
  Value(unsigned long v) : m_v(static_cast<int64_t>(v)) {}
  Value(double v) : m_v(v) {}
  Value(const char* v) : m_v(std::string(v)) {}
  Value(std::string v) : m_v(std::move(v)) {}
  Value(std::string_view v) : m_v(std::string(v)) {}
  Value(Bytes v) : m_v(std::move(v)) {}
  Value(ValueList v) : m_v(std::move(v)) {}
  Value(std::vector<Value> v) : m_v(ValueList{std::move(v), false}) {}

  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  bool is_none() const { return kind() == Kind::None; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_number() const { return is_int() || is_real(); }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_bytes() const { return kind() == Kind::Bytes; }
  bool is_list() const { return kind() == Kind::List; }

  // Exact access: throws std::bad_variant_access when the kind differs.
  bool as_bool() const { return std::get<bool>(m_v); }
  int64_t as_int() const { return std::get<int64_t>(m_v); }
  double as_real() const { return std::get<double>(m_v); }
  const std::string& as_text() const { return std::get<std::string>(m_v); }
  const Bytes& as_bytes() const { return std::get<Bytes>(m_v); }
  const ValueList& as_list() const { return std::get<ValueList>(m_v); }
  ValueList& as_list() { return std::get<ValueList>(m_v); }

  // Numeric view: whole numbers and reals (and bools) as double.
  double to_real() const;

  // Typed access used by handlers and contexts: get<int64_t>(), get<std::string>(), …
  // Whole numbers widen to real; anything else must match exactly.
  template <class T>
  T get() const;

  // Human-readable form: True/False, None, decimal numbers (reals always with a point or an
  // exponent), text unchanged, lists in bracket notation with quoted texts.
  std::string str() const;
  // Literal form: like str() but texts are quoted (used inside lists).
  std::string repr() const;
  // Name of the kind as shown to users: "NoneType", "bool", "int", "float", "str", "bytes", "list".
  std::string kind_name() const;

  bool operator==(const Value& o) const { return m_v == o.m_v; }

private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, ValueList> m_v;
};

inline bool ValueList::operator==(const ValueList& o) const {
  return tuple == o.tuple && items == o.items;
}

template <class T>
T Value::get() const {
  if constexpr (std::is_same_v<T, Value>) {
    return *this;
  } else if constexpr (std::is_same_v<T, bool>) {
    return as_bool();
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(is_int() ? static_cast<double>(as_int()) : as_real());
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(as_int());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return as_text();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return as_bytes();
  } else if constexpr (std::is_same_v<T, ValueList>) {
    return as_list();
  } else {
    static_assert(!sizeof(T), "unsupported Value type");
  }
}

// Shortest decimal text that reads back to the same double, always with a point or an exponent
// ("1.0", "0.25", "1e-05").
std::string format_real(double v);

}  // namespace corvel
