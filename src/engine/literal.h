#pragma once
// Text forms of values in the profile file.
//
// `written_form` is how a value is stored (texts as themselves, whole numbers in decimal, reals in
// their shortest exact form, "True"/"False", lists and tuples in bracket notation). `read_as` reads
// a stored text back by the kind the caller asks for and gives the fallback when the text is not
// of that kind. `parse_literal` is the general literal reader used where no kind is known: numbers,
// True, False, None, quoted texts and bytes, lists, tuples and maps.
//
// Literal grammar (the common scripting-language literal forms, a subset):
//   whole numbers  decimal without leading zeros ("0", "-12"), 0x / 0o / 0b prefixes; any number
//                  of leading signs; values outside 64 bits are not literals
//   reals          digits with a point and/or an exponent ("1.", ".5", "1e-05"), and the words
//                  inf and nan (the writer produces them for infinite and undefined reals)
//   texts          '…' or "…" with backslash escapes (\\ \' \" \n \r \t \a \b \f \v, \xNN,
//                  octal, \uNNNN, \UNNNNNNNN; unknown escapes keep the backslash); prefixes u, r;
//                  b'…' gives bytes. Triple quotes and adjacent-text joining are not supported.
//   lists          [a, b] (trailing comma allowed); tuples (), (a,), (a, b); a parenthesised single
//                  item is the item itself
//   maps           {k: v, …} read as a list of (k, v) tuples
// Nesting deeper than 100 levels is not a literal.
#include "engine/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// How a value is stored in the profile. None and bytes have a text form too ("None", b'…'), but
// the settings store refuses to store them as settings.
std::string written_form(const Value& v);

// The literal reader; nullopt when the whole text (surrounding blanks aside) is not one literal.
std::optional<Value> parse_literal(std::string_view text);

// Reads a stored text by kind:
//   Int   optional sign and decimal digits (surrounding blanks allowed), within 64 bits
//   Real  decimal or exponent form, or inf / infinity / nan
//   Bool  true exactly when the text is "True"; every other text is false
//   List  bracket notation of a list or a tuple
//   Bytes a b'…' literal
//   Text and None: the text unchanged
// Any failure gives the fallback.
Value read_as(Value::Kind kind, std::string_view text, const Value& fallback);

}  // namespace corvel
