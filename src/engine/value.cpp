/*
 * Renders Values as text and gives their numeric view. str gives the display form and repr the
 * literal form, and the two differ only for texts. Both use format_real for reals and quote_text
 * for texts and bytes. List items always go through repr, so texts inside a list come out quoted.
 */
#include "engine/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvel {

std::string format_real(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // Match the usual scientific layout: at least two exponent digits ("1e-05").
  auto e = s.find('e');
  if (e != std::string::npos) {
    // For instance a text such as "2.5e-7" splits into mantissa "2.5" and exponent "7", takes the
    // sign '-' and becomes "2.5e-07".
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
      sign = exp[0];
      exp = exp.substr(1);
    }
    if (exp.size() < 2) exp = "0" + exp;
    return mant + "e" + sign + exp;
  }
  // A whole value such as 3.0 comes out of to_chars as "3"; the suffix makes it "3.0" so it still
  // reads as a real.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

double Value::to_real() const {
  switch (kind()) {
    case Kind::Bool: return as_bool() ? 1.0 : 0.0;
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::Real: return as_real();
    // Texts, bytes, lists and None have no numeric view.
    default: throw std::bad_variant_access();
  }
}

static std::string quote_text(const std::string& t) {
  bool has_single = t.find('\'') != std::string::npos;
  bool has_double = t.find('"') != std::string::npos;
  // Single quotes unless the text holds a single quote and no double quote: it's becomes "it's",
  // while a text holding both kinds keeps single quotes and escapes them.
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (unsigned char c : t) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

std::string Value::str() const {
  switch (kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return as_bool() ? "True" : "False";
    case Kind::Int: return std::to_string(as_int());
    case Kind::Real: return format_real(as_real());
    case Kind::Text: return as_text();
    case Kind::Bytes: {
      std::string out = "b";
      out += quote_text(as_bytes().data);
      return out;
    }
    case Kind::List: {
      const auto& l = as_list();
      std::string out(1, l.tuple ? '(' : '[');
      for (size_t i = 0; i < l.items.size(); ++i) {
        if (i) out += ", ";
        out += l.items[i].repr();
      }
      // A one-item tuple gets a trailing comma, "(1,)", so it does not read back as a bracketed
      // value.
      if (l.tuple && l.items.size() == 1) out += ',';
      out += l.tuple ? ')' : ']';
      return out;
    }
  }
  return {};
}

std::string Value::repr() const { return is_text() ? quote_text(as_text()) : str(); }

std::string Value::kind_name() const {
  switch (kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Real: return "float";
    case Kind::Text: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::List: return as_list().tuple ? "tuple" : "list";
  }
  return "unknown";
}

}  // namespace corvel
