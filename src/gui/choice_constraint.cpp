/*
 * Filters and orders the choice descriptors of a property panel. sorted_choices fills in the
 * missing sort keys of the shared records and stable-sorts a copy by page, section, subsection and
 * priority. ChoiceConstraint::apply then either slices that sorted list by position or keeps the
 * entries whose page passes keeps_page. pages() never sets a range and range() leaves the names
 * empty, so each constraint takes only one branch; a default one keeps everything.
 */
#include "gui/choice_constraint.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace corvel::gui {

namespace {

std::string lower_page(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Given to descriptors without a priority. Compared byte by byte, it sorts after priorities made
// of digits and capitals.
const std::string kLastPriority = "ZZZZZZZZZZZZ";

}  // namespace

ChoiceConstraint ChoiceConstraint::pages(std::vector<std::string> names) {
  ChoiceConstraint c;
  c.m_pages = std::move(names);
  return c;
}

ChoiceConstraint ChoiceConstraint::range(int64_t first, std::optional<int64_t> last) {
  ChoiceConstraint c;
  c.m_range = std::make_pair(first, last);
  return c;
}

// An exclusion match returns false at once, even when the same page is also included. With
// {"Main","-Extra"}, "extra" is dropped, "MAIN" stays and "other" is dropped because an include
// exists. With {"-Extra"} alone, "other" stays.
bool ChoiceConstraint::keeps_page(const std::string& page) const {
  if (m_pages.empty()) return true;
  std::string p = lower_page(page);
  bool any_include = false, included = false;
  for (const auto& raw : m_pages) {
    std::string name = lower_page(raw);
    if (name.starts_with("-")) {
      if (name.substr(1) == p) return false;
    } else {
      any_include = true;
      if (name == p) included = true;
    }
  }
  return !any_include || included;
}

std::vector<ChoicePtr> ChoiceConstraint::apply(const std::vector<ChoicePtr>& sorted) const {
  if (m_range) {
    const auto size = static_cast<int64_t>(sorted.size());
    // Worked cases with 5 entries: range(1,3) keeps positions 1 and 2; range(-2) keeps all five;
    // range(3,1) keeps 3 and 4, because a last below first means to the end; range(7) is clamped
    // to 5 and keeps nothing.
    int64_t first = std::clamp<int64_t>(m_range->first, 0, size);
    int64_t last = size;
    // last is only taken when it is at least first, and first is at most size, so begin+first
    // never passes begin+last.
    if (m_range->second && *m_range->second >= 0 && *m_range->second >= first) last = std::min(*m_range->second, size);
    return {sorted.begin() + first, sorted.begin() + last};
  }
  std::vector<ChoicePtr> kept;
  for (const auto& d : sorted)
    if (keeps_page(d->page.value_or(""))) kept.push_back(d);
  return kept;
}

std::vector<ChoicePtr> sorted_choices(std::vector<ChoicePtr> choices) {
  for (auto& d : choices) {
    // These writes go into the shared descriptor records, not copies. The sort key below and the
    // panel's layout dereference these optionals, so all four must be set first.
    if (!d->page) d->page = "";
    if (!d->section) d->section = "";
    if (!d->subsection) d->subsection = "";
    if (!d->priority) d->priority = kLastPriority;
  }
  auto key = [](const ChoicePtr& d) { return std::tie(*d->page, *d->section, *d->subsection, *d->priority); };
  // Stable, so descriptors with equal keys keep the order they arrived in.
  std::stable_sort(choices.begin(), choices.end(), [&](const ChoicePtr& a, const ChoicePtr& b) { return key(a) < key(b); });
  return choices;
}

}  // namespace corvel::gui
