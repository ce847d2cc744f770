#pragma once
// Which descriptors a choice property panel keeps, and in which order. Toolkit-free.
//
// The order is page, section, subsection, priority (all compared as texts; a missing priority
// sorts last), keeping the earlier order among equals. A constraint is either page names
// (compared without regard to case; "-Name" leaves a page out; with only exclusions every other
// page stays) or a range of positions in the sorted list [first, last): a negative first means
// from the start, a missing or negative last, or one below first, means to the end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/choices.h"

namespace corvel::gui {

class ChoiceConstraint {
public:
  ChoiceConstraint() = default;  // keeps everything
  static ChoiceConstraint pages(std::vector<std::string> names);
  static ChoiceConstraint range(int64_t first, std::optional<int64_t> last = std::nullopt);

  bool keeps_page(const std::string& page) const;
  // The entries of a sorted list that stay, in order.
  std::vector<ChoicePtr> apply(const std::vector<ChoicePtr>& sorted) const;

private:
  std::vector<std::string> m_pages;
  std::optional<std::pair<int64_t, std::optional<int64_t>>> m_range;
};

// Fills in the missing page, section, subsection (empty) and priority ("ZZZZZZZZZZZZ") of each
// descriptor, in the records themselves, and sorts a copy of the list.
std::vector<ChoicePtr> sorted_choices(std::vector<ChoicePtr> choices);

}  // namespace corvel::gui
