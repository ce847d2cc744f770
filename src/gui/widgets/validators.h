#pragma once
// Validators for one-line text fields. Validate answers whether the field's text is a number of
// the kind within the bounds; they show no message, and moving data to and from the window
// always succeeds and moves nothing. A bound of 0 (or none) is no bound.
//
// Integers: decimal, 0x hexadecimal, 0o octal or 0b binary, with sign, surrounding blanks and
// underscores between digits; a decimal may not start with 0 unless all its digits are 0.
// Floating point: decimal or exponent form, and the words for infinity and not-a-number.
#include <wx/validate.h>

#include <optional>
#include <string_view>

namespace corvel::gui {

std::optional<double> parse_floating_literal(std::string_view text);
// Whether `value` is within [min, max], where an absent or zero bound is no bound.
bool within_bounds(double value, std::optional<double> min, std::optional<double> max);
bool integer_text_valid(std::string_view text, std::optional<double> min, std::optional<double> max);
bool floating_text_valid(std::string_view text, std::optional<double> min, std::optional<double> max);

class IntegerValidator final : public wxValidator {
public:
  explicit IntegerValidator(std::optional<double> min = std::nullopt, std::optional<double> max = std::nullopt)
      : m_min(min), m_max(max) {}
  wxObject* Clone() const override { return new IntegerValidator(*this); }
  bool Validate(wxWindow* parent) override;
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }

private:
  std::optional<double> m_min, m_max;
};

class FloatingPointValidator final : public wxValidator {
public:
  explicit FloatingPointValidator(std::optional<double> min = std::nullopt, std::optional<double> max = std::nullopt)
      : m_min(min), m_max(max) {}
  wxObject* Clone() const override { return new FloatingPointValidator(*this); }
  bool Validate(wxWindow* parent) override;
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }

private:
  std::optional<double> m_min, m_max;
};

}  // namespace corvel::gui
